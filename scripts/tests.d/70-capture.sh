#!/usr/bin/env bash
# Captures: the library's capture file, the replay of the committed captures in
# tests/captures/, and the Wireshark dissector as Debian's tshark runs it on
# captures the library made on the virtual phone. Shares the core stage's
# build (build-asan); its tests carry the label "capture", which that stage
# leaves to this one.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v tshark >/dev/null || { echo "tshark is missing: run scripts/setup-debian.sh tests"; exit 1; }
jobs=$(nproc)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=address,undefined \
  -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs" --target corvane_capture_tests
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-asan -L capture -j "$jobs" --output-on-failure --timeout 120
