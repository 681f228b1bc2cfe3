#!/usr/bin/env bash
# Two public file-system suites run on `corvane mount` over the virtual phone:
#  - pjdfstest (the POSIX file-system test suite), the groups that apply, as
#    root. Every failing case must be in pjdfstest_expected.txt, which names the
#    limit of the mount (README) that explains it; any other failure fails.
#  - fsx (the classic file exerciser): a fixed number of operations with a fixed
#    seed, then the phone unplugged and plugged in again, then a second run with
#    another seed; the file is checked against the phone's folder after each.
# The suites come from ../shared/third_party/ beside the project (test tools,
# never part of the product); they are built in BUILD_DIR/third_party. Where
# that folder is missing, or FUSE, or root, the script says SKIPPED and why.
#
# Usage: tests/mount/fs_suites.sh BUILD_DIR   (BUILD_DIR holds cli/corvane)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:?usage: fs_suites.sh BUILD_DIR}" && pwd)
tool=$build/cli/corvane
third_party=$(cd .. && pwd)/shared/third_party
expected_list=$PWD/tests/mount/pjdfstest_expected.txt
# The groups of pjdfstest that apply to a file system without links, special
# files or flags.
groups="open mkdir rmdir unlink rename truncate ftruncate chmod chown utimensat posix_fallocate"
fsx_operations=${FSX_OPERATIONS:-1000}

skip() { echo "SKIPPED: file-system suites: $*"; exit 0; }
[ -d "$third_party/pjdfstest" ] && [ -f "$third_party/fsx/fsx-linux.c" ] ||
  skip "$third_party (pjdfstest, fsx) is not there"
[ -c /dev/fuse ] && command -v fusermount3 >/dev/null || skip "FUSE (/dev/fuse, fusermount3) is missing"
[ "$(id -u)" = 0 ] || skip "pjdfstest runs as root"
for command in autoreconf make prove cc; do
  command -v "$command" >/dev/null || skip "$command is missing (autoconf, automake, make, perl, gcc)"
done

# --- build the suites in the build folder (once; kept between runs)
suites=$build/third_party
mkdir -p "$suites"
if [ ! -x "$suites/pjdfstest/pjdfstest" ]; then
  rm -rf "$suites/pjdfstest"
  cp -r "$third_party/pjdfstest" "$suites/pjdfstest"
  (cd "$suites/pjdfstest" && autoreconf -ifs && ./configure && make) >"$suites/pjdfstest-build.log" 2>&1 ||
    { tail -20 "$suites/pjdfstest-build.log"; echo "FAILED: pjdfstest does not build"; exit 1; }
fi
if [ ! -x "$suites/fsx" ] || [ "$third_party/fsx/fsx-linux.c" -nt "$suites/fsx" ]; then
  cc -O2 -w -o "$suites/fsx" "$third_party/fsx/fsx-linux.c"
fi

work=$(mktemp -d)
mnt=$work/mnt
phone=$work/phone
mkdir -p "$mnt"
export CORVANE_VIRTUAL_PHONE=$phone CORVANE_VIRTUAL_CONTROL=$work/control XDG_STATE_HOME=$work/state
export CORVANE_VIRTUAL_SPEED=10
touch "$CORVANE_VIRTUAL_CONTROL"
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && fusermount3 -u -z "$mnt" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source tests/mount/virtual_control.sh  # wait_until, control

"$tool" mount --virtual -o "log=$work/mount.log" "$mnt"
failed=0

# --- pjdfstest: each case's "not ok" against the list of expected failures
mkdir -p "$mnt/c/pjd"
: >"$work/failures"
# Each file's TAP output is kept in the build folder, to read why a case failed.
results=$suites/pjdfstest-results
rm -rf "$results"
mkdir -p "$results"
started=$(date +%s)
for group in $groups; do
  for test in "$suites/pjdfstest/tests/$group"/*.t; do
    name=$group/$(basename "$test")
    (cd "$mnt/c/pjd" && timeout 300 sh "$test" 2>&1) >"$work/tap" || true
    cp "$work/tap" "$results/${group}_$(basename "$test").tap"
    # (A case marked TODO is one pjdfstest itself expects to fail here.)
    sed -n '/# TODO/d; s/^not ok \([0-9]*\).*/\1/p' "$work/tap" | sed "s|^|$name |" >>"$work/failures"
    grep -q "^ok \|^not ok " "$work/tap" || echo "$name no-result" >>"$work/failures"
  done
done
# The list's lines: FILE CASES  # why, CASES as "4,7-9".
listed() {
  sed 's/#.*//' "$expected_list" | awk 'NF >= 2 {
    n = split($2, parts, ",")
    for (i = 1; i <= n; i++) {
      if (split(parts[i], ends, "-") == 2) { for (c = ends[1]; c <= ends[2]; c++) print $1, c }
      else print $1, parts[i]
    }
  }' | sort -u
}
unexpected=$(sort -u "$work/failures" | comm -23 - <(listed))
now_passing=$(listed | comm -23 - <(sort -u "$work/failures"))
echo "pjdfstest: $(sort -u "$work/failures" | wc -l) failing cases, all expected unless listed below ($(( $(date +%s) - started )) s)"
if [ -n "$unexpected" ]; then
  failed=$((failed + 1))
  echo "FAILED: pjdfstest cases that fail and are not in tests/mount/pjdfstest_expected.txt (their output: $results):"
  echo "$unexpected" | head -40 | sed 's/^/    /'
  [ "$(echo "$unexpected" | wc -l)" -le 40 ] || echo "    ... $(echo "$unexpected" | wc -l) in all"
fi
[ -z "$now_passing" ] || { echo "pjdfstest: now passing, to take off the expected list:"; echo "$now_passing" | head -40 | sed 's/^/    /'; }
mountpoint -q "$mnt" || { echo "FAILED: the mount died during pjdfstest"; exit 1; }

# --- fsx: a run, the phone unplugged and back, a second run
mkdir -p "$mnt/c/fsx" "$work/fsxlog"
fsx_run() {  # fsx_run SEED
  # (From the log folder: fsx writes its .fsxlog there. Its -P crashes.)
  if ! (cd "$work/fsxlog" && "$suites/fsx" -q -N "$fsx_operations" -S "$1" "$mnt/c/fsx/file") >"$work/fsx.out" 2>&1; then
    failed=$((failed + 1))
    echo "FAILED: fsx -N $fsx_operations -S $1"
    tail -30 "$work/fsx.out" | sed 's/^/    /'
    return 1
  fi
}
same_as_phone() {
  cmp "$mnt/c/fsx/file" "$phone/c/fsx/file" ||
    { failed=$((failed + 1)); echo "FAILED: fsx's file through the mount and in the phone's folder differ ($1)"; }
}
started=$(date +%s)
if fsx_run 1; then
  same_as_phone "after the first run"
  control unplug
  if ls "$mnt/c/fsx" >/dev/null 2>&1; then failed=$((failed + 1)); echo "FAILED: the mount served the phone unplugged"; fi
  control plug
  wait_until ls "$mnt/c/fsx" || { failed=$((failed + 1)); echo "FAILED: the mount did not serve the phone once back"; }
  same_as_phone "after the replug"
  fsx_run 2 && same_as_phone "after the second run"
fi
echo "fsx: 2 runs of $fsx_operations operations around a replug ($(( $(date +%s) - started )) s)"

if [ -s "$work/mount.log" ]; then
  failed=$((failed + 1))
  echo "FAILED: the mount logged faults of its own:"
  sed 's/^/    /' "$work/mount.log" | head -20
fi
"$tool" umount "$mnt"
echo "file-system suites: $failed failed"
test "$failed" -eq 0
