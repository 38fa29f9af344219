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

run_build() {  # configure and build preset (CMakePresets.json), into build/<preset>
  local name=$1
  echo "=== build: $name"
  cmake --preset "$name" >/dev/null
  cmake --build --preset "$name" -j "$jobs"
}

run_tests() {  # test preset (its output, time limit and sanitizer options), ctest options...
  local name=$1; shift
  echo "=== tests: $name"
  scripts/in-test-session.sh ctest --preset "$name" -j "$jobs" "$@" || status=1
}

# The program checks for updates at every start: tests that run it keep that
# request on loopback (nothing answers there). The end-to-end tests drive it
# with WebKitWebDriver, which only a build with ORMELVIK_AUTOMATION allows.
# The preset "default" sets both. All three builds treat compiler warnings
# as errors.
run_build default
run_tests default

run_build asan
run_tests asan

run_build tsan
run_tests tsan

exit $status
