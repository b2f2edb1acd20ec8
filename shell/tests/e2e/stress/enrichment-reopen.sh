#!/bin/sh
# Runs the window's edited-file enrichment walk (tests/84-enrichment-edit:
# a run paused by an edit, the file opened again with the run carried over,
# the run resumed) RUNS times, each in a fresh program under a virtual
# screen, beside busy workers that load the machine; then says how many runs
# passed, and how long the slowest reopening took.
#
#   shell/tests/e2e/stress/enrichment-reopen.sh [APP] [RUNS]
#     APP   the program (build/shell/murvanto)           RUNS  20
#   MURVANTO_STRESS_LOAD   busy workers beside the window (twice the cores)
#   MURVANTO_STRESS_CPUS   a CPU list (taskset -c): the runs and the workers
#                          run on those CPUs only (all CPUs when unset)
#   MURVANTO_STRESS_OUT    where each run's output and artifacts go (a new
#                          folder under /tmp)
#
# The workers are plain busy loops that end by themselves once their time is
# up (each run's bound and a margin), so a stress run that is itself ended
# leaves no load behind; the script also ends them by their ids after each run.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
app=$(realpath "${1:-$root/build/shell/murvanto}")
runs=${2:-20}
load=${MURVANTO_STRESS_LOAD:-$(($(nproc) * 2))}
cpus=${MURVANTO_STRESS_CPUS:-}
out=${MURVANTO_STRESS_OUT:-$(mktemp -d /tmp/enrichment-reopen-stress.XXXXXX)}
# Longer than a run can take: the runner bounds every case and ends its
# program, so a run ends well within this even when a case hangs.
worker_seconds=1800
mkdir -p "$out"
[ -x "$app" ] || { echo "enrichment-reopen: no program at $app" >&2; exit 2; }
pin=
if [ -n "$cpus" ]; then
  command -v taskset >/dev/null 2>&1 || { echo "enrichment-reopen: MURVANTO_STRESS_CPUS needs taskset" >&2; exit 2; }
  pin="taskset -c $cpus"
fi
echo "program: $app, runs: $runs, busy workers: $load, CPUs: ${cpus:-all}"

workers=
stop_workers() {
  for pid in $workers; do kill "$pid" 2>/dev/null; done
  for pid in $workers; do wait "$pid" 2>/dev/null; done
  workers=
}
trap stop_workers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_workers() {
  i=0
  while [ "$i" -lt "$load" ]; do
    # bash's own clock: the loop forks nothing and stops by itself.
    $pin bash -c 'while [ "$SECONDS" -lt "$1" ]; do :; done' busy "$worker_seconds" &
    workers="$workers $!"
    i=$((i + 1))
  done
}

passed=0 failed=0 slowest=0
run=1
while [ "$run" -le "$runs" ]; do
  dir=$out/run-$run
  mkdir -p "$dir"
  start_workers
  start=$(date +%s)
  $pin "$root/shell/tests/e2e/run-e2e.sh" "$app" "$dir" 84-enrichment-edit.test.mjs >"$dir/output.txt" 2>&1
  status=$?
  took=$(($(date +%s) - start))
  stop_workers
  # How long the reopening case took, from the runner's own line.
  reopen=$(sed -n 's/^ok - opening the file again .* (\([0-9.]*\) s)$/\1/p' "$dir/output.txt" | head -1)
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    verdict=ok
  else
    failed=$((failed + 1))
    verdict="FAILED $(grep -a -m1 '^not ok' "$dir/output.txt" | cut -c1-160)"
  fi
  if [ -n "$reopen" ]; then
    slowest=$(printf '%s\n%s\n' "$slowest" "$reopen" | sort -g | tail -1)
  fi
  printf 'run %2d  %4ss  reopen %6ss  %s\n' "$run" "$took" "${reopen:--}" "$verdict"
  run=$((run + 1))
done

echo
echo "| runs | passed | failed | slowest reopening (s) | busy workers | CPUs |"
echo "|-----:|-------:|-------:|----------------------:|-------------:|---|"
echo "| $runs | $passed | $failed | $slowest | $load | ${cpus:-all} |"
echo "logs: $out"
[ "$failed" -eq 0 ]
