#!/usr/bin/env bash
# Cross-builds the Windows DLLs with mingw-w64, for 32-bit (i686, the form
# desktop applications load) and 64-bit (x86_64) Windows, or for the
# architectures named on the command line. build-windows-<arch>/ then holds
# Corvane.dll and CorvaneVirtual.dll, their import libraries libCorvane.dll.a and
# libCorvaneVirtual.dll.a, the tool corvane.exe and the Windows test programs,
# and corvane-VERSION-windows-ARCH.zip (scripts/package-windows.sh).
# CORVANE_WERROR=ON in the environment makes warnings errors (the test stages).
set -euo pipefail
cd "$(dirname "$0")/.."
arches=("$@")
[ "${#arches[@]}" -gt 0 ] || arches=(i686 x86_64)
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
# -O2, as Debian builds its own packages, rather than CMake's Release -O3: the
# DLLs wait on the phone, not on the processor, and -O3 costs a tenth more
# compile time.
release_flags="-O2 -DNDEBUG"
for arch in "${arches[@]}"; do
  cmake --no-warn-unused-cli -S . -B "build-windows-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$release_flags" -DCMAKE_CXX_FLAGS_RELEASE="$release_flags" \
    -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-mingw-$arch.cmake" "${launcher[@]}" \
    -DCORVANE_WERROR="${CORVANE_WERROR:-OFF}" >/dev/null
  cmake --build "build-windows-$arch" -j "$(nproc)"
  bash scripts/package-windows.sh "$arch"
done
