#!/usr/bin/env bash
# The test command: installs the packages the tests need that are missing
# (every group of scripts/debian-packages.txt), then runs every stage in
# scripts/tests.d in order.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
for stage in scripts/tests.d/*.sh; do
  echo "=== ${stage##*/}"
  start=$SECONDS
  bash "$stage"
  echo "=== ${stage##*/} passed in $((SECONDS - start)) s"
done
