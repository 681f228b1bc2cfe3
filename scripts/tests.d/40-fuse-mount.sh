#!/usr/bin/env bash
# corvane mount against libcorvane-virtual, through a real FUSE mount: copies in
# and out, listings, rsync round trips, changes, errors, free space, the phone
# unplugged during a copy and plugged in again, unmounting while busy, Ctrl-C in
# the foreground; files removed while open, a create cut by an unplug, bytes
# waiting to be put back holding the unmount, ENOSPC before writing, reads
# beside a long rename, listings that expire; then pjdfstest and fsx
# (tests/mount/fs_suites.sh). Skipped (with a message) where FUSE is not
# available.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ ! -c /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "SKIPPED: corvane mount tests need /dev/fuse and fusermount3 (package fuse3); this machine lacks them"
  exit 0
fi

source scripts/test-builds.sh
build_tree release corvane_cli corvane-virtual corvane_mount_tests
builds_done
./build-linux/cli/tests/corvane_mount_tests --gtest_brief=1

tool=$PWD/build-linux/cli/corvane
work=$(mktemp -d)
mnt=$work/mnt
phone=$work/phone
data=$work/data
mkdir -p "$mnt" "$data"
export CORVANE_VIRTUAL_PHONE=$phone CORVANE_VIRTUAL_CONTROL=$work/control XDG_STATE_HOME=$work/state
# The watcher's pauses of seconds (finding the phone again after a replug) pass
# ten times as fast.
export CORVANE_VIRTUAL_SPEED=10
touch "$CORVANE_VIRTUAL_CONTROL"

cleanup() {
  for m in "$mnt" "$work/ro" "$work/expiring"; do
    mountpoint -q "$m" 2>/dev/null && fusermount3 -u -z "$m" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # check NAME COMMAND...: one named check
  local name=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
    sed 's/^/    /' "$work/out" | head -20
  fi
}
fails_with() {  # fails_with TEXT COMMAND...: the command fails and says TEXT
  local text=$1
  shift
  if "$@" 2>"$work/err"; then echo "succeeded"; return 1; fi
  grep -q -- "$text" "$work/err" || { cat "$work/err"; return 1; }
}
source tests/mount/virtual_control.sh  # wait_until, control
calls() { getfattr --only-values -n user.corvane.calls "$mnt"; }
searches() { calls | tr ' ' '\n' | sed -n 's/^search=//p'; }
same_bytes() { cmp "$1" "$2"; }

"$tool" mount --virtual -o "log=$work/mount.log" "$mnt"
check "mount is ready when the tool returns" mountpoint -q "$mnt"
check "volumes are the top folders" test "$(ls "$mnt" | tr '\n' ' ')" = "a c "

# --- copies both ways
for size in 0 1 1023 1024 1025 1048576; do
  head -c "$size" /dev/urandom >"$data/f$size"
  check "cp in $size bytes" cp "$data/f$size" "$mnt/c/f$size"
  check "cp out $size bytes" cp "$mnt/c/f$size" "$data/back$size"
  check "$size bytes come back the same" same_bytes "$data/f$size" "$data/back$size"
  check "$size bytes on the phone" same_bytes "$data/f$size" "$phone/c/f$size"
done
random_reads() {
  local offset count
  for _ in $(seq 40); do
    offset=$(( (RANDOM * 32768 + RANDOM) % 1048576 ))
    count=$(( RANDOM % 9000 + 1 ))
    # Each dd opens the file anew, and an open drops the kernel's cached pages:
    # every read reaches the mount.
    cmp <(dd if="$data/f1048576" iflag=skip_bytes,count_bytes skip="$offset" count="$count" bs=64K status=none) \
        <(dd if="$mnt/c/f1048576" iflag=skip_bytes,count_bytes skip="$offset" count="$count" bs=4K status=none) ||
      { echo "differs at $offset+$count"; return 1; }
  done
}
check "reads at random offsets match the source" random_reads
# The phone's own count of the commands it received.
phone_commands() {
  control commands
  tail -1 "$CORVANE_VIRTUAL_CONTROL.log" | sed -n 's/.*: ok //p'
}
# A read elsewhere fetches what it asks, not 64 KiB ahead: 20 reads of 4 KiB
# (each dd opens the file anew) cost well under 20 x 64 transfers of 1 KiB.
random_reads_fetch_no_more() {
  local before after
  before=$(phone_commands)
  for i in $(seq 20); do
    dd if="$mnt/c/f1048576" of=/dev/null bs=4K count=1 skip=$(( (i * 37) % 250 + 1 )) status=none || return 1
  done
  after=$(phone_commands)
  echo "$((after - before)) commands"
  test $((after - before)) -lt $((20 * RANDOM_READ_COMMANDS_MOST))
}
RANDOM_READ_COMMANDS_MOST=32
check "random reads fetch no read-ahead" random_reads_fetch_no_more
overwrite_middle() {
  printf 'XYZ' | dd of="$mnt/c/f1025" bs=1 seek=1000 conv=notrunc status=none
  printf 'XYZ' | dd of="$data/f1025" bs=1 seek=1000 conv=notrunc status=none
  cmp "$data/f1025" "$mnt/c/f1025" && cmp "$data/f1025" "$phone/c/f1025"
}
check "a write in the middle changes only those bytes" overwrite_middle
write_past_end() {
  printf 'E' | dd of="$mnt/c/f1" bs=1 seek=5000 conv=notrunc status=none
  test "$(stat -c %s "$mnt/c/f1")" = 5001 && test "$(stat -c %s "$phone/c/f1")" = 5001 &&
    cmp <(head -c 1 "$data/f1"; head -c 4999 /dev/zero; printf E) "$phone/c/f1"
}
check "a write past the end fills the gap with zeros" write_past_end
shrink() {
  truncate -s 700 "$mnt/c/f1023" && cmp <(head -c 700 "$data/f1023") "$phone/c/f1023" &&
    truncate -s 0 "$mnt/c/f1024" && test ! -s "$phone/c/f1024"
}
check "truncate cuts a file" shrink

# --- listings: the phone's folder itself is the oracle
tree_of() { (cd "$1" && find . -mindepth 1 -printf '%P %y %s\n' | sed 's/ d [0-9]*$/ d/' | sort); }
check "ls -lR lists every entry" ls -lR "$mnt"
check "find sees the phone's whole tree, sizes included" cmp <(tree_of "$mnt/a") <(tree_of "$phone/a")
check "stat gives size and type" test "$(stat -c '%s %F' "$mnt/c/f1048576")" = "1048576 regular file"
second_listing_free() {
  local before
  ls -lR "$mnt/a" >/dev/null
  before=$(searches)
  # The kernel keeps no folder's entries: each listing reaches the mount.
  ls -lR "$mnt/a" >/dev/null && find "$mnt/a" >/dev/null
  test "$(searches)" = "$before"
}
check "a folder listed once is answered without the phone" second_listing_free

# --- rsync round trip of a generated tree
mkdir -p "$data/tree/music/old" "$data/tree/pics" "$data/tree/empty"
for i in 1 2 3 4 5; do
  head -c $((i * 1500)) /dev/urandom >"$data/tree/music/t$i.mp3"
  head -c $((i * 333)) /dev/urandom >"$data/tree/music/old/o$i.mid"
  head -c $((i * 4097)) /dev/urandom >"$data/tree/pics/p$i.jpg"
done
check "rsync -a to the phone" rsync -a "$data/tree/" "$mnt/c/tree/"
check "rsync -a from the phone" rsync -a "$mnt/c/tree/" "$data/tree-back/"
check "the tree comes back the same" diff -r "$data/tree" "$data/tree-back"
check "the phone holds the tree" diff -r "$data/tree" "$phone/c/tree"

# --- changes
check "mkdir" mkdir "$mnt/c/new"
check "mkdir made it on the phone" test -d "$phone/c/new"
check "mkdir of an existing folder: EEXIST" fails_with "File exists" mkdir "$mnt/c/new"
check "rmdir" rmdir "$mnt/c/new"
check "rmdir removed it on the phone" test ! -e "$phone/c/new"
check "rmdir of a folder with files: ENOTEMPTY" fails_with "not empty" rmdir "$mnt/c/tree/pics"
check "rm" rm "$mnt/c/tree/pics/p1.jpg"
check "rm removed it on the phone" test ! -e "$phone/c/tree/pics/p1.jpg"
check "rm of a missing file: ENOENT" fails_with "No such file" rm "$mnt/c/tree/pics/p1.jpg"
check "mv of a file" mv "$mnt/c/tree/pics/p2.jpg" "$mnt/c/tree/music/p2.jpg"
check "mv keeps the bytes" same_bytes "$data/tree/pics/p2.jpg" "$phone/c/tree/music/p2.jpg"
check "mv leaves no old name" test ! -e "$mnt/c/tree/pics/p2.jpg" -a ! -e "$phone/c/tree/pics/p2.jpg"
check "mv over an existing file" mv "$mnt/c/tree/music/t1.mp3" "$mnt/c/tree/music/t2.mp3"
check "mv over: the moved bytes win" same_bytes "$data/tree/music/t1.mp3" "$phone/c/tree/music/t2.mp3"
check "mv of a folder with files (mv copies it)" mv "$mnt/c/tree/music" "$mnt/c/tree/sounds"
check "the moved folder holds the same" diff -r "$data/tree/music/old" "$mnt/c/tree/sounds/old"
check "mv of an empty folder" mv "$mnt/c/tree/empty" "$mnt/c/tree/vacant"
check "the empty folder moved on the phone" test -d "$phone/c/tree/vacant" -a ! -e "$phone/c/tree/empty"
long=$(printf 'n%.0s' $(seq 255))
check "a path the phone cannot carry: ENAMETOOLONG" fails_with "too long" touch "$mnt/c/tree/$long"
read_only() {
  (umask 0222 && echo locked >"$mnt/c/locked")
  test "$(stat -c %A "$mnt/c/locked")" = "-r--r--r--" &&
    getfattr --only-values -n user.corvane.attributes "$mnt/c/locked" | grep -q "read-only" &&
    fails_with "Permission denied" sh -c "echo more >>'$mnt/c/locked'"
}
check "a read-only file: no write bits, EACCES on writing" read_only


# --- a file removed while open: FUSE hands no path for it; its descriptor is
# answered from the handle (no links, its size), writes and cuts through it
# fail with EIO, and the mount lives on. Any other fault of the mount's own
# would be one line in its log.
removed_while_open() {  # removed_while_open MOUNT PHONE_FOLDER
  perl -e '
    use Errno qw(EIO ESTALE);
    open(my $f, "+>", $ARGV[0]) or die "open: $!";
    syswrite($f, "Hello") == 5 or die "write: $!";
    unlink($ARGV[0]) or die "unlink: $!";
    my @st = stat($f);
    die "fstat: $!" if !@st && $! != ESTALE;
    die "fstat: $st[3] links" if @st && $st[3] != 0;
    !truncate($f, 2) && $! == EIO or die "ftruncate: $!";
    # The kernel asks the size through the descriptor (FUSE hands no path).
    sysseek($f, 0, 2) == 5 or die "seek to the end: $!";
    # The kernel may still hold the bytes it wrote; otherwise EIO.
    sysseek($f, 0, 0);
    my $got = sysread($f, my $b, 5, 0);
    defined($got) ? $b eq "Hello" : $! == EIO or die "read: $! ($b)";
  ' "$1/c/removed" || return 1
  ls "$1/c" >/dev/null && test ! -e "$2/c/removed"
}
check "a file removed while open: its descriptor answers, the mount lives" removed_while_open "$mnt" "$phone"
no_faults_logged() { test ! -s "$work/mount.log" || { cat "$work/mount.log"; return 1; }; }
check "the mount logged no fault of its own" no_faults_logged

# --- a file made with no write permission and open for writing can be cut
# through its descriptor (cp of a read-only file that ends in a hole does).
cut_read_only_through_descriptor() {
  perl -e '
    use Fcntl;
    sysopen(my $f, $ARGV[0], O_CREAT | O_RDWR, 0444) or die "open: $!";
    syswrite($f, "abc") == 3 or die "write: $!";
    truncate($f, 5000) or die "ftruncate: $!";
  ' "$mnt/c/ro-made" || return 1
  test "$(stat -c %s "$phone/c/ro-made")" = 5000 && test "$(stat -c %A "$mnt/c/ro-made")" = "-r--r--r--"
}
check "ftruncate through a descriptor open for writing on a 0444 file" cut_read_only_through_descriptor

# --- a write that cannot fit fails at once and leaves the file as it was
no_room_at_once() {
  printf 'abc' >"$mnt/a/small" || return 1
  local writes_before
  writes_before=$(calls | tr ' ' '\n' | sed -n 's/^write=//p')
  fails_with "No space left" truncate -s 100M "$mnt/a/small" || return 1
  fails_with "No space left" dd if=/dev/zero of="$mnt/a/small" bs=1M count=1 seek=50 conv=notrunc status=none || return 1
  test "$(calls | tr ' ' '\n' | sed -n 's/^write=//p')" = "$writes_before" || { echo "bytes were written"; return 1; }
  cmp <(printf abc) "$phone/a/small" && cmp <(printf abc) "$mnt/a/small"
}
check "a write past the free space: ENOSPC at once, the file as it was" no_room_at_once
rm -f "$mnt/a/small"

# --- free space
free_space() {
  local shown expected
  shown=$(df -B1 --output=avail "$mnt/c" | tail -1 | tr -d ' ')
  expected=$(( 268435456 - $(find "$phone/c" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }') ))
  test "$shown" -le "$expected" && test "$shown" -gt $(( expected - 1024 ))
}
check "df shows the volume's free space" free_space
check "df of the mount names it" sh -c "df '$mnt' | grep -q '^corvane'"
head -c 9000000 /dev/urandom >"$data/nine"
check "a 9 MB file fits on /a" cp "$data/nine" "$mnt/a/nine"
check "a second does not: ENOSPC" fails_with "No space left" cp "$data/nine" "$mnt/a/nine2"
check "mv without room for the copy: ENOSPC" fails_with "No space left" mv "$mnt/a/nine" "$mnt/a/moved"
check "... and the file stays whole" same_bytes "$data/nine" "$mnt/a/nine"
rm -f "$mnt/a/nine" "$mnt/a/nine2"

# --- the phone unplugged during a copy, then plugged in again
head -c 3000000 /dev/urandom >"$data/long"
# Runs a command (slowed down) in the background and unplugs the phone once
# the check $1 (a command) holds: the command must fail, not hang.
unplug_once() {
  local started=$1 status=0
  shift
  control latency 20
  timeout 60 "$@" &
  local job=$!
  wait_until "$started"
  control unplug
  wait "$job" || status=$?
  control latency 0
  test "$status" -ne 0 || { echo "$1 went through"; return 1; }
  test "$status" -ne 124 || { echo "$1 hung"; return 1; }
}
# ... once the file $1 has bytes on the phone.
unplug_during() {
  local appears=$1
  shift
  has_bytes() { test -s "$appears"; }
  unplug_once has_bytes "$@"
}
unplug_during_copy() { unplug_during "$phone/c/long" cp "$data/long" "$mnt/c/long"; }
exec 4<"$mnt/c/f1025"  # a file held open across the unplugging
check "unplugged during a copy: the copy fails (EIO), no hang" unplug_during_copy
check "the root is still listed" test "$(ls "$mnt" | tr '\n' ' ')" = "a c "
check "a volume while unplugged: EIO" fails_with "Input/output error" timeout 20 ls "$mnt/c"
control plug
check "plugged in again: the mount serves it" wait_until ls "$mnt/c"
held_open() { cat <&4 >"$data/held" && exec 4<&- && cmp "$data/f1025" "$data/held"; }
check "a file held open across the replug reads whole" held_open
check "a copy after the replug" cp "$data/long" "$mnt/c/long"
check "... comes back whole" same_bytes "$data/long" "$mnt/c/long"
unplug_during_rename() {
  unplug_during "$phone/c/renamed" mv "$mnt/c/long" "$mnt/c/renamed" || return 1
  control plug
  wait_until ls "$mnt/c"
  same_bytes "$data/long" "$mnt/c/long" || return 1
  # The partial copy is removed once the phone is back.
  wait_until test ! -e "$phone/c/renamed" && test ! -e "$mnt/c/renamed"
}
check "unplugged during a rename: the file stays whole, the partial copy goes" unplug_during_rename
# A rename over a file: the replaced file's bytes on the phone give way to the
# copy's, and it comes back as it was once the phone is back.
replacing_under_way() { test -s "$phone/c/kept" && ! cmp -s "$data/f1025" "$phone/c/kept"; }
unplug_during_replacing_rename() {
  cp "$data/f1025" "$mnt/c/kept" || return 1
  unplug_once replacing_under_way mv "$mnt/c/long" "$mnt/c/kept" || return 1
  control plug
  wait_until ls "$mnt/c"
  same_bytes "$data/long" "$mnt/c/long" || return 1
  wait_until same_bytes "$data/f1025" "$phone/c/kept" && same_bytes "$data/f1025" "$mnt/c/kept"
}
check "unplugged during a rename over a file: both files stay as they were" unplug_during_replacing_rename

# A create the phone carried out, its reply lost to the unplugging: the phone
# holds the file open though the library counts none. Once the phone is back
# the mount closes it, and serves again without a remount.
create_cut_by_unplug() {
  ls "$mnt/c" >/dev/null || return 1
  control latency 3000
  timeout 60 touch "$mnt/c/born" &
  local job=$!
  wait_until test -e "$phone/c/born"
  control unplug
  wait "$job" && { echo "the create went through"; return 1; }
  control latency 0
  control plug
  wait_until ls "$mnt/c" || return 1
  wait_until sh -c "echo after > '$mnt/c/after-replug'" || { echo "creates fail after the replug"; return 1; }
  test "$(cat "$phone/c/after-replug")" = after
}
check "a create cut by an unplug: creates work once the phone is back" create_cut_by_unplug

# Bytes only the mount holds (a rename over a file cut by an unplug) hold the
# unmount back, naming the file; --force unmounts with a warning, and the next
# mount puts them back from the local disk.
replacing_kept2() { test -s "$phone/c/kept2" && ! cmp -s "$data/f1025" "$phone/c/kept2"; }
pending_bytes_hold_the_unmount() {
  cp "$data/f1025" "$mnt/c/kept2" || return 1
  unplug_once replacing_kept2 mv "$mnt/c/long" "$mnt/c/kept2" || return 1
  fails_with "/c/kept2" "$tool" umount "$mnt" || return 1
  mountpoint -q "$mnt" || { echo "unmounted anyway"; return 1; }
  ls "$XDG_STATE_HOME"/corvane/put-back/*.kept >/dev/null || { echo "nothing kept on the local disk"; return 1; }
  "$tool" umount --force "$mnt" 2>"$work/warning" || return 1
  grep -q "warning.*/c/kept2" "$work/warning" || { cat "$work/warning"; return 1; }
  # A new mount (a new phone process: plugged in) puts the bytes back.
  "$tool" mount --virtual -o "log=$work/mount.log" "$mnt" || return 1
  ls "$mnt/c" >/dev/null || return 1
  same_bytes "$data/f1025" "$phone/c/kept2" && same_bytes "$data/long" "$mnt/c/long" &&
    ! ls "$XDG_STATE_HOME"/corvane/put-back/*.kept >/dev/null 2>&1
}
check "bytes waiting to be put back: umount refuses, --force warns, the next mount puts them back" \
  pending_bytes_hold_the_unmount

# A small read in another file goes between the blocks of a long rename: it is
# done while the rename still runs. (In another folder: the kernel itself
# holds the renamed file's folder for the rename's length.)
read_during_long_rename() {
  printf 'small\n' >"$mnt/a/small" || return 1
  control latency 2
  mv "$mnt/c/long" "$mnt/c/long-moved" &
  local job=$!
  wait_until test -s "$phone/c/long-moved" || return 1
  cat "$mnt/a/small" >"$data/during" && ls "$mnt/a" >/dev/null || return 1
  kill -0 "$job" 2>/dev/null || { echo "the read waited for the whole rename"; wait "$job"; return 1; }
  wait "$job" || return 1
  control latency 0
  test "$(cat "$data/during")" = small && rm "$mnt/a/small" && same_bytes "$data/long" "$mnt/c/long-moved" && mv "$mnt/c/long-moved" "$mnt/c/long"
}
check "a small read during a long rename does not wait for all of it" read_during_long_rename

# --- unmounting
busy_unmount() {
  exec 3<"$mnt/c/f1025"
  fails_with "not unmounted" "$tool" umount "$mnt" || return 1
  mountpoint -q "$mnt" && cmp "$data/f1025" "$mnt/c/f1025" || return 1
  exec 3<&-
  "$tool" umount "$mnt" && ! mountpoint -q "$mnt"
}
check "umount while busy is refused and the mount keeps serving; then it goes" busy_unmount
read_only_mount() {
  mkdir -p "$work/ro"
  "$tool" mount --virtual -o ro "$work/ro" || return 1
  fails_with "Read-only file system" touch "$work/ro/c/nope" || return 1
  "$tool" umount "$work/ro"
}
check "-o ro: EROFS" read_only_mount

listing_expires() {
  mkdir -p "$work/expiring"
  "$tool" mount --virtual -o listing_timeout=0.3,attr_timeout=0,entry_timeout=0 "$work/expiring" || return 1
  local first
  ls "$work/expiring/a" >/dev/null || return 1
  first=$(getfattr --only-values -n user.corvane.calls "$work/expiring" | tr ' ' '\n' | sed -n 's/^search=//p')
  searched_again() {
    ls "$work/expiring/a" >/dev/null &&
      test "$(getfattr --only-values -n user.corvane.calls "$work/expiring" | tr ' ' '\n' | sed -n 's/^search=//p')" -gt "$first"
  }
  wait_until searched_again || { echo "the listing was never searched again"; return 1; }
  "$tool" umount "$work/expiring"
}
check "-o listing_timeout: a listing older than it is searched again" listing_expires
# With attr_timeout=0 the kernel asks every size through the descriptor, and
# FUSE hands no path for a file removed while open: answered from the handle.
removed_while_open_no_kernel_cache() {
  "$tool" mount --virtual -o "attr_timeout=0,entry_timeout=0,log=$work/mount.log" "$work/expiring" || return 1
  removed_while_open "$work/expiring" "$phone" || { "$tool" umount "$work/expiring"; return 1; }
  "$tool" umount "$work/expiring"
}
check "a file removed while open, no kernel cache: its size from the handle" removed_while_open_no_kernel_cache
check "the mount logged no fault of its own (after that)" no_faults_logged
foreground_interrupt() {
  "$tool" mount --virtual -f "$mnt" 2>"$work/fg" &
  local server=$!
  wait_until mountpoint -q "$mnt" || return 1
  ls "$mnt/a" >/dev/null || return 1
  kill -INT "$server"
  wait "$server" && ! mountpoint -q "$mnt"
}
check "Ctrl-C in the foreground unmounts" foreground_interrupt

echo "fuse mount: $passed passed, $failed failed"
test "$failed" -eq 0

# pjdfstest and fsx on the mount (their own script: SKIPPED where the suites
# are not beside the project).
bash tests/mount/fs_suites.sh build-linux
