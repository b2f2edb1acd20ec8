#!/bin/sh
# Repeats the heavy page sequence of the real window (a large CSV opened twice
# in one program process: sorted pages at the middle, a page near the end,
# the distributions of every column) RUNS times, each in a fresh program
# under a virtual screen, beside busy workers that load the machine, with core
# dumps on; then says how many runs ended in a crash of the program.
#
#   bench/window_stress.sh [APP] [RUNS]
#     APP   the program (build/shell/murvanto)           RUNS  20
#   MURVANTO_STRESS_ROWS   rows of the generated CSV (1000000)
#   MURVANTO_STRESS_LOAD   busy workers beside the window (2)
#   MURVANTO_STRESS_OUT    where each run's log, screenshots and backtraces go
#                          (a new folder under /tmp)
#   MURVANTO_STRESS_KEEP_CORES=1  keeps the cores (several GB each) beside
#                          their backtraces
#
# A run counts as a crash when the program or its page's process left a core
# or a fault report in the run's log, or the window stopped answering; any
# other failure is counted apart. Each crash's core gets a backtrace (gdb).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
app=$(realpath "${1:-$root/build/shell/murvanto}")
runs=${2:-20}
rows=${MURVANTO_STRESS_ROWS:-1000000}
load=${MURVANTO_STRESS_LOAD:-2}
out=${MURVANTO_STRESS_OUT:-$(mktemp -d /tmp/window-stress.XXXXXX)}
mkdir -p "$out"
test_file=$root/shell/tests/e2e/stress/large-sorted-pages.test.mjs
[ -x "$app" ] || { echo "window_stress: no program at $app" >&2; exit 2; }

ulimit -c unlimited 2>/dev/null || echo "window_stress: core dumps cannot be turned on here" >&2
echo "core pattern: $(cat /proc/sys/kernel/core_pattern) (cores land in each run's folder when it is a plain name)"

# The load: plain busy loops, ended by their own ids when the runs are over.
workers=
i=0
while [ "$i" -lt "$load" ]; do
  sh -c 'while :; do :; done' &
  workers="$workers $!"
  i=$((i + 1))
done
stop_workers() { for pid in $workers; do kill "$pid" 2>/dev/null; done; }
trap stop_workers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export MURVANTO_STRESS_ROWS=$rows
export MURVANTO_STRESS_CSV=$out/stress-$rows.csv
passed=0 crashed=0 failed=0
run=1
while [ "$run" -le "$runs" ]; do
  dir=$out/run-$run
  mkdir -p "$dir"
  # What the program keeps beside a file it opened (its saved view) would
  # make the next run open it another way: every run starts without it.
  rm -f "$MURVANTO_STRESS_CSV".*
  start=$(date +%s)
  # The program starts in the driver's folder: a core named by a plain
  # pattern lands in the run's own folder.
  (cd "$dir" && "$root/shell/tests/e2e/run-e2e.sh" "$app" "$dir" "$test_file") >"$dir/output.txt" 2>&1
  status=$?
  took=$(( $(date +%s) - start ))
  cores=$(find "$dir" -maxdepth 1 -name 'core*' -type f 2>/dev/null)
  fault=$(grep -a -m1 -E 'pas panic|AddressSanitizer|Segmentation fault|SIGSEGV|SIGABRT|SIGBUS|Aborted|page.s process (crashed|ran out)' \
    "$dir/webdriver.log" "$dir/output.txt" 2>/dev/null | head -1)
  gone=$(grep -a -m1 -E '^not ok - the window is still there' "$dir/output.txt")
  if [ -n "$cores" ] || [ -n "$fault" ] || [ -n "$gone" ]; then
    crashed=$((crashed + 1))
    verdict="CRASH ${fault:-${gone:-core}}"
    for core in $cores; do
      exe=$(file -b "$core" | sed -n "s/.*execfn: '\([^']*\)'.*/\1/p")
      if command -v gdb >/dev/null 2>&1 && [ -n "$exe" ]; then
        gdb -batch -ex 'thread apply all bt 25' "$exe" "$core" >"$core.backtrace.txt" 2>&1
      fi
      [ "${MURVANTO_STRESS_KEEP_CORES:-0}" = 1 ] || rm -f "$core"
    done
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
rm -f "$MURVANTO_STRESS_CSV" "$MURVANTO_STRESS_CSV".*

echo
echo "| runs | passed | crashed | other failures | rows | busy workers |"
echo "|-----:|-------:|--------:|---------------:|-----:|-------------:|"
echo "| $runs | $passed | $crashed | $failed | $rows | $load |"
echo "logs: $out"
[ "$crashed" -eq 0 ] && [ "$failed" -eq 0 ]
