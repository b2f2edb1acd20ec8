#!/bin/sh
# Repeats a heavy page sequence of the real window RUNS times, each in a fresh
# program under a virtual screen, beside busy workers that load the machine,
# with core dumps on; then says how many runs ended in a crash of the program.
#
#   bench/window_stress.sh [--variant] [APP] [RUNS]
#     APP   the program (build/shell/murvanto)           RUNS  20
#     --variant   the other sequence (stress/variant-pages.test.mjs: two tabs,
#                 columns reversed and a text column, text sorted both ways,
#                 three kinds of filter and a search between sorted pages, the
#                 window resized while pages load) instead of the sorted pages
#                 of a large CSV opened twice (stress/large-sorted-pages.test.mjs)
#   MURVANTO_STRESS_ROWS   rows of the generated CSV (1000000)
#   MURVANTO_STRESS_LOAD   busy workers beside the window (2)
#   MURVANTO_STRESS_CPUS   a CPU list (taskset -c, e.g. 6,7): the program, its
#                          page's processes, the driver, the screen and the busy
#                          workers all run on those CPUs only (all CPUs when unset)
#   MURVANTO_STRESS_OUT    where each run's log, screenshots and backtraces go
#                          (a new folder under /tmp)
#   MURVANTO_STRESS_KEEP_CORES=1  keeps the cores (several GB each) beside
#                          their backtraces
#
# A run counts as a crash when the program or its page's process left a core
# or a fault report in the run's log, or the window stopped answering; any
# other failure is counted apart. Each core is named after its program and
# process id (core.<program>.<pid>) and gets a backtrace (gdb, handed the
# program that dumped it).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
sequence=sorted
if [ "${1:-}" = --variant ]; then
  sequence=variant
  shift
fi
app=$(realpath "${1:-$root/build/shell/murvanto}")
runs=${2:-20}
rows=${MURVANTO_STRESS_ROWS:-1000000}
load=${MURVANTO_STRESS_LOAD:-2}
cpus=${MURVANTO_STRESS_CPUS:-}
out=${MURVANTO_STRESS_OUT:-$(mktemp -d /tmp/window-stress.XXXXXX)}
mkdir -p "$out"
if [ "$sequence" = variant ]; then
  test_file=$root/shell/tests/e2e/stress/variant-pages.test.mjs
  csv_variable=MURVANTO_STRESS_VARIANT_CSV
else
  test_file=$root/shell/tests/e2e/stress/large-sorted-pages.test.mjs
  csv_variable=MURVANTO_STRESS_CSV
fi
[ -x "$app" ] || { echo "window_stress: no program at $app" >&2; exit 2; }
pin=
if [ -n "$cpus" ]; then
  command -v taskset >/dev/null 2>&1 || { echo "window_stress: MURVANTO_STRESS_CPUS needs taskset" >&2; exit 2; }
  pin="taskset -c $cpus"
fi

ulimit -c unlimited 2>/dev/null || echo "window_stress: core dumps cannot be turned on here" >&2
echo "core pattern: $(cat /proc/sys/kernel/core_pattern) (cores land in each run's folder when it is a plain name)"
echo "sequence: $sequence, program: $app, rows: $rows, busy workers: $load, CPUs: ${cpus:-all}"

# The load: plain busy loops, ended by their own ids when the runs are over.
workers=
i=0
while [ "$i" -lt "$load" ]; do
  $pin sh -c 'while :; do :; done' &
  workers="$workers $!"
  i=$((i + 1))
done
mover=
stop_workers() {
  for pid in $workers $mover; do kill "$pid" 2>/dev/null; done
}
trap stop_workers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A core named by a plain pattern is written under that one name in the
# crashing process's folder, where the program and its page's process both
# run: a second core would replace the first. Each is moved aside as soon as
# it appears (the kernel goes on writing into the moved file).
watch_cores() {
  n=0
  while :; do
    for core in "$1"/core "$1"/core.[0-9]*; do
      [ -f "$core" ] || continue
      n=$((n + 1))
      mv "$core" "$1/core.dump-$n" 2>/dev/null
    done
    sleep 0.2
  done
}

# The program a core came from, for gdb: a program that started itself again
# through /proc/self/exe is named by that link, which would be gdb itself.
core_program() {
  exe=$(file -b "$1" | sed -n "s/.*execfn: '\([^']*\)'.*/\1/p")
  case $exe in
    /proc/self/exe | /proc/*/exe) echo "$app" ;;
    *) echo "$exe" ;;
  esac
}

export MURVANTO_STRESS_ROWS=$rows
csv=$out/$sequence-$rows.csv
export "$csv_variable=$csv"
passed=0 crashed=0 failed=0
run=1
while [ "$run" -le "$runs" ]; do
  dir=$out/run-$run
  mkdir -p "$dir"
  # What the program keeps beside a file it opened (its saved view) would
  # make the next run open it another way: every run starts without it.
  rm -f "$csv".*
  start=$(date +%s)
  watch_cores "$dir" &
  mover=$!
  # The program starts in the driver's folder: a core named by a plain
  # pattern lands in the run's own folder.
  (cd "$dir" && $pin "$root/shell/tests/e2e/run-e2e.sh" "$app" "$dir" "$test_file") >"$dir/output.txt" 2>&1
  status=$?
  took=$(( $(date +%s) - start ))
  # A dump still being written is finished by the time its process is gone.
  sleep 2
  kill "$mover" 2>/dev/null
  wait "$mover" 2>/dev/null
  mover=
  for core in "$dir"/core "$dir"/core.[0-9]*; do
    [ -f "$core" ] && mv "$core" "$dir/core.dump-late-$(date +%s%N)"
  done
  cores=
  for core in "$dir"/core.dump-*; do
    [ -f "$core" ] || continue
    exe=$(core_program "$core")
    name="core.$(basename "${exe:-unknown}")"
    if command -v gdb >/dev/null 2>&1 && [ -n "$exe" ]; then
      gdb -batch -ex 'info inferiors' -ex 'thread apply all bt 25' "$exe" "$core" >"$core.backtrace.txt" 2>&1
      pid=$(sed -n 's/^\* *1 *process \([0-9]*\).*/\1/p' "$core.backtrace.txt" | head -1)
      name="$name.${pid:-$(basename "$core" | sed 's/core.dump-//')}"
      mv "$core.backtrace.txt" "$dir/$name.backtrace.txt"
    fi
    if [ "${MURVANTO_STRESS_KEEP_CORES:-0}" = 1 ]; then mv "$core" "$dir/$name"; else rm -f "$core"; fi
    cores="$cores $name"
  done
  fault=$(grep -a -m1 -E 'pas panic|AddressSanitizer|Segmentation fault|SIGSEGV|SIGABRT|SIGBUS|Aborted|corrupted|double free|page.s process (crashed|ran out)' \
    "$dir/webdriver.log" "$dir/output.txt" 2>/dev/null | head -1)
  gone=$(grep -a -m1 -E '^not ok - the window is still there' "$dir/output.txt")
  if [ -n "$cores" ] || [ -n "$fault" ] || [ -n "$gone" ]; then
    crashed=$((crashed + 1))
    verdict="CRASH ${fault:-${gone:-core}}${cores:+ (cores:$cores)}"
  elif [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    verdict=ok
  else
    failed=$((failed + 1))
    verdict="FAILED $(grep -a -m1 '^not ok' "$dir/output.txt")"
  fi
  printf 'run %2d  %4ss  %s\n' "$run" "$took" "$verdict"
  run=$((run + 1))
done
rm -f "$csv" "$csv".*

echo
echo "| sequence | runs | passed | crashed | other failures | rows | busy workers | CPUs |"
echo "|---|-----:|-------:|--------:|---------------:|-----:|-------------:|---|"
echo "| $sequence | $runs | $passed | $crashed | $failed | $rows | $load | ${cpus:-all} |"
echo "logs: $out"
[ "$crashed" -eq 0 ] && [ "$failed" -eq 0 ]
