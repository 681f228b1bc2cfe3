"""Names and sizes drawn from the sets that break tools: names as bytes (not
always UTF-8), as long as a name can be, with every character a shell, a
JSON file or a Windows disk treats specially; sizes at the chunk's edges."""

from hypothesis import strategies as st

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

NAMES = st.sampled_from(PLAIN_NAMES + HOSTILE_NAMES + LONG_NAMES)
# Names every face of the tool can take on one line (a batch file's).
ONE_LINE_NAMES = st.sampled_from([n for n in PLAIN_NAMES + HOSTILE_NAMES if b"\n" not in n])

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
    return len(phone_path(key)) <= PHONE_PATH_LIMIT and b"\\" not in key
