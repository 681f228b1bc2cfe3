#!/usr/bin/env bash
# The Windows DLLs and corvane.exe for 32-bit Windows (i686), cross-built and run under
# Wine (scripts/tests.d/windows-wine.sh, which says what it checks).
exec bash "$(dirname "$0")/windows-wine.sh" i686
