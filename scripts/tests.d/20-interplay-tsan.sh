#!/usr/bin/env bash
# The watcher and the application's thread together, under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test-builds.sh
jobs=$(nproc)
build_tree tsan corvane_tests
builds_done
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 300 -R 'Interplay|ModeSwitching|WatcherCycle|HandleRetirement'
