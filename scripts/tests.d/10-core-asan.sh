#!/usr/bin/env bash
# The core's tests on the virtual PC, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test-builds.sh
jobs=$(nproc)
build_tree asan
builds_done
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-asan -j "$jobs" -LE capture --output-on-failure --timeout 300
