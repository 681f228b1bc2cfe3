#!/usr/bin/env bash
# Prints the project's version, the one in CMakeLists.txt's project() line:
# the SONAMEs, the packages, the pkg-config file, `corvane --version` and the
# Windows version resources all carry it.
set -euo pipefail
cd "$(dirname "$0")/.."
sed -n 's/^project(Corvane VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt
