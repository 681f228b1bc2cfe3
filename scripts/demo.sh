#!/usr/bin/env bash
# The main job on a fresh Debian machine: install what is missing, build, and
# talk to the virtual phone through the library.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh
./build/examples/send_command
