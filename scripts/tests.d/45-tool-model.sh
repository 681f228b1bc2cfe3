#!/usr/bin/env bash
# The corvane tool, model-checked (cli/tests/model): random steps of put, get,
# rm, rm -r, mv, mkdir, rmdir, sync both ways, batch, backup and restore, seem
# write, seem backup and restore, local trees with links, the mount where FUSE
# is there, run by the real tool against the virtual phone with its folder on
# the host, with faults injected (the phone unplugged part of the way, SIGINT
# and SIGTERM, no phone, a slow phone, a full phone, a read-only or full local
# folder) and both sides compared with a model after every step; then the
# regression cases of the faults it found. A fixed budget with a fixed seed;
# CORVANE_MODEL_LONG=N runs N times as much with a random seed (printed).
set -euo pipefail
cd "$(dirname "$0")/../.."

source scripts/test-builds.sh
build_tree release corvane_cli corvane-virtual
builds_done

export CORVANE_TOOL=$PWD/build-linux/cli/corvane
/usr/bin/python3 cli/tests/model/regressions_test.py
/usr/bin/python3 cli/tests/model/tool_model_test.py
