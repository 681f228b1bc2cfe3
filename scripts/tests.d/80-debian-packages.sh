#!/usr/bin/env bash
# The Debian packages: built from the tree (scripts/build-debian.sh), checked
# with lintian, installed on this machine, used from /usr/bin and by a
# pkg-config consumer, and purged again without a trace.
# runs alone: it installs and purges packages on this machine, which no other
# stage should see happen.
set -euo pipefail
cd "$(dirname "$0")/../.."
version=$(bash scripts/project-version.sh)
packages=(corvane libcorvane-dev libcorvane-virtual0 libcorvane0)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q "ok installed"; }
purge_all() {
  local present=()
  for package in "${packages[@]}"; do
    dpkg-query -W "$package" >/dev/null 2>&1 && present+=("$package")
  done
  [ "${#present[@]}" -eq 0 ] || DEBIAN_FRONTEND=noninteractive as_root apt-get purge -y -qq "${present[@]}" >/dev/null
}
tmp=$(mktemp -d)
trap 'purge_all; rm -rf "$tmp"' EXIT

# The compiler cache holds the release tree's compilations (scripts/test-builds.sh
# builds it with the package's flags): a clean build of the package's copy that
# follows the Linux stage compiles little. Warnings are errors here too.
source scripts/test-builds.sh
phase_start=$SECONDS
phase() { echo "--- time: $1 took $((SECONDS - phase_start)) s"; phase_start=$SECONDS; }
if building; then bash scripts/build-debian.sh; fi
builds_done
phase "the package build"
debs=()
for package in "${packages[@]}"; do
  debs+=("$PWD/build-deb/${package}_${version}_$(dpkg --print-architecture).deb")
done

# --- lintian: no error and no warning (none is overridden) ---------------------
lintian --fail-on error,warning build-deb/*.changes
echo "lintian: no errors or warnings"
phase "lintian"

# --- install -----------------------------------------------------------------
purge_all
DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
for package in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Version}' "$package")" = "$version" ] || { echo "$package is not at $version"; exit 1; }
done
dpkg -L "${packages[@]}" | sort -u >"$tmp/files"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$(objdump -p "/usr/lib/$multiarch/libcorvane.so.0" | awk '/SONAME/ { print $2 }')" = libcorvane.so.0 ]
[ "$(objdump -p "/usr/lib/$multiarch/libcorvane-virtual.so.0" | awk '/SONAME/ { print $2 }')" = libcorvane-virtual.so.0 ]
test -f /usr/lib/udev/rules.d/70-corvane-p2k.rules
test -f /usr/share/bash-completion/completions/corvane
man -w corvane >/dev/null 2>&1 || test -f /usr/share/man/man1/corvane.1.gz
[ "$(/usr/bin/corvane --version)" = "corvane $version" ] || { echo "corvane --version: $(/usr/bin/corvane --version)"; exit 1; }
echo "installed: ${packages[*]} at $version"
phase "installing"

# --- the tool from /usr/bin against the virtual phone -------------------------
export CORVANE_VIRTUAL_PHONE=$tmp/phone
(cd "$tmp" && /usr/bin/corvane --virtual status) | tee "$tmp/status"
grep -q "connected: yes" "$tmp/status"
grep -q "library: *libcorvane-virtual.so.0" "$tmp/status" || grep -q "library: */usr/lib/.*libcorvane-virtual.so.0" "$tmp/status" \
  || { echo "the tool did not load the installed libcorvane-virtual"; exit 1; }
(cd "$tmp" && /usr/bin/corvane --virtual ls -R) | tee "$tmp/ls" | tail -3
grep -q "^/a/mobile/picture/sunset.jpg$" "$tmp/ls"
# The virtual phone's seem map, from /usr/share/corvane/seem-maps (no user maps).
(cd "$tmp" && XDG_DATA_HOME=$tmp/data /usr/bin/corvane --virtual seem show phone.greeting) | tee "$tmp/show"
grep -q 'phone.greeting = "Hello"' "$tmp/show"
XDG_DATA_HOME=$tmp/data /usr/bin/corvane seem maps | grep -q "file: */usr/share/corvane/seem-maps/corvane-virtual-phone.toml"
unset CORVANE_VIRTUAL_PHONE

# --- a consumer built with pkg-config ----------------------------------------
[ "$(pkg-config --modversion corvane)" = "$version" ]
cat >"$tmp/consumer.c" <<'CODE'
#include <stdio.h>
#include <Corvane.h>
int main(void) {
    /* Nothing started yet: no phone. */
    printf("status %d\n", (int)P2K_GetStatus());
    return 0;
}
CODE
# shellcheck disable=SC2046
cc -o "$tmp/consumer" "$tmp/consumer.c" $(pkg-config --cflags --libs corvane)
[ "$("$tmp/consumer")" = "status 0" ]
objdump -p "$tmp/consumer" | grep -q "NEEDED *libcorvane.so.0"
echo "pkg-config consumer: built against $(pkg-config --libs corvane), runs"

# --- purge: nothing of the packages is left ----------------------------------
purge_all
for package in "${packages[@]}"; do
  ! installed "$package" || { echo "$package is still installed"; exit 1; }
done
left=0
while read -r path; do
  if [ -f "$path" ] || [ -L "$path" ]; then echo "left behind: $path"; left=1; fi
done <"$tmp/files"
[ "$left" -eq 0 ]
echo "purged: no file of the packages is left"
