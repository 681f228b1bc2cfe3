#!/usr/bin/env bash
# corvane serve: its guards' parts (unit tests), then the server against the
# virtual phone with a plain HTTP client (a wrong Host, no or a wrong token,
# requests from another site, WebSockets, traversal in every path parameter,
# oversized bodies: each refused, the phone unchanged), the operations the
# browser tests do not press (rename, a folder's zip, a folder deleted, a
# backup and its restore, an early cancel), then the page in
# Debian's headless chromium driven by Selenium (uploads, downloads, deletes,
# a folder of 1,000 files, a seem edit put back, the phone unplugged and
# plugged, a cancelled upload). The page's screenshots go to
# build-linux/web-screenshots/.
set -euo pipefail
cd "$(dirname "$0")/../.."

source scripts/test-builds.sh
build_tree release corvane_cli corvane-virtual corvane_serve_tests
builds_done
./build-linux/cli/tests/corvane_serve_tests --gtest_brief=1

export CORVANE_TOOL=$PWD/build-linux/cli/corvane
/usr/bin/python3 cli/tests/web/security_test.py
/usr/bin/python3 cli/tests/web/operations_test.py

if ! command -v chromium >/dev/null || ! command -v chromedriver >/dev/null; then
  echo "SKIPPED: the browser tests need chromium and chromium-driver (scripts/debian-packages.txt, [tests])"
  exit 0
fi
export CORVANE_SCREENSHOTS=$PWD/build-linux/web-screenshots
mkdir -p "$CORVANE_SCREENSHOTS"
/usr/bin/python3 cli/tests/web/browser_test.py
