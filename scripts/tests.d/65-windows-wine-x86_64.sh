#!/usr/bin/env bash
# The Windows DLLs and corvane.exe for 64-bit Windows (x86_64), cross-built and run under
# Wine (scripts/tests.d/windows-wine.sh, which says what it checks).
exec bash "$(dirname "$0")/windows-wine.sh" x86_64
