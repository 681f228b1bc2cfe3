#!/usr/bin/env bash
# Installs the Debian packages of the groups named on the command line (see
# scripts/debian-packages.txt; every group when none is named) that are
# missing. Runs apt-get only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# The packages of the named groups (all groups when none is named), one a line.
packages_of() {
  awk -v wanted=" $* " '
    { sub(/#.*/, ""); gsub(/[[:space:]]/, "") }
    $0 == "" { next }
    /^\[.*\]$/ { group = substr($0, 2, length($0) - 2); next }
    wanted == "  " || index(wanted, " " group " ") { print }' scripts/debian-packages.txt
}

mapfile -t wanted < <(packages_of "$@" | awk '!seen[$0]++')
missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

# 32-bit packages (name:i386) need the architecture first.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi

# wireshark-common (tshark's) asks whether non-superusers may capture; answer
# no beforehand, so that the install never stops for a question.
if printf '%s\n' "${missing[@]}" | grep -qx tshark; then
  echo "wireshark-common wireshark-common/install-setuid boolean false" | as_root debconf-set-selections
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "setup: every package is installed"
fi
