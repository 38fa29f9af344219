#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the normal
# build (back end, window, page, end to end), then the back-end tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh

jobs=$(nproc)
status=0

run_build() {  # configure preset (CMakePresets.json), building into build/<preset>
  local name=$1
  echo "=== build: $name"
  cmake --preset "$name" >/dev/null
  cmake --build "build/$name" -j "$jobs"
}

run_tests() {  # name, ctest options...
  local name=$1; shift
  echo "=== tests: $name"
  scripts/in-test-session.sh ctest --test-dir "build/$name" --output-on-failure \
    -j "$jobs" --timeout 600 "$@" || status=1
}

# The program checks for updates at every start: tests that run it keep that
# request on loopback (nothing answers there). The end-to-end tests drive it
# with WebKitWebDriver, which only a build with ORMELVIK_AUTOMATION allows.
# The preset "default" sets both.
run_build default
run_tests default

run_build asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests asan

run_build tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_tests tsan

exit $status
