#!/usr/bin/env bash
# Builds the fuzz targets (build/fuzz/fuzz/fuzz_<name>) with clang 19,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, installing the
# compiler first when it is missing. Extra arguments go to CMake's configure
# step. Running them: fuzz/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh --fuzz
cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DORMELVIK_FUZZ=ON -DORMELVIK_SANITIZE=address \
  -DORMELVIK_BUILD_APP=OFF -DORMELVIK_BUILD_TESTS=OFF -DORMELVIK_BUILD_BENCH=OFF "$@"
cmake --build build/fuzz -j "$(nproc)"
