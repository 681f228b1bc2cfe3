#!/usr/bin/env bash
# Packs the Windows build of one architecture (build-windows-ARCH/, made by
# scripts/build-windows.sh) into build-windows-ARCH/corvane-VERSION-windows-ARCH.zip:
# corvane.exe, both DLLs, their import libraries, Corvane.h and README.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=$1
version=$(bash scripts/project-version.sh)
build=build-windows-$arch
name=corvane-$version-windows-$arch
stage=$build/$name
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage"
cp "$build"/{corvane.exe,Corvane.dll,CorvaneVirtual.dll,libCorvane.dll.a,libCorvaneVirtual.dll.a} api/Corvane.h "$stage/"
# The text with Windows' line ends.
sed -e "s/@PROJECT_VERSION@/$version/" -e "s/@ARCH@/$arch/" -e 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
(cd "$build" && zip -q -r -X "$name.zip" "$name")
rm -rf "$stage"
echo "$build/$name.zip"
