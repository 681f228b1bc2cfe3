#!/usr/bin/env bash
# The Windows DLLs: cross-built for i686 and x86_64 with mingw-w64; their export
# tables (the 25 names at the ordinals of api/Corvane.def, nothing else) and
# imports (system DLLs only) checked with objdump; then smoke tests under Wine in
# a fresh prefix: both DLLs loaded and checked right after loading, their
# version resources read back (the project's version), the virtual
# DLL driven through connect, mode switch and back, and Corvane.dll run one
# watcher cycle on a machine staged in Wine's registry.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
arches=(i686 x86_64)
version=$(bash scripts/project-version.sh)
system_dlls="kernel32.dll msvcrt.dll advapi32.dll setupapi.dll shlwapi.dll user32.dll"

bash scripts/build-windows.sh "${arches[@]}"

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
cleanup() {
  # The server goes first: it must not see the terminal vanish under a port.
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$pty_pid" ] || kill "$pty_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# One server for the whole stage: Wine rebuilds the serial device map whenever
# its server starts, and Debian's wrapper would end the server between programs.
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver64 -p
wineboot -i >/dev/null 2>&1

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

for arch in "${arches[@]}"; do
  echo "--- $arch under Wine"
  run "$arch" ./export_check.exe Corvane.dll
  run "$arch" ./export_check.exe CorvaneVirtual.dll
  run "$arch" ./virtual_smoke.exe
  for dll in Corvane.dll CorvaneVirtual.dll; do
    run "$arch" ./version_check.exe "$dll" "$version" "$dll"
  done

  written_before=$(stat -c %s "$tmp/com4.bytes")
  run "$arch" ./staged_smoke.exe Corvane.dll
  # What reached the Linux end of COM4 in that run: the one mode command.
  if ! cmp -s <(tail -c +"$((written_before + 1))" "$tmp/com4.bytes") <(printf 'at+mode=8\r\n'); then
    echo "the pseudo-terminal behind COM4 did not receive exactly at+mode=8\\r\\n:"
    tail -c +"$((written_before + 1))" "$tmp/com4.bytes" | od -c
    exit 1
  fi
  echo "COM4's pseudo-terminal received at+mode=8\\r\\n"
done
