#!/usr/bin/env bash
# The test command: runs every stage in scripts/tests.d in order. Needs the
# packages of scripts/setup-debian.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
for stage in scripts/tests.d/*.sh; do
  echo "=== ${stage##*/}"
  start=$SECONDS
  bash "$stage"
  echo "=== ${stage##*/} passed in $((SECONDS - start)) s"
done
