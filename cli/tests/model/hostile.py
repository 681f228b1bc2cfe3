"""Names and sizes drawn from the sets that break tools: names as bytes (not
always UTF-8), as long as a name can be, with every character a shell, a
JSON file or a Windows disk treats specially; sizes at the chunk's edges."""

import os
import re

from hypothesis import strategies as st

# The tool under test is the Windows one (corvane.exe under Wine): local names
# are a Windows disk's, and the phone's folder lives on that disk too.
WINDOWS = os.environ.get("CORVANE_TOOL", "").lower().endswith(".exe")

# The phone's longest path: a listing entry's 260-byte name field holds it
# and its closing 0.
PHONE_PATH_LIMIT = 259
# The longest name a Linux file system holds.
LOCAL_NAME_LIMIT = 255

CHUNK = 1024

PLAIN_NAMES = [b"plain.txt", b"song.mp3", b"x"]
HOSTILE_NAMES = [
    b"with space",
    b" lead space",
    b"-leading-dash",
    b"new\nline",
    b"co:lon",
    b"back\\slash",
    b"st*ar",
    b"qu?estion",
    b"..dots",
    b"dots..",
    b"\xff\xfe not utf-8",
    b"caf\xc3\xa9 utf-8",
    b"half \xc3",
    b'q"uote',
    b"<angle>|pipe",
    b"it's",
    b"#hash",
    # Names a Windows disk cannot hold as they are.
    b"CON",
    b"nul.txt",
    b"Com1.mid",
    b"LPT9",
    b"trailing.",
    b"trailing ",
]
# Names whose paths come near the phone's limit: "/c/m/" and 250-255 bytes.
LONG_NAMES = [b"L" * n for n in (250, 253, 254, 255)]

# --- a Windows disk's names (the twin of cli/transfers/local_names.cpp) ---------

FORBIDDEN = b'<>:"/\\|?*'
DEVICES = (b"CON", b"PRN", b"AUX", b"NUL")
NUMBERED_DEVICES = (b"COM", b"LPT")


def is_device(name: bytes) -> bool:
    base = name.split(b".")[0].upper()
    return base in DEVICES or (len(base) == 4 and base[:3] in NUMBERED_DEVICES and b"1" <= base[3:] <= b"9")


def escaped(c: int) -> bytes:
    return b"%%%02X" % c


def windows_local_name(phone: bytes) -> bytes:
    """The name a Windows disk saves a phone name under."""
    local = b"".join(escaped(c) if c < 0x20 or c == ord("%") or c in FORBIDDEN else bytes([c]) for c in phone)
    kept = len(local.rstrip(b". "))
    local = local[:kept] + b"".join(escaped(c) for c in local[kept:])
    if is_device(local):
        end = local.find(b".") if b"." in local else len(local)
        local = local[:end - 1] + escaped(local[end - 1]) + local[end:]
    return local


def windows_phone_name(local: bytes) -> bytes:
    """The phone name a Windows disk's name stands for: %XX undone, but never
    into '/', NUL, "." or ".."."""
    def decoded(match):
        code = int(match.group(1), 16)
        return match.group(0) if code in (0, ord("/")) else bytes([code])
    phone = re.sub(rb"%([0-9A-Fa-f]{2})", decoded, local)
    return local if phone in (b".", b"..") else phone


def local_name(phone: bytes) -> bytes:
    """The local name the tool saves a phone name (one part) under."""
    return windows_local_name(phone) if WINDOWS else phone


def phone_name(local: bytes) -> bytes:
    """The phone name the tool puts a local name (one part) under."""
    return windows_phone_name(local) if WINDOWS else local


def local_path(phone_relative: bytes) -> bytes:
    """A phone path relative to a folder, each part as a local name."""
    return b"/".join(local_name(part) for part in phone_relative.split(b"/"))


def phone_path_of(local_relative: bytes) -> bytes:
    return b"/".join(phone_name(part) for part in local_relative.split(b"/"))


# Names as a Windows disk holds them, ASCII only: Wine turns other bytes of a
# command line or a file name through code pages, so they are left out of the
# Windows run. The encoded forms of hostile phone names, and names that look
# encoded but decode into nothing a phone name may be ("a%2Fb", "%2E%2E").
# Left out: names that end in a dot or a space, and COM1-9 with an extension:
# the virtual phone under Windows keeps its files on a Windows disk, which
# drops the closing dot or space, and opens a device for COM1.mid (a real
# phone holds such names). 255-byte names: Wine's paths stop at 260 characters.
WINDOWS_PHONE_NAMES = [b"plain.txt", b"x", b"with space", b"-leading-dash", b"co:lon", b"it's", b"#hash",
                       b"50%", b"%zz", b"..dots", b"CON", b"LPT9", b"st*ar", b"qu?estion", b'q"uote',
                       b"<angle>|pipe", b"back\\slash", b"new\nline", b"tab\tx"]
WINDOWS_LOCAL_NAMES = [windows_local_name(n) for n in WINDOWS_PHONE_NAMES] + [b"a%2Fb", b"%2E%2E", b"%zz%41"]


def windows_phone_can_hold(name: bytes) -> bool:
    """The virtual phone under Windows: what its Windows disk refuses it refuses
    (Wine holds ':')."""
    return not is_device(name) and not any(c < 0x20 or c in b'<>"\\|?*' for c in name)


if WINDOWS:
    NAMES = st.sampled_from(WINDOWS_LOCAL_NAMES)
    PHONE_NAMES = st.sampled_from(WINDOWS_PHONE_NAMES)
    RM_NAMES = WINDOWS_PHONE_NAMES
else:
    NAMES = PHONE_NAMES = st.sampled_from(PLAIN_NAMES + HOSTILE_NAMES + LONG_NAMES)
    RM_NAMES = PLAIN_NAMES + HOSTILE_NAMES

EDGE_SIZES = [0, 1, CHUNK - 1, CHUNK, CHUNK + 1, 65536]
SIZES = st.one_of(st.sampled_from(EDGE_SIZES), st.integers(min_value=2, max_value=5000))

# Folders on the phone the steps work in: the card (room to spare) and the
# phone's own memory (filled up by the full-phone fault).
PHONE_FOLDERS = [b"c/m", b"a/m"]


def phone_path(key: bytes) -> bytes:
    """The phone path of a key of the phone's folder ("c/m/x" -> "/c/m/x")."""
    return b"/" + key


def phone_can_hold(key: bytes) -> bool:
    """The phone refuses a path past its limit, and a backslash in a name."""
    if WINDOWS and not all(windows_phone_can_hold(part) for part in key.split(b"/")):
        return False
    return len(phone_path(key)) <= PHONE_PATH_LIMIT and b"\\" not in key


def check_twin(cases_file: str):
    """The twin encodes as the tool does: the fixed cases of the tool's own
    test (`{"CON", "CO%4E"}` in its EncodedFormsAreReadable and decoding
    cases), and every name of the Windows run comes back as itself."""
    text = open(cases_file, encoding="utf-8").read()
    encoded = re.search(r"EncodedFormsAreReadable\)(.*?)\n}", text, re.S).group(1)
    decoded = re.search(r"NeverDecodeIntoPathsOrCutNames\)(.*?)\n}", text, re.S).group(1)
    pair = r'\{"([^"\\]*)", "([^"\\]*)"\}'
    checked = 0
    for phone, local in re.findall(pair, encoded):
        assert windows_local_name(phone.encode()) == local.encode(), (phone, local)
        checked += 1
    for local, phone in re.findall(pair, decoded):
        assert windows_phone_name(local.encode()) == phone.encode(), (local, phone)
        checked += 1
    assert checked >= 10, f"only {checked} fixed cases found in {cases_file}"
    for name in WINDOWS_PHONE_NAMES:
        assert windows_phone_name(windows_local_name(name)) == name, name
    phones = [windows_phone_name(n) for n in WINDOWS_LOCAL_NAMES]
    assert len(set(phones)) == len(phones), "two local names of the Windows run stand for one phone name"
    return checked
