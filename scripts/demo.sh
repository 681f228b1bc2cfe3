#!/usr/bin/env bash
# The main job on a fresh Debian machine: install what is missing (only the
# main group of scripts/debian-packages.txt), build the corvane tool with its
# mount and the libraries it loads (no tests, no benchmarks), and use the tool
# against the virtual phone (status, a listing, a file copied to the phone and
# back, and the phone mounted as a folder where the machine has FUSE).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh main
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target corvane_cli corvane corvane-virtual

work=$(mktemp -d)
cleanup() {
  mountpoint -q "$work/mnt" 2>/dev/null && fusermount3 -u -z "$work/mnt"
  rm -rf "$work"
}
trap cleanup EXIT
# The virtual phone keeps its files and seems here; it starts with a sample.
export CORVANE_VIRTUAL_PHONE="$work/phone"
corvane=./build/cli/corvane
show() { echo "\$ corvane $*"; "$corvane" "$@"; echo; }

# The tool is built with its mount (libfuse3-dev is in the main group).
"$corvane" --help | grep -q '^ *mount ' || { echo "corvane was built without its mount: is libfuse3-dev installed?"; exit 1; }

show status
show ls -l -h /a/mobile/
printf 'Hello, phone! (%s)\n' "$(date -u)" > "$work/hello.txt"
show put "$work/hello.txt" /a/mobile/hello.txt
show get /a/mobile/hello.txt "$work/hello-back.txt"
cmp "$work/hello.txt" "$work/hello-back.txt"
echo "round trip: the file came back byte for byte"

if [ -c /dev/fuse ] && command -v fusermount3 >/dev/null; then
  mkdir "$work/mnt"
  show mount --virtual "$work/mnt"
  echo "\$ ls $work/mnt/a/mobile/"
  ls "$work/mnt/a/mobile/"
  cmp "$work/hello.txt" "$work/mnt/a/mobile/hello.txt"
  echo "mount: the file is there in the mounted folder, byte for byte"
  show umount "$work/mnt"
else
  echo "mount: built; not shown, this machine has no /dev/fuse"
fi
