#!/usr/bin/env bash
# The core's tests on the virtual PC, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
jobs=$(nproc)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=address,undefined \
  -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-asan -j "$jobs" -LE capture --output-on-failure --timeout 300
