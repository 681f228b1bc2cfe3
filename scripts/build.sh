#!/usr/bin/env bash
# Builds the libraries, the tools (corvane with its mount, which needs
# libfuse3-dev) and the benchmarks (optimised) into build/; through ccache
# where it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build build -j "$(nproc)"
