#!/usr/bin/env bash
# Fails, naming file and line, on an include in src/ or app/ that reaches up
# a layer. Each folder of src/ is a layer; a file may include its own layer
# and the ones below it, lowest first:
#
#   core < platform < model, dto (the records) < service < controller < shell < program
#
# The top layer is the program: src/assembly/ (the assembly of every object,
# without the window, so that the tests use it too) and app/ (the window
# around it and the executables' mains). Inside a layer a feature's files
# may sit in a folder of their own (service/upload/, platform/http/...):
# the layer is the first folder under src/.
#
# The records include only core today; they sit above platform so that a
# record may use our layers over libraries, never the services. An include
# of a file beside the including one stays in its layer; one through ".." or
# into a folder that is no layer is refused, as it would slip past the check.
#
# Usage: scripts/check-layers.sh [source tree]   (default: this repository)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"
if [[ ! -d src ]]; then
  echo "check-layers: no src/ folder in $root" >&2
  exit 2
fi

files=$(find src app -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) \
  2>/dev/null | sort)
if [[ -z "$files" ]]; then
  echo "check-layers: no C++ file under src/ or app/ in $root" >&2
  exit 2
fi

# One "file:line:text" row per include; angle-bracket ones only when they
# name one of our layers (the others are libraries).
# shellcheck disable=SC2086
{ grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*("|<(core|platform|model|dto|service|controller|shell|assembly)/)' \
  $files || [[ $? -eq 1 ]]; } | awk -v nfiles="$(wc -l <<<"$files")" '
BEGIN {
  rank["core"] = 0; rank["platform"] = 1; rank["model"] = 2; rank["dto"] = 2
  rank["service"] = 3; rank["controller"] = 4; rank["shell"] = 5; rank["assembly"] = 6; rank["app"] = 6
  bad = 0
}
function fail(where, text) { print where ": " text; bad++ }
{
  split($0, f, ":")
  file = f[1]; where = f[1] ":" f[2]
  n = split(file, dirs, "/")
  from = (dirs[1] == "app") ? "app" : dirs[2]
  if (!(from in rank)) { fail(where, "src/" from "/ is no layer"); next }
  match($0, /["<][^">]*[">]/)
  inc = substr($0, RSTART + 1, RLENGTH - 2)
  if (inc ~ /(^|\/)\.\.(\/|$)/) { fail(where, "includes \"" inc "\" through \"..\""); next }
  slash = index(inc, "/")
  if (slash == 0) next
  to = substr(inc, 1, slash - 1)
  if (!(to in rank)) { fail(where, "includes \"" inc "\": " to "/ is no layer"); next }
  if (rank[to] > rank[from])
    fail(where, "includes \"" inc "\": " from " may not include " to ", a higher layer")
}
END {
  if (bad) { print bad " include(s) against the layers"; exit 1 }
  print "layers: " nfiles " files, no include reaches up a layer"
}'
