#!/usr/bin/env bash
# Builds the libraries, the tools and the benchmarks (optimised) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)"
