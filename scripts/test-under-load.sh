#!/usr/bin/env bash
# The plain build's tests, run again and again while every core is kept busy
# by another program (stress-ng), the way a loaded desktop or CI machine
# runs them. Prints each run's outcome and every test that failed at least
# once; exits non-zero when one did.
#   scripts/test-under-load.sh [RUNS]    (5 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
scripts/setup-deps.sh --load

jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build build/default -j "$jobs"

logs=$(mktemp -d /tmp/ormelvik-load.XXXXXX)
# One busy worker per core for as long as the runs last, ended on every
# way out.
stress-ng --cpu "$jobs" --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT

failed_runs=0
for run in $(seq 1 "$runs"); do
  log="$logs/run$run.log"
  started=$(date +%s)
  if scripts/in-test-session.sh ctest --test-dir build/default --output-on-failure \
       -j "$jobs" --timeout 600 >"$log" 2>&1; then
    outcome=passed
  else
    outcome=FAILED
    failed_runs=$((failed_runs + 1))
  fi
  echo "run $run: $outcome in $(( $(date +%s) - started )) s: $(grep -E '^[0-9]+% tests passed' "$log" || echo 'no summary')"
done

echo "tests that failed at least once (log files in $logs):"
failures=$(grep -h -A1000 '^The following tests FAILED:' "$logs"/run*.log | grep -E '^\s+[0-9]+ - ' \
  | sed -E 's/^\s+[0-9]+ - //' | sort | uniq -c || true)
echo "${failures:-  none}"
echo "$((runs - failed_runs)) passed, $failed_runs failed"
[ "$failed_runs" -eq 0 ]
