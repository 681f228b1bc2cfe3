#!/usr/bin/env bash
# Packs the Windows build of one architecture (build-windows-ARCH/, made by
# scripts/build-windows.sh) into build-windows-ARCH/corvane-VERSION-windows-ARCH.zip:
# corvane.exe, both DLLs, their import libraries, Corvane.h, README.txt, the
# seem maps that come with the tool (seem-maps/, beside corvane.exe, where it
# looks for them), the licence (COPYING.txt) and the notices of the libraries compiled into the
# programs (THIRD-PARTY.txt).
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
mkdir "$stage/seem-maps"
cp cli/seem_maps/maps/*.toml "$stage/seem-maps/"
# The text with Windows' line ends.
sed -e "s/@PROJECT_VERSION@/$version/" -e "s/@ARCH@/$arch/" -e 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
sed -e 's/$/\r/' COPYING >"$stage/COPYING.txt"
# The DLLs and corvane.exe carry mingw-w64's runtime and winpthreads and GCC's
# runtime (linked in statically), and corvane.exe CLI11, fmt, nlohmann-json and
# toml++ (header-only): their licences, as the build machine's Debian packages give them.
third_party=("mingw-w64 runtime and winpthreads:mingw-w64-common" "GCC runtime (libgcc, libstdc++):gcc-mingw-w64-base"
  "CLI11:libcli11-dev" "fmt:libfmt-dev" "nlohmann-json:nlohmann-json3-dev" "toml++:libtomlplusplus-dev")
for entry in "${third_party[@]}"; do
  printf '=== %s (Debian package %s)\n\n' "${entry%%:*}" "${entry##*:}"
  cat "/usr/share/doc/${entry##*:}/copyright"
  printf '\n'
done | sed -e 's/$/\r/' >"$stage/THIRD-PARTY.txt"
# corvane.exe also holds Boost's Asio and Beast (header-only, for corvane
# serve): the Boost Software License as Debian's Boost package states it.
boost_copyright=$(ls /usr/share/doc/libboost1.*-dev/copyright | head -1)
{
  printf '=== Boost: Asio and Beast (%s)\n\n' "$boost_copyright"
  awk '/^License: BSL-1.0$/ { held = $0; next }
       held != "" { if ($0 ~ /Boost Software License/) { print held; copying = 1 } held = "" }
       copying && /^$/ { exit }
       copying' "$boost_copyright"
} | sed -e 's/$/\r/' >>"$stage/THIRD-PARTY.txt"
(cd "$build" && zip -q -r -X "$name.zip" "$name")
rm -rf "$stage"
echo "$build/$name.zip"
