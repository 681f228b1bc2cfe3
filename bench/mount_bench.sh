#!/usr/bin/env bash
# corvane mount against libcorvane-virtual in real time (no speed-up):
#  - sequential write and read of one file through the mount, as a ratio to
#    corvane put and get of the same file in the same run (goal: 0.95 or more;
#    the tool's own start, measured with corvane status, is taken out of its
#    times, so that both sides count the transfer alone);
#  - ls -lR of a tree of 1000 files: the phone's commands it costs (goal: one
#    search pass, none on a second listing) and its time as a ratio to the
#    search pass alone (the time the mount spent in File_CountEx and File_List);
#  - 4 KiB reads at random offsets of the file, per second (goal: 100 or more);
#  - the wait of a small read of another file during a rename of the file
#    (a copy on the phone; goal: under 1 s).
# Usage: bench/mount_bench.sh [BUILD_DIR] [MIB]   (default: build, 4 MiB)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# BUILD_DIR as given from where the script is called, absolute or not.
build=$(cd "${1:-$repo/build}" && pwd)
mib=${2:-4}
cd "$repo"
tool=$build/cli/corvane
[ -c /dev/fuse ] || { echo "mount_bench: needs /dev/fuse"; exit 1; }

work=$(mktemp -d)
mnt=$work/mnt
mkdir -p "$mnt"
export CORVANE_VIRTUAL_PHONE=$work/phone CORVANE_VIRTUAL_CONTROL=$work/control
unset CORVANE_VIRTUAL_SPEED CORVANE_VIRTUAL_LATENCY_MS
touch "$CORVANE_VIRTUAL_CONTROL"
cleanup() {
  mountpoint -q "$mnt" && fusermount3 -u -z "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT

seconds() {  # seconds COMMAND...: its wall time
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | awk '{ printf "%.3f", $1 - $3 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
control() {  # the phone's answer to one control line
  echo "$*" >>"$CORVANE_VIRTUAL_CONTROL"
  local line
  line=$(stat -c %s "$CORVANE_VIRTUAL_CONTROL")  # the answer's key: the file's size past the line
  for _ in $(seq 200); do
    grep -q "^$line " "$CORVANE_VIRTUAL_CONTROL.log" 2>/dev/null && break
    sleep 0.05
  done
  sed -n "s/^$line $*: ok \{0,1\}//p" "$CORVANE_VIRTUAL_CONTROL.log"
}

head -c $((mib * 1048576)) /dev/urandom >"$work/file"
# The tool on its own, with one transfer each (each run is a new process with
# its own phone on the same folder).
start_cost=$(seconds "$tool" --virtual status)
put=$(seconds "$tool" --virtual put "$work/file" /c/put.bin)
get=$(seconds "$tool" --virtual get /c/put.bin "$work/got")
cmp "$work/file" "$work/got"

# A tree of 1000 files, dropped into the phone's folder: the phone finds it
# when the mount's process starts.
for d in $(seq -w 0 9); do
  mkdir -p "$work/phone/c/tree/d$d"
  for f in $(seq -w 0 99); do printf 'file %s %s\n' "$d" "$f" >"$work/phone/c/tree/d$d/f$f.txt"; done
done

"$tool" mount --virtual "$mnt"
# The listing first, while the mount knows nothing of /c.
before=$(control commands)
listing=$(seconds ls -lR "$mnt/c/tree")
after=$(control commands)
again=$(seconds ls -lR "$mnt/c/tree")
after_again=$(control commands)
calls=$(getfattr --only-values -n user.corvane.calls "$mnt" 2>/dev/null)
pass_us=$(echo "$calls" | tr ' ' '\n' | sed -n 's/^listing_us=//p')
entries=$(ls -R "$mnt/c/tree" | grep -c '^f.*\.txt$')

write=$(seconds cp "$work/file" "$mnt/c/mounted.bin")
read=$(seconds cp "$mnt/c/mounted.bin" "$work/read")
cmp "$work/file" "$work/read"

# 4 KiB reads at 200 random offsets (a fixed seed) through one descriptor.
random_reads=200
random_time=$(seconds perl -e '
  srand(1);
  open(my $f, "<", $ARGV[0]) or die "open: $!";
  my $pages = int((-s $f) / 4096);
  for (1 .. $ARGV[1]) {
    sysseek($f, int(rand($pages)) * 4096, 0) or die "seek: $!";
    sysread($f, my $block, 4096) == 4096 or die "read: $!";
  }' "$mnt/c/mounted.bin" "$random_reads")
# (The small file in another folder: the kernel holds the renamed file's
# folder for the rename's length.)
printf 'small file\n' >"$mnt/a/small.txt"
mv "$mnt/c/mounted.bin" "$mnt/c/renamed.bin" &
rename_job=$!
for _ in $(seq 400); do [ -s "$work/phone/c/renamed.bin" ] && break; sleep 0.01; done
small_wait=$(seconds cat "$mnt/a/small.txt")
wait "$rename_job"

echo "corvane mount benchmark ($mib MiB file, $entries-file tree, real time)"
echo "  tool start (corvane status):        ${start_cost} s"
echo "  corvane put:                        ${put} s ($(minus "$put" "$start_cost") s after start)"
echo "  cp into the mount:                  ${write} s"
echo "  write ratio (put / mount):          $(ratio "$(minus "$put" "$start_cost")" "$write")  (goal >= 0.95)"
echo "  corvane get:                        ${get} s ($(minus "$get" "$start_cost") s after start)"
echo "  cp out of the mount:                ${read} s"
echo "  read ratio (get / mount):           $(ratio "$(minus "$get" "$start_cost")" "$read")  (goal >= 0.95)"
echo "  ls -lR, first:                      ${listing} s, $((after - before)) phone commands"
echo "  ls -lR, second:                     ${again} s, $((after_again - after)) phone commands"
echo "  search pass (File_CountEx+File_List): $(awk -v u="$pass_us" 'BEGIN { printf "%.3f", u / 1e6 }') s"
echo "  ls -lR time / search pass:          $(ratio "$listing" "$(awk -v u="$pass_us" 'BEGIN { print u / 1e6 }')")"
echo "  4 KiB reads at random offsets:      $(awk -v n="$random_reads" -v t="$random_time" 'BEGIN { printf "%.0f", n / t }') per second  (goal >= 100)"
echo "  small read during a rename:         ${small_wait} s  (goal < 1)"
echo "  mount's library calls (listings):   $calls"
