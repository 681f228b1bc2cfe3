#!/usr/bin/env bash
# The watcher and the application's thread together, under ThreadSanitizer.
set -euo pipefail
jobs=$(nproc)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=thread \
  -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target corvane_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 300 -R 'Interplay|ModeSwitching|WatcherCycle|HandleRetirement'
