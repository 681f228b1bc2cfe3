#!/usr/bin/env bash
# The Windows DLLs of the architectures named on the command line (i686 and
# x86_64 when none is; the stages 60-windows-wine-i686 and
# 65-windows-wine-x86_64 run one each, so that one architecture's run goes on
# beside the other's build): cross-built with mingw-w64; their export tables
# (the 25 names at the ordinals of api/Corvane.def, nothing else) and imports
# (system DLLs only) checked with objdump; then smoke tests under Wine in a
# fresh prefix of the run's own: both DLLs loaded and checked right after
# loading, their version resources read back (the project's version), the
# virtual DLL driven through connect, mode switch and back, and Corvane.dll run
# one watcher cycle on a machine staged in Wine's registry; corvane.exe against
# CorvaneVirtual.dll (status, ls --json, a put/get round trip, a seem read),
# the tool's SHA-256 (BCrypt) against known digests, and the zip of each
# architecture; the contacts and messages exported through the virtual phone's
# modem side on a COM port (a null-modem pair of pseudo-terminals), compared
# with the Linux tool's exports; then, with x86_64, a part of the tool's model
# test (cli/tests/model) through corvane.exe: its Windows regression cases and
# a short fixed-seed run of random steps with Windows names and the faults
# Wine carries.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
arches=("$@")
[ "${#arches[@]}" -gt 0 ] || arches=(i686 x86_64)
has_arch() { [[ " ${arches[*]} " == *" $1 "* ]]; }
version=$(bash scripts/project-version.sh)
system_dlls="kernel32.dll msvcrt.dll advapi32.dll setupapi.dll shlwapi.dll user32.dll"

source scripts/test-builds.sh
# Where the stage's time goes: the builds, the prefix, each architecture's runs.
phase_start=$SECONDS
phase() { echo "--- time: $1 took $((SECONDS - phase_start)) s"; phase_start=$SECONDS; }
for arch in "${arches[@]}"; do build_tree "windows-$arch"; done
# The Linux tool, whose exports the Windows tool's are compared with.
build_tree release corvane_cli corvane-virtual
builds_done
phase "building ${arches[*]} and the Linux tool"

# --- export tables and imports ----------------------------------------------

# "name ordinal" for every export of api/Corvane.def, sorted.
expected_exports() { sed -n 's/^\([A-Za-z0-9_]*\) @\([0-9]*\)$/\1 \2/p' api/Corvane.def | sort; }

# "name ordinal" for every named export of a DLL. objdump's name table indexes
# are zero-based: the ordinal is the index plus the ordinal base.
actual_exports() {
  "$1" -p "$2" | awk '
    /^Ordinal Base/ { base = $3 }
    /\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
    table && /^\t\[/ { gsub(/[][]/, ""); print $2, $1 + base; next }
    table { table = 0 }' | sort
}

check_dll() {
  local objdump=$1 dll=$2
  [ "$(expected_exports | wc -l)" -eq 25 ] || { echo "api/Corvane.def does not list 25 exports"; return 1; }
  if ! diff <(expected_exports) <(actual_exports "$objdump" "$dll"); then
    echo "$dll: the export table differs from api/Corvane.def (< expected, > exported)"
    return 1
  fi
  # Nothing exported by ordinal alone: the address table has the 25 entries only.
  local entries
  entries=$("$objdump" -p "$dll" | awk '/^Number in:/ { n = 1; next } n && /Export Address Table/ { print $NF; n = 0 }')
  [ "$((16#${entries:-0}))" = 25 ] || { echo "$dll: $entries entries in the export address table"; return 1; }
  local imported
  for imported in $("$objdump" -p "$dll" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z'); do
    case " $system_dlls " in
      *" $imported "*) ;;
      *) echo "$dll imports $imported, which is not a system DLL"; return 1 ;;
    esac
  done
  echo "$dll: 25 exports at their ordinals; imports $("$objdump" -p "$dll" | sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')"
}

for arch in "${arches[@]}"; do
  for dll in Corvane.dll CorvaneVirtual.dll; do
    check_dll "$arch-w64-mingw32-objdump" "build-windows-$arch/$dll"
  done
done

# --- Wine --------------------------------------------------------------------

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvane-wine.XXXXXX")
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pty_pid=
pair_pid=
cleanup() {
  # The server goes first: it must not see the terminal vanish under a port.
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$pty_pid" ] || kill "$pty_pid" 2>/dev/null || true
  [ -z "$pair_pid" ] || kill "$pair_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# One server for the whole stage: Wine rebuilds the serial device map whenever
# its server starts, and Debian's wrapper would end the server between programs.
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver64 -p
wineboot -i >/dev/null 2>&1
phase "a fresh Wine prefix"

# The staged machine: registry keys, and the dosdevices links that make the
# staged paths openable. COM4 leads to a pseudo-terminal held by pty_host.
wine regedit /S "$(winepath -w tests/windows/staged_machine.reg)" >/dev/null 2>&1
cc -O2 -o "$tmp/pty_host" tests/windows/pty_host.c
"$tmp/pty_host" "$tmp/com4.bytes" >"$tmp/pty.name" &
pty_pid=$!
for _ in $(seq 50); do [ -s "$tmp/pty.name" ] && break; sleep 0.1; done
dosdevices=$WINEPREFIX/dosdevices
ln -sfn "$(cat "$tmp/pty.name")" "$dosdevices/com4"
ln -sfn /dev/null "$dosdevices/usb#vid_22b8&pid_4902#0001#{4e1e1e15-52d7-11d4-852d-00105aa6f80b}"
for disk in "disk&ven_motorola&prod_phone_card&rev_0001#0001" "disk&ven_generic&prod_flash_disk&rev_0100#0002"; do
  : >"$tmp/$disk.image"
  ln -sfn "$tmp/$disk.image" "$dosdevices/usbstor#$disk#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"
done

run() { (cd "$root/build-windows-$1" && shift && wine "$@"); }

# A capture a DLL wrote (CORVANE_CAPTURE): a pcapng section, read back by
# tshark with the dissector as a USB capture holding at least `$2` packets
# that match the filter `$3`.
check_capture() {
  local file=$1 least=$2 filter=$3 count
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 0a0d0d0a ] || { echo "$file: no pcapng section"; return 1; }
  count=$(tshark -n -X lua_script:"$root/packaging/wireshark/corvane-p2k.lua" -r "$file" -Y "$filter" \
    2>"$tmp/tshark.errors" | wc -l)
  # tshark's warning about running as root is no error; anything else is shown.
  grep -v '^Running as user' "$tmp/tshark.errors" >&2 || true
  [ "$count" -ge "$least" ] || { echo "$file: $count packets match $filter, fewer than $least"; return 1; }
  echo "${file##*/}: $count packets match $filter"
}

# Runs a program of the build with CORVANE_CAPTURE naming `$2` (a Linux path).
run_capturing() {
  local arch=$1 file=$2
  shift 2
  (CORVANE_CAPTURE=$(winepath -w "$file") && export CORVANE_CAPTURE && run "$arch" "$@")
}

# --- corvane.exe against CorvaneVirtual.dll ----------------------------------

# The tool's output without the console's carriage returns.
tool() { run "$arch" ./corvane.exe "$@" | tr -d '\r'; }

check_tool() {
  local arch=$1 phone=$tmp/phone-$1 status
  run "$arch" ./version_check.exe corvane.exe "$version" corvane.exe
  [ "$(tool --version)" = "corvane $version" ] || { echo "corvane.exe --version: $(tool --version)"; return 1; }
  # Each run is a process of its own: the virtual phone keeps its files and
  # seems in this folder between them.
  CORVANE_VIRTUAL_PHONE=$(winepath -w "$phone")
  export CORVANE_VIRTUAL_PHONE
  tool status | tee "$tmp/status"
  grep -q "^connected: yes$" "$tmp/status"
  grep -q "^library: .*CorvaneVirtual.dll$" "$tmp/status"

  tool ls --json /a/mobile/picture/ >"$tmp/ls.json"
  python3 - "$tmp/ls.json" <<'CODE'
import json, sys
listing = json.load(open(sys.argv[1]))
names = {entry["name"]: entry for entry in listing["entries"]}
assert names["/a/mobile/picture/sunset.jpg"]["size"] > 0, names
print("ls --json:", len(names), "entries under", listing["pattern"])
CODE

  head -c 70000 /dev/urandom >"$tmp/upload-$arch.bin"
  tool put "$(winepath -w "$tmp/upload-$arch.bin")" /a/mobile/round-trip.bin
  tool get /a/mobile/round-trip.bin "$(winepath -w "$tmp/download-$arch.bin")"
  cmp "$tmp/upload-$arch.bin" "$tmp/download-$arch.bin"
  echo "put/get: 70000 bytes came back byte for byte"

  # A field by name from the seem map in seem-maps\ beside corvane.exe, set
  # through the safe seem write and shown again.
  tool seem set phone.greeting=Wine --yes >/dev/null
  [ "$(tool seem show phone.greeting)" = $'0144_0001: 32 bytes\n  phone.greeting = "Wine"  # The text shown when the phone starts' ] \
    || { echo "corvane.exe seem show:"; tool seem show phone.greeting; return 1; }
  echo "seem set/show: a field by name from the map beside corvane.exe"

  # The tool's get captured by CorvaneVirtual.dll, then replayed: corvane.exe
  # runs itself again on the capture and gets the same bytes, replacing a file
  # that was there; another file's get diverges from it.
  local capture=$tmp/get-$arch.pcapng
  run_capturing "$arch" "$capture" ./corvane.exe get /a/mobile/round-trip.bin "$(winepath -w "$tmp/captured-$arch.bin")" >/dev/null
  check_capture "$capture" 69 'p2k.kind == "command" && p2k.fs.sub == 1'
  printf 'an older file\n' >"$tmp/replayed-$arch.bin"
  tool replay "$(winepath -w "$capture")" get /a/mobile/round-trip.bin "$(winepath -w "$tmp/replayed-$arch.bin")" \
    2>"$tmp/replay" || { echo "corvane.exe replay:"; cat "$tmp/replay"; return 1; }
  cmp "$tmp/upload-$arch.bin" "$tmp/replayed-$arch.bin"
  status=0
  tool replay "$(winepath -w "$capture")" get /a/mobile/picture/sunset.jpg "$(winepath -w "$tmp/other-$arch.bin")" \
    >/dev/null 2>"$tmp/replay" || status=$?
  [ "$status" -eq 1 ] && grep -q "diverged at " "$tmp/replay" || { echo "replay of another file (exit $status):"; cat "$tmp/replay"; return 1; }
  echo "replay: the captured get gave the same 70000 bytes; another file's get diverged"
  # A capture file that cannot be made is told once; the tool works on.
  (CORVANE_CAPTURE='C:\no such folder\x.pcapng' && export CORVANE_CAPTURE && tool ls /a/mobile/picture/) \
    >"$tmp/ls" 2>"$tmp/bad-capture"
  grep -q sunset.jpg "$tmp/ls"
  [ "$(grep -c "^corvane: not capturing: cannot open C:.no such folder.x.pcapng for writing" "$tmp/bad-capture")" = 1 ] ||
    { echo "a capture file that cannot be opened:"; cat "$tmp/bad-capture"; return 1; }
  echo "capture: a file that cannot be made is told once and the tool works on"

  tool seem read 0032_0001 --json >"$tmp/seem.json"
  python3 - "$tmp/seem.json" <<'CODE'
import json, sys
seem = json.load(open(sys.argv[1]))
assert seem["seem"] == 0x32 and seem["record"] == 1 and seem["length"] > 0, seem
assert len(seem["data"]) == 2 * seem["length"], seem
print("seem read: 0032_0001,", seem["length"], "bytes")
CODE

  # Backups with the Windows forms of the backup folder's reads and creates:
  # a lost file comes back; a saved file that is not a regular file is refused.
  local backup=$tmp/backup-$arch
  # (--no-contacts: the COM port pair for the phone's modem side is made later)
  tool backup "$(winepath -w "$backup")" --volumes a --no-contacts | tail -1
  tool rm /a/mobile/round-trip.bin
  tool restore "$(winepath -w "$backup")" | tail -1
  tool get /a/mobile/round-trip.bin "$(winepath -w "$tmp/restored-$arch.bin")"
  cmp "$tmp/upload-$arch.bin" "$tmp/restored-$arch.bin"
  tool rm /a/mobile/round-trip.bin
  rm "$backup/a/mobile/round-trip.bin" && mkdir "$backup/a/mobile/round-trip.bin"
  status=0
  tool restore "$(winepath -w "$backup")" >"$tmp/restore" 2>&1 || status=$?
  [ "$status" -eq 1 ] && grep -q "round-trip.bin is not a regular file" "$tmp/restore" ||
    { echo "restore from a folder in place of a saved file (exit $status):"; cat "$tmp/restore"; return 1; }
  echo "backup and restore: a lost file came back byte for byte; a folder in place of a saved file is refused"

  # The shell reads its lines from the console's input (here a pipe).
  printf 'cd /a/mobile/picture\nls\n' | tool shell >"$tmp/shell"
  grep -q "^/a/mobile/picture/sunset.jpg$" "$tmp/shell" || { echo "the shell on Windows:"; cat "$tmp/shell"; return 1; }
  echo "shell: cd and ls from its input"

  # The Linux-only commands say so and end as a wrong usage would.
  local command
  for command in doctor "mount C:\\phone"; do
    status=0
    # shellcheck disable=SC2086 # the command's words
    tool $command >"$tmp/linux-only" 2>&1 || status=$?
    [ "$status" -eq 2 ] && grep -q "^corvane: ${command%% *}: works on Linux only" "$tmp/linux-only" ||
      { echo "$command on Windows (exit $status):"; cat "$tmp/linux-only"; return 1; }
  done
  echo "doctor and mount: Linux only"
  unset CORVANE_VIRTUAL_PHONE
}

# Kills this prefix's `corvane.exe serve` processes, and no other Wine
# prefix's: the other architecture's stage may be running beside this one.
kill_prefix_servers() {
  local pid
  for pid in $(pgrep -f 'corvane\.exe serve'); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
}

# corvane.exe serve against CorvaneVirtual.dll, reached from the Linux side:
# the page opened with the token in Debian's chromium (where installed) and
# the phone's files listed, then an upload through the page's own request, a
# foreign origin refused.
check_serve() {
  local arch=$1 phone=$tmp/serve-phone-$1 out=$tmp/serve-$1.out server address session=()
  mkdir -p "$phone"
  (CORVANE_VIRTUAL_PHONE=$(winepath -w "$phone") && export CORVANE_VIRTUAL_PHONE &&
    run "$arch" ./corvane.exe serve --port 0 >"$out" 2>&1) &
  server=$!
  # Bounded: 60 s for Wine to start the program, looking every 100 ms.
  for _ in $(seq 600); do grep -qs "token=" "$out" && break; sleep 0.1; done
  address=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*' "$out" | head -1 || true)
  local status=0
  if [ -z "$address" ]; then
    echo "corvane.exe serve printed no address:"; cat "$out"; status=1
  elif command -v chromium >/dev/null && command -v chromedriver >/dev/null; then
    # Bounded as the rest: the script's own waits are 60 s.
    timeout 120 /usr/bin/python3 tests/windows/serve_browser.py "$address" "$phone" "$tmp/serve-$arch.cookie" ||
      status=$?
    session=("$tmp/serve-$arch.cookie")
  else
    echo "serve: SKIPPED the page in chromium (chromium and chromium-driver are not installed)"
  fi
  if [ "$status" = 0 ]; then
    python3 tests/windows/serve_upload.py "$address" "$phone" "${session[@]}" || status=$?
  fi
  # taskkill does not always end it under Wine: bounded, then the server's
  # Wine process is killed from the Linux side.
  timeout 20 wine taskkill /F /IM corvane.exe >/dev/null 2>&1 || true
  for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$server" 2>/dev/null; then
    kill_prefix_servers
    kill -KILL "$server" 2>/dev/null || true
  fi
  wait "$server" 2>/dev/null || true
  return "$status"
}

# The zip holds exactly the tool, both DLLs, their import libraries, the header,
# the seem maps that come with the tool, the text on use, the licence and the third-party notices, in one folder named for the version and architecture.
check_zip() {
  local arch=$1 name=corvane-$version-windows-$1
  diff <(unzip -Z1 "build-windows-$arch/$name.zip" | grep -v '/$' | sort) <(
    printf "$name/%s\n" Corvane.dll CorvaneVirtual.dll Corvane.h README.txt COPYING.txt THIRD-PARTY.txt corvane.exe \
      libCorvane.dll.a libCorvaneVirtual.dll.a seem-maps/corvane-virtual-phone.toml | sort)
  unzip -p "build-windows-$arch/$name.zip" "$name/seem-maps/corvane-virtual-phone.toml" \
    | cmp - cli/seem_maps/maps/corvane-virtual-phone.toml
  unzip -p "build-windows-$arch/$name.zip" "$name/corvane.exe" | cmp - "build-windows-$arch/corvane.exe"
  unzip -p "build-windows-$arch/$name.zip" "$name/Corvane.h" | cmp - api/Corvane.h
  unzip -p "build-windows-$arch/$name.zip" "$name/COPYING.txt" | tr -d '\r' | cmp - COPYING
  unzip -p "build-windows-$arch/$name.zip" "$name/THIRD-PARTY.txt" >"$tmp/third-party.txt"
  grep -q "^=== CLI11 " "$tmp/third-party.txt" || { echo "$name.zip: THIRD-PARTY.txt lacks CLI11's licence"; return 1; }
  grep -q "Boost Software License" "$tmp/third-party.txt" || { echo "$name.zip: THIRD-PARTY.txt lacks Boost's licence"; return 1; }
  echo "$name.zip: the tool, the DLLs, their import libraries, Corvane.h, the seem maps, README.txt, COPYING.txt, THIRD-PARTY.txt"
}

for arch in "${arches[@]}"; do
  echo "--- $arch under Wine"
  run "$arch" ./export_check.exe Corvane.dll
  run "$arch" ./export_check.exe CorvaneVirtual.dll
  run_capturing "$arch" "$tmp/virtual-$arch.pcapng" ./virtual_smoke.exe
  # The smoke test's file written, searched, listed and read back, captured.
  check_capture "$tmp/virtual-$arch.pcapng" 8 'p2k.kind == "command" && p2k.command == 0x4a'
  for dll in Corvane.dll CorvaneVirtual.dll; do
    run "$arch" ./version_check.exe "$dll" "$version" "$dll"
  done
  # The tool's SHA-256 (BCrypt) against the digests the Linux tests know.
  run "$arch" ./sha256_check.exe

  written_before=$(stat -c %s "$tmp/com4.bytes")
  run_capturing "$arch" "$tmp/staged-$arch.pcapng" ./staged_smoke.exe Corvane.dll
  # The watcher's interface-string request on the staged phone, which no
  # driver answers: its submission and its end.
  check_capture "$tmp/staged-$arch.pcapng" 2 'usb.transfer_type == 2'
  # What reached the Linux end of COM4 in that run: the one mode command.
  if ! cmp -s <(tail -c +"$((written_before + 1))" "$tmp/com4.bytes") <(printf 'at+mode=8\r\n'); then
    echo "the pseudo-terminal behind COM4 did not receive exactly at+mode=8\\r\\n:"
    tail -c +"$((written_before + 1))" "$tmp/com4.bytes" | od -c
    exit 1
  fi
  echo "COM4's pseudo-terminal received at+mode=8\\r\\n"
  # A capture file Corvane.dll cannot make: told once on the standard error
  # stream, tried once, and the watcher's cycle as without a capture.
  (CORVANE_CAPTURE='C:\no such folder\staged.pcapng' && export CORVANE_CAPTURE &&
    run "$arch" ./staged_smoke.exe Corvane.dll 2>"$tmp/staged-bad-capture")
  [ "$(grep -c "^corvane: not capturing: cannot open C:.no such folder.staged.pcapng for writing" "$tmp/staged-bad-capture")" = 1 ] ||
    { echo "Corvane.dll and a capture file that cannot be made:"; cat "$tmp/staged-bad-capture"; exit 1; }

  phase "$arch: the test programs"
  check_tool "$arch"
  check_serve "$arch"
  check_zip "$arch"
  phase "$arch: corvane.exe and the zip"
done

# --- contacts and messages through the virtual phone's COM port ---------------

# A null-modem pair of pseudo-terminals (pty_pair): COM5, the port the tool
# opens, and COM7, the phone's end, which CorvaneVirtual.dll opens when its
# phone enters modem mode. From here on the serial device map's first USB
# modem is COM5, so the tool finds the port as it finds a real phone's; the
# virtual PC lists its phone's modem port under the same name, for the
# library's watcher and for --port. The exports are compared byte for byte
# with the Linux tool's for the same sample phone, and the phone must be back
# in command mode afterwards.
check_modem() {
  local arch=$1 port_option=$2 kind=$3 format=$4 name=$5 phone=$tmp/modem-phone-$1-$5 status
  local file=$tmp/$arch-$name.$format reference=$tmp/linux-$name.$format started=$SECONDS
  mkdir -p "$phone"
  # shellcheck disable=SC2086 # the port option's words, or none
  (CORVANE_VIRTUAL_PHONE=$(winepath -w "$phone") CORVANE_VIRTUAL_MODEM_LINK=COM7 CORVANE_VIRTUAL_MODEM_PORT=COM5 \
    CORVANE_VIRTUAL_MODEM_LOG=$(winepath -w "$tmp/modem-$arch.log") CORVANE_VIRTUAL_SPEED=50 &&
    export CORVANE_VIRTUAL_PHONE CORVANE_VIRTUAL_MODEM_LINK CORVANE_VIRTUAL_MODEM_PORT CORVANE_VIRTUAL_MODEM_LOG \
      CORVANE_VIRTUAL_SPEED &&
    timeout 120 bash -c 'cd "$1/build-windows-$2" && shift 2 && wine ./corvane.exe "$@"' _ "$root" "$arch" \
      $port_option "$kind" export "$(winepath -w "$file")" --format "$format" 2>"$tmp/modem.err" &&
    timeout 60 bash -c 'cd "$1/build-windows-$2" && wine ./corvane.exe status' _ "$root" "$arch" \
      | tr -d '\r' >"$tmp/modem-status") || status=$?
  if [ "${status:-0}" -ne 0 ]; then
    echo "corvane.exe $port_option $kind export --format $format (exit $status):"; cat "$tmp/modem.err"
    tail -5 "$tmp/modem-$arch.log" 2>/dev/null || true
    return 1
  fi
  grep -q "^connected: yes$" "$tmp/modem-status" || { echo "the phone is not back in command mode:"; cat "$tmp/modem-status"; return 1; }
  ! grep -q "^violation: " "$tmp/modem-$arch.log" || { grep "^violation: " "$tmp/modem-$arch.log"; return 1; }
  (mkdir -p "$tmp/linux-phone-$name" && cd "$tmp" &&
    CORVANE_VIRTUAL_PHONE=$tmp/linux-phone-$name CORVANE_VIRTUAL_SPEED=50 \
      "$root/build-linux/cli/corvane" "$kind" export "$reference" \
      --format "$format" 2>"$tmp/linux.err") || { echo "the Linux tool's $kind export:"; cat "$tmp/linux.err"; return 1; }
  cmp "$file" "$reference" || { echo "corvane.exe's $kind ($format) differ from the Linux tool's"; return 1; }
  echo "$arch: $kind export --format $format ${port_option:-(port looked up)}: the same $(wc -c <"$file") bytes as on Linux; the phone connected again ($((SECONDS - started)) s)"
}

echo "--- contacts and messages through the virtual phone's COM port"
cc -O2 -o "$tmp/pty_pair" tests/windows/pty_pair.c
"$tmp/pty_pair" >"$tmp/pair.names" &
pair_pid=$!
for _ in $(seq 50); do [ "$(wc -l <"$tmp/pair.names")" -ge 2 ] && break; sleep 0.1; done
ln -sfn "$(sed -n 1p "$tmp/pair.names")" "$dosdevices/com5"
ln -sfn "$(sed -n 2p "$tmp/pair.names")" "$dosdevices/com7"
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\USBSER000' /d COM5 /f >/dev/null 2>&1
for arch in "${arches[@]}"; do run "$arch" ./modem_port_check.exe COM5 COM7; done
if has_arch x86_64; then
  check_modem x86_64 "" contacts json contacts
  check_modem x86_64 "" messages json messages
fi
if has_arch i686; then check_modem i686 "--port COM5" contacts vcf contacts; fi
phase "contacts and messages through COM5"

# --- the tool's model test through corvane.exe -------------------------------
has_arch x86_64 || exit 0

# The same state machine as the Linux stage's, with the Windows tool: names a
# Windows disk holds (ASCII; the encoded forms of those it cannot) and no
# signals or local disk faults. A short budget: Wine starts each run slowly.
echo "--- the tool's model test through corvane.exe (x86_64)"
export CORVANE_TOOL=$root/build-windows-x86_64/corvane.exe
/usr/bin/python3 cli/tests/model/regressions_test.py
CORVANE_MODEL_CASES=${CORVANE_WINE_MODEL_CASES:-16} CORVANE_MODEL_STEPS=25 \
  /usr/bin/python3 cli/tests/model/tool_model_test.py
phase "x86_64: the tool's model test"
