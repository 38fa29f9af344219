#!/usr/bin/env bash
# Runs clang-tidy 19 (.clang-tidy's checks) over every source file of src/,
# as build/default compiles it (its compile_commands.json), configuring that
# build first when it is missing. clang-tidy 19 is installed when missing;
# older ones misread std::expected. Fails when a check finds something.
# Usage: scripts/tidy.sh [-j N] [file regex, default: all of src/]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [ "${1:-}" = "-j" ]; then jobs=$2; shift 2; fi
filter=${1:-"$PWD/src/.*[.]cpp$"}
command -v run-clang-tidy-19 >/dev/null 2>&1 || scripts/setup-deps.sh --lint
[ -f build/default/compile_commands.json ] || cmake --preset default >/dev/null

log=$(mktemp)
trap 'rm -f "$log"' EXIT
run-clang-tidy-19 -p build/default -quiet -j "$jobs" -source-filter "$filter" >"$log" 2>&1 || true
# run-clang-tidy's own exit code also counts the generated files' warnings
# that the header filter hides; only what is shown counts here.
grep -E '^/.*: (warning|error): ' "$log" | sort -u > "$log.found" || true
if [ -s "$log.found" ]; then
  grep -vE '^(clang-tidy-19|[0-9]+ warnings? generated|Suppressed|Use -header-filter|Running clang-tidy|Enabled checks)' "$log" \
    | grep -v '^$' || true
  echo "clang-tidy: $(wc -l <"$log.found") findings"
  rm -f "$log.found"
  exit 1
fi
rm -f "$log.found"
echo "clang-tidy: no findings"
