#!/usr/bin/env bash
# Builds the Debian packages (libcorvane0, libcorvane-virtual0, libcorvane-dev,
# corvane) from the tree with dpkg-buildpackage, into build-deb/. The sources
# are copied to build-deb/src first, because dpkg-buildpackage writes its
# results beside the source folder. The tests are not run in the package
# build (DEB_BUILD_OPTIONS=nocheck; scripts/test.sh runs them); ccache is used
# where it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-deb
src=$out/src
rm -rf "$src" "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$src"
# The tracked files and new ones not ignored, as they are in the work tree.
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$src"

export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-nocheck noddebs parallel=$(nproc)}"
if command -v ccache >/dev/null; then
  CCACHE_DIR=$(ccache -k cache_dir)
  # The copy is always at the same place, so its compilations hash alike.
  export CCACHE_DIR CCACHE_BASEDIR=$PWD/$src CCACHE_NOHASHDIR=1
fi
# The build's commands go to a log, shown in part if the build fails.
if ! (cd "$src" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1; then
  tail -n 60 "$out/build.log"
  echo "dpkg-buildpackage failed; the whole log is $out/build.log"
  exit 1
fi
grep -E "^dpkg-deb: building package" "$out/build.log" 
