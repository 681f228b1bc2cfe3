#!/usr/bin/env bash
# Captures: the library's capture file, the replay of the committed captures in
# tests/captures/, and the Wireshark dissector as Debian's tshark runs it on
# captures the library made on the virtual phone. Shares the core stage's
# build (build-asan); its tests carry the label "capture", which that stage
# leaves to this one.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v tshark >/dev/null || { echo "tshark is missing: run scripts/setup-debian.sh tests"; exit 1; }
source scripts/test-builds.sh
jobs=$(nproc)
build_tree asan corvane_capture_tests
builds_done
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-asan -L capture -j "$jobs" --output-on-failure --timeout 120
