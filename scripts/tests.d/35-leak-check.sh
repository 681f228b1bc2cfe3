#!/usr/bin/env bash
# LeakSanitizer over whole runs, not test by test: every test of the core in
# one process (a block one test leaves behind and nothing frees is reported
# when the process ends), and a whole application run, send_command loading
# libcorvane-virtual, finding the phone, sending a command and exiting with
# the watcher still running. Any leak report fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test-builds.sh
build_tree asan corvane_tests send_command corvane-virtual
builds_done
export ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=report_objects=1 UBSAN_OPTIONS=print_stacktrace=1
log=$(mktemp)
trap 'rm -f "$log"' EXIT

run_checked() {
  echo "--- $*"
  if ! "$@" >"$log" 2>&1 || grep -q "LeakSanitizer" "$log"; then
    grep -A40 -E "LeakSanitizer|ERROR|FAILED" "$log" | head -n 120 || tail -n 60 "$log"
    echo "leak check failed: $*"
    exit 1
  fi
  tail -n 3 "$log"
}

run_checked build-asan/tests/corvane_tests
run_checked build-asan/examples/send_command build-asan/libcorvane-virtual.so
