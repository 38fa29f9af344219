#!/usr/bin/env bash
# Formats the C++ code (src/ app/ tests/ fuzz/ bench/ tools/) in the style of
# .clang-format, with clang-format 19 (installed first when it is missing).
# With --check it changes nothing: it lists the files that differ from that
# style and fails when there is one.
# Usage: scripts/format.sh [--check] [file...]   (default: every tracked file)
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
command -v clang-format-19 >/dev/null 2>&1 || scripts/setup-deps.sh --lint

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'app/*.cpp' 'app/*.hpp' \
    'tests/*.cpp' 'tests/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp' 'bench/*.cpp' 'bench/*.hpp' \
    'tools/*.cpp' 'tools/*.hpp')
fi
[ ${#files[@]} -gt 0 ] || exit 0

if [ $check -eq 0 ]; then
  clang-format-19 -i --style=file "${files[@]}"
  exit 0
fi
differ=0
for f in "${files[@]}"; do
  if ! clang-format-19 --style=file "$f" | cmp -s - "$f"; then
    echo "$f"
    differ=1
  fi
done
exit $differ
