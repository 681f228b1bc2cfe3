#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a tiny consumer against it
# twice: with pkg-config and with find_package(Corvane). Both must link
# libcorvane by its SONAME and run.
# Usage: installed_tree_test.sh <build dir> <source dir of the consumer> <C compiler>
set -euo pipefail
build=$1 consumer=$2 cc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/Corvane.h"
rules=$(find "$prefix" -name 70-corvane-p2k.rules)
test -n "$rules"
test -n "$(find "$prefix" -path '*/wireshark/plugins/corvane-p2k.lua')"
library=$(find "$prefix" -name 'libcorvane.so.*.*.*')
soname=$(readelf -d "$library" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[[ $soname == libcorvane.so.0 ]] || { echo "SONAME is '$soname'"; exit 1; }
libdir=$(dirname "$library")

# pkg-config
PKG_CONFIG_PATH=$libdir/pkgconfig "$cc" "$consumer/consumer.c" -o "$work/consumer-pc" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs corvane)
readelf -d "$work/consumer-pc" | grep -q "NEEDED.*\[$soname\]"
LD_LIBRARY_PATH=$libdir "$work/consumer-pc"

# find_package(Corvane)
cmake -S "$consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$work/consumer-build" >/dev/null
readelf -d "$work/consumer-build/consumer" | grep -q "NEEDED.*\[$soname\]"
"$work/consumer-build/consumer"
echo "installed tree: pkg-config and CMake consumers built and ran"
