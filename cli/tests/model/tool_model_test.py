"""The corvane tool, model-checked: random steps of every command against the
virtual phone with its folder on the host, faults injected at random points,
and after every step both sides compared with a model of them.

    CORVANE_TOOL=build-linux/cli/corvane python3 tool_model_test.py

CI runs a fixed budget with a fixed seed. CORVANE_MODEL_LONG=N runs N times
as many cases with a random seed (CORVANE_MODEL_SEED=S repeats seed S); the
seed is printed, and a failure prints its shrunk steps.

With CORVANE_TOOL naming corvane.exe the Windows tool runs under Wine (in the
WINEPREFIX the caller made): names are a Windows disk's, ASCII only, and the
model predicts the tool's encoding of the names that disk cannot hold; the
faults are those Wine carries as Windows would (no signals, no local disk
faults)."""

import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import traceback

import hypothesis
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, precondition, rule

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile  # noqa: E402
from expectations import Change, Step, check  # noqa: E402
from sides import DIR, describe, scan, write_tree  # noqa: E402
from tool import NO_FAULT, Fault, Run, Tool  # noqa: E402

TOOL = os.environ.get("CORVANE_TOOL", "build-linux/cli/corvane")
VOLUME_BYTES = {b"a": 16 * 1024 * 1024, b"c": 256 * 1024 * 1024}
# Within this of the free space a put may go either way.
ROOM_MARGIN = 4096
SEEM_FILE = re.compile(rb"^[0-9a-f]{4}_[0-9a-f]{4}\.seem$")
# Faults the tool is known not to survive yet, each named in the report; the
# checks they would fail are left out (empty once each is mended).
KNOWN = frozenset(os.environ.get("CORVANE_MODEL_KNOWN", "").split(",")) - {""}
# The mount's steps run where FUSE does (the test stages run as root).
MOUNT = (not hostile.WINDOWS and os.path.exists("/dev/fuse") and shutil.which("fusermount3") is not None
         and os.geteuid() == 0)

FAULT_KINDS = ["none"] * 6 + ["latency", "unplug", "gone"] + ([] if hostile.WINDOWS else ["sigint", "sigterm"])
PHONE_FAULTS = st.sampled_from(FAULT_KINDS).flatmap(
    lambda kind: st.builds(Fault, st.just(kind),
                           st.integers(1, 3) if kind == "latency" else st.integers(0, 700)))
LOCAL_FAULTS = PHONE_FAULTS if hostile.WINDOWS else st.one_of(
    PHONE_FAULTS, st.just(Fault("readonly")), st.sampled_from([0, 1, 1024, 5000]).map(lambda n: Fault("diskfull", n)))


def content(tag: bytes, size: int) -> bytes:
    """`size` bytes that differ from any other file's."""
    seed = hashlib.sha256(tag).digest()
    return (seed * (size // len(seed) + 1))[:size]


def quote(word: bytes) -> bytes:
    """A word for a batch line, as the tool's own quoting writes it."""
    return b"'" + word.replace(b"'", b"'\\''") + b"'"


# Choices among what the model holds are drawn as plain numbers: the draws
# keep their shape whatever a fault left behind, so Hypothesis can replay and
# shrink a run whose faults came out otherwise the second time. (No rule has a
# precondition that depends on a fault's outcome, for the same reason.)
INDEX = st.integers(0, 1 << 16)
INDEXES = st.lists(INDEX, min_size=1, max_size=3)


def pick(data, items):
    """One of `items` (none when empty). A regression case's draw gives the item itself."""
    drawn = data.draw(INDEX)
    if not isinstance(drawn, int):
        return drawn
    return items[drawn % len(items)] if items else None


def pick_some(data, items):
    """One to three of `items`, each once (none when empty)."""
    drawn = data.draw(INDEXES)
    if drawn and not isinstance(drawn[0], int):
        return drawn
    return sorted({items[i % len(items)] for i in drawn}) if items else []


def glob_matches(pattern: bytes, name: bytes) -> bool:
    regex = re.escape(pattern).replace(rb"\*", rb"[^/]*").replace(rb"\?", rb"[^/]")
    return re.fullmatch(regex, name, re.S) is not None


class ToolModel(RuleBasedStateMachine):
    template = None  # the phone's folder as its first run leaves it

    def __init__(self):
        super().__init__()
        self.scratch = tempfile.mkdtemp(prefix="corvane-model-").encode()
        self.tool = Tool(TOOL, self.scratch)
        self.tool.fresh_phone(ToolModel.template)
        self.phone = scan(self.tool.phone, skip=(b"attributes", b"seems"))
        self.seems = self.read_seems()
        self.local = {b"src": DIR, b"src2": DIR, b"dst": DIR}
        write_tree(self.tool.local, self.local)
        # What links in the local folders may point at beside them: no step
        # of the tool may change it.
        self.outside_root = os.path.join(self.scratch, b"outside")
        self.outside = {b"file": content(b"outside", 700), b"folder": DIR, b"folder/inner": content(b"inner", 30)}
        write_tree(self.outside_root, self.outside)
        self.saved = None  # the phone's files as `backup` saved them
        self.saved_seems = None
        self.backups = self.seem_backups = 0
        self.count = 0

    def teardown(self):
        mount_point = os.path.join(self.scratch, b"mnt")
        if os.path.ismount(mount_point):
            subprocess.run(["fusermount3", "-u", "-z", mount_point], check=False)
        subprocess_safe_rmtree(self.scratch)

    # --- the model's view -------------------------------------------------------

    def read_seems(self):
        folder = os.path.join(self.tool.phone, b"seems")
        return {k: v for k, v in scan(folder).items() if SEEM_FILE.match(k)}

    def next_tag(self) -> bytes:
        self.count += 1
        return str(self.count).encode()

    def free(self, volume: bytes) -> int:
        used = sum(len(v) for k, v in self.phone.items() if k.startswith(volume + b"/") and isinstance(v, bytes))
        return VOLUME_BYTES[volume] - used

    def room(self, key: bytes, size: int):
        """Does a file of `size` bytes fit at `key`: True, False or None (too close to say)."""
        free = self.free(key.split(b"/")[0])
        old = self.phone.get(key)
        old_size = len(old) if isinstance(old, bytes) else 0
        if size + ROOM_MARGIN <= free:
            return True
        if size > free + old_size + ROOM_MARGIN:
            return False
        return None

    def phone_files(self, under=(b"c/m", b"a/m")):
        return sorted(k for k, v in self.phone.items() if isinstance(v, bytes) and k.rsplit(b"/", 1)[0] in under)

    def local_links(self, folder=b"src"):
        return sorted(k for k, v in self.local.items() if isinstance(v, tuple) and k.rsplit(b"/", 1)[0] == folder)

    def followed(self, key: bytes):
        """What a local entry is when followed: its bytes, DIR or None (a dangling link)."""
        path = os.path.join(self.tool.local, key)
        if os.path.isdir(path):
            return DIR
        if os.path.isfile(path):
            with open(path, "rb") as stream:
                return stream.read()
        return None

    def put_named_local(self, step, key, source, fault):
        """`put` of a local entry named on its own (typed, or from a pattern): a
        link there is followed (the user named it), a folder is refused
        without -r, a link to nothing is no such file."""
        target = self.followed(source)
        if isinstance(target, bytes):
            self.put_expectation(step, key, target, fault)
        else:
            step.file("phone", key, DIR if target == DIR else b"", False,
                      "gone" if fault.kind == "gone" else "refused", self.phone)

    def local_files(self, folder=b"src"):
        return sorted(k for k, v in self.local.items() if isinstance(v, bytes) and k.rsplit(b"/", 1)[0] == folder)

    def put_expectation(self, step, key, data, fault):
        if fault.kind == "gone":
            step.file("phone", key, data, False, "gone", self.phone)
        elif not hostile.phone_can_hold(key):
            # A file too big for the phone's room as well may be called either.
            cause = "refused" if self.room(key, len(data)) is True else "refused|full"
            step.file("phone", key, data, False, cause, self.phone)
        elif self.phone.get(key) == DIR:
            step.file("phone", key, data, False, "refused", self.phone)
        else:
            fits = self.room(key, len(data))
            step.file("phone", key, data, fits, "full" if fits is not True else "", self.phone)

    def get_expectation(self, step, target, data, fault):
        if fault.kind == "gone":
            step.file("local", target, data, False, "gone", self.local)
        elif fault.kind == "readonly":
            step.file("local", target, data, False, "local", self.local)
        elif fault.kind == "diskfull" and len(data) > fault.ms:
            step.file("local", target, data, False, "local", self.local)
        elif isinstance(data, bytes) and len(os.path.basename(target)) > hostile.LOCAL_NAME_LIMIT:
            step.file("local", target, data, False, "refused", self.local)
        else:
            step.file("local", target, data, True, "", self.local)

    # --- running a step and checking it ----------------------------------------------

    def step(self, args, fault, expected: Step, stdin=b""):
        run = self.tool.run(args, fault, stdin)
        if fault.interrupts():
            self.phone_returns()
        actual = {"phone": scan(self.tool.phone, skip=(b"attributes", b"seems")), "local": scan(self.tool.local)}
        problems = check(run, fault, expected, {"phone": self.phone, "local": self.local}, actual, KNOWN)
        if scan(self.outside_root) != self.outside:
            problems.append("what a local link points at outside the local folders changed")
        if problems:
            raise AssertionError(f"{run.text()}\n  fault {fault}\n  " + "\n  ".join(problems))
        self.phone, self.local = actual["phone"], actual["local"]
        return run

    def phone_returns(self):
        """The next command that finds the phone: what a cut write left is undone then."""
        run = self.tool.run([b"df", b"/c/"])
        assert run.status == 0, f"{run.text()}\n  the phone is not back after a fault"

    # --- steps on local files (no tool) -------------------------------------------

    @initialize()
    def start(self):
        self.phone_folders()

    if hostile.WINDOWS:
        # The Windows run is short (Wine starts each run slowly): each case
        # begins with local files to put, so that its few steps carry names.
        @initialize(names=st.lists(hostile.NAMES, min_size=2, max_size=6, unique=True), size=hostile.SIZES)
        def local_files_to_start(self, names, size):
            for name in names:
                self.write_local(name, size, b"src")

    def phone_folders(self):
        for folder in hostile.PHONE_FOLDERS:
            os.makedirs(os.path.join(self.tool.phone, folder), exist_ok=True)
            self.phone[folder] = DIR

    @rule(name=hostile.NAMES, size=hostile.SIZES, folder=st.sampled_from([b"src", b"src2"]))
    def write_local(self, name, size, folder):
        key = folder + b"/" + name
        data = content(self.next_tag(), size)
        if isinstance(self.local.get(key), tuple):
            os.unlink(os.path.join(self.tool.local, key))  # a new file in the link's place
        with open(os.path.join(self.tool.local, key), "wb") as stream:
            stream.write(data)
        self.local[key] = data

    # (Not under Wine: every later backup would read the filler's 16 MB
    # through it, half a minute each.)
    # Links: inside the local folders (to a file, to a folder), out of them
    # (to a file, to a folder beside them) and to nothing. (Not under Wine: it
    # shows a Unix link to Windows programs as the file or folder it points at.)
    @precondition(lambda self: not hostile.WINDOWS)
    @rule(name=hostile.NAMES, folder=st.sampled_from([b"src", b"dst"]),
          to=st.sampled_from(["file", "folder", "outside-file", "outside-folder", "nothing"]), data=st.data())
    def link_local(self, name, folder, to, data):
        key = folder + b"/" + name
        if self.local.get(key) == DIR:
            return
        if to == "file":
            inside = pick(data, [k for k in self.local_files(b"src") if k != key])
            if inside is None:
                return
            target = b"../" + inside
        else:
            target = {"folder": b"../src2", "outside-file": os.path.join(self.outside_root, b"file"),
                      "outside-folder": os.path.join(self.outside_root, b"folder"), "nothing": b"no such target"}[to]
        path = os.path.join(self.tool.local, key)
        if key in self.local:
            os.unlink(path)
        os.symlink(target, path)
        self.local[key] = ("link", target)

    @precondition(lambda self: b"a/filler" not in self.phone and not hostile.WINDOWS)
    @rule(left=st.sampled_from([600, 3000, 70000]))
    def fill_phone(self, left):
        """The phone's memory filled up to `left` free bytes, by hand."""
        data = content(b"filler", self.free(b"a") - left)
        with open(os.path.join(self.tool.phone, b"a/filler"), "wb") as stream:
            stream.write(data)
        self.phone[b"a/filler"] = data

    # --- put ------------------------------------------------------------------------

    @precondition(lambda self: self.local_files())
    @rule(data=st.data(), folder=st.sampled_from(hostile.PHONE_FOLDERS), fault=PHONE_FAULTS)
    def put_files(self, data, folder, fault):
        names = pick_some(data, self.local_files())
        step = Step()
        for source in names:
            self.put_expectation(step, folder + b"/" + hostile.phone_name(os.path.basename(source)), self.local[source],
                                 fault)
        return self.step([b"put"] + names + [b"/" + folder + b"/"], fault, step)

    @precondition(lambda self: self.local_links())
    @rule(data=st.data(), fault=PHONE_FAULTS)
    def put_link(self, data, fault):
        """A link named on the command line: followed, the phone's name the link's."""
        source = pick(data, self.local_links())
        step = Step()
        self.put_named_local(step, b"c/m/" + os.path.basename(source), source, fault)
        self.step([b"put", source, b"/c/m/"], fault, step)

    @precondition(lambda self: self.local_files())
    @rule(data=st.data(), folder=st.sampled_from(hostile.PHONE_FOLDERS), fault=PHONE_FAULTS)
    def put_replacing(self, data, folder, fault):
        """One file onto a phone file's full path: it is replaced."""
        source = pick(data, self.local_files())
        targets = self.phone_files((folder,)) or [folder + b"/" + hostile.phone_name(os.path.basename(source))]
        target = pick(data, targets)
        step = Step()
        self.put_expectation(step, target, self.local[source], fault)
        self.step([b"put", source, b"/" + target], fault, step)

    @precondition(lambda self: set(map(os.path.basename, self.local_files(b"src")))
                  & set(map(os.path.basename, self.local_files(b"src2"))))
    @rule(data=st.data(), fault=PHONE_FAULTS)
    def put_same_name_twice(self, data, fault):
        """Two sources of one name into one folder: refused before anything is copied."""
        both = sorted(set(map(os.path.basename, self.local_files(b"src")))
                      & set(map(os.path.basename, self.local_files(b"src2"))))
        name = pick(data, both)
        key = b"c/m/dup/" + hostile.phone_name(name)
        step = Step()
        step.file("phone", key, self.local[b"src2/" + name], False, "gone" if fault.kind == "gone" else "refused",
                  self.phone)
        if b"c/m/dup" in step.phone:
            step.phone[b"c/m/dup"].must = False  # nothing is made, the folder neither
        self.step([b"put", b"src/" + name, b"src2/" + name, b"/c/m/dup/"], fault, step)

    @precondition(lambda self: self.local_files() or self.local_links())
    @rule(fault=PHONE_FAULTS)
    def put_pattern(self, fault):
        """`put 'src/*'`: each match as if typed, a link followed."""
        names = [k for k in self.local_files() + self.local_links() if glob_matches(b"*", os.path.basename(k))
                 and not os.path.basename(k).startswith(b".")]
        step = Step()
        if not names:
            # Only names that begin with a dot: the pattern matches nothing, which fails.
            step.file("phone", b"c/m/*", b"", False, "gone" if fault.kind == "gone" else "refused", self.phone)
        for source in names:
            self.put_named_local(step, b"c/m/" + hostile.phone_name(os.path.basename(source)), source, fault)
        self.step([b"put", b"src/*", b"/c/m/"], fault, step)

    @precondition(lambda self: self.local_files() or self.local_links())
    @rule(fault=PHONE_FAULTS)
    def put_recursive(self, fault):
        tree = b"c/m/t" + self.next_tag()
        step = Step()
        step.folder("phone", tree, fault.kind != "gone", "gone", self.phone)
        step.folder("phone", tree + b"/src", fault.kind != "gone", "gone", self.phone)
        for source in self.local_files():
            self.put_expectation(step, tree + b"/" + hostile.phone_path_of(source), self.local[source], fault)
        # A link in the tree is not followed: reported, left out, the run incomplete.
        for link in self.local_links():
            step.file("phone", tree + b"/" + hostile.phone_path_of(link), b"", False,
                      "gone" if fault.kind == "gone" else "refused", self.phone)
        self.step([b"put", b"-r", b"src", b"/" + tree + b"/"], fault, step)

    # --- get ------------------------------------------------------------------------

    @rule(data=st.data(), fault=LOCAL_FAULTS)
    def get_files(self, data, fault):
        keys = pick_some(data, self.phone_files())
        if not keys:
            return
        names = [hostile.local_name(os.path.basename(k)) for k in keys]
        step = Step()
        linked = any(isinstance(self.local.get(b"dst/" + n), tuple) for n in names)
        if len(set(names)) < len(names) or linked:
            # Two phone files, one local name, or a link in the destination
            # folder at one of the names: refused before anything is copied.
            for key in keys:
                step.file("local", b"dst/" + hostile.local_name(os.path.basename(key)), self.phone[key], False,
                          "gone" if fault.kind == "gone" else "refused", self.local)
        else:
            for key in keys:
                self.get_expectation(step, b"dst/" + hostile.local_name(os.path.basename(key)), self.phone[key], fault)
        self.step([b"get"] + [b"/" + k for k in keys] + [b"dst/"], fault, step)

    @rule(fault=LOCAL_FAULTS, recursive=st.booleans())
    def get_tree(self, fault, recursive):
        """`get -r /c/m dst/rN` (the copy is rN), or `get -r '/c/m/*' dst/gN/`."""
        if not self.phone_files((b"c/m",)):
            return
        target = b"dst/" + (b"r" if recursive else b"g") + self.next_tag()
        step = Step()
        step.folder("local", target, fault.kind not in ("gone", "readonly"), "gone" if fault.kind == "gone" else "local",
                    self.local)
        for key, value in self.phone.items():
            if not key.startswith(b"c/m/"):
                continue
            to = target + b"/" + hostile.local_path(key[len(b"c/m/"):])
            if value == DIR:
                step.folder("local", to, fault.kind not in ("gone", "readonly"), "local", self.local)
            else:
                self.get_expectation(step, to, value, fault)
        source = b"/c/m" if recursive else b"/c/m/*"
        self.step([b"get", b"-r", source, target + (b"" if recursive else b"/")], fault, step)

    # --- rm, mkdir, rmdir -------------------------------------------------------------------

    @rule(data=st.data(), fault=PHONE_FAULTS)
    def rm(self, data, fault):
        key = pick(data, self.phone_files() + [b"c/m/" + n for n in hostile.RM_NAMES])
        step = Step()
        exists = isinstance(self.phone.get(key), bytes)
        if exists:
            step.remove("phone", key, fault.kind != "gone", "gone")
        step.phone.setdefault(key, None)
        if not exists:
            step.phone[key] = Change(self.phone.get(key), False, "gone" if fault.kind == "gone" else "refused")
        self.step([b"rm", b"/" + key], fault, step)

    @rule(name=hostile.PHONE_NAMES, fault=PHONE_FAULTS)
    def mkdir(self, name, fault):
        key = b"c/m/d-" + name
        step = Step()
        if key in self.phone or fault.kind == "gone" or not hostile.phone_can_hold(key):
            cause = "gone" if fault.kind == "gone" else "refused"
            step.phone[key] = Change(DIR, False, cause) if key not in self.phone else Change(self.phone[key], False, cause)
        else:
            step.folder("phone", key, True, "", self.phone)
        self.step([b"mkdir", b"/" + key], fault, step)

    @rule(data=st.data(), fault=PHONE_FAULTS)
    def rmdir(self, data, fault):
        key = pick(data, sorted(k for k, v in self.phone.items() if v == DIR and k.startswith(b"c/m/")))
        if key is None:
            return
        empty = not any(k.startswith(key + b"/") for k in self.phone)
        step = Step()
        if empty and fault.kind != "gone":
            step.remove("phone", key, True)
        else:
            step.phone[key] = Change(None, False, "gone" if fault.kind == "gone" else "refused")
        self.step([b"rmdir", b"/" + key], fault, step)

    @rule(data=st.data(), fault=PHONE_FAULTS)
    def rm_recursive(self, data, fault):
        """`rm -r` of a folder under /c/m: it goes with all it holds."""
        key = pick(data, sorted(k for k, v in self.phone.items() if v == DIR and k.startswith(b"c/m/")))
        if key is None:
            return
        step = Step()
        for entry in [key] + [k for k in self.phone if k.startswith(key + b"/")]:
            step.remove("phone", entry, fault.kind != "gone", "gone")
        self.step([b"rm", b"-r", b"/" + key], fault, step)

    # --- mv: copied, read back, then the old one deleted -------------------------------

    @rule(data=st.data(), fault=PHONE_FAULTS)
    def mv(self, data, fault):
        key = pick(data, self.phone_files())
        if key is None:
            return
        target = b"c/m/mv" + self.next_tag()
        content_ = self.phone[key]
        step = Step()
        if fault.kind == "gone" or not hostile.phone_can_hold(target):
            must, cause = False, "gone" if fault.kind == "gone" else "refused"
        else:
            fits = self.room(target, len(content_))
            must, cause = fits, "full" if fits is not True else ""
        step.file("phone", target, content_, must, cause, self.phone)
        step.remove("phone", key, must, cause)
        run = self.step([b"mv", b"/" + key, b"/" + target], fault, step)
        # Never lost: the file is at one of its two names, whatever stopped the move.
        assert self.phone.get(key) == content_ or self.phone.get(target) == content_, (
            f"{run.text()}\n  mv lost {key!r}: neither it nor {target!r} holds its bytes")

    # --- sync ----------------------------------------------------------------------

    @rule(fault=PHONE_FAULTS, delete=st.booleans(), checksum=st.booleans())
    def sync_to_phone(self, fault, delete, checksum):
        """`sync src phone:/c/m/sync`, again and again into the same folder, so
        that the record of the last run is used (and found out of date)."""
        folder = b"c/m/sync"
        step = Step()
        if folder not in self.phone:
            step.folder("phone", folder, fault.kind != "gone", "gone", self.phone)
        sources = {hostile.phone_name(os.path.basename(k)): self.local[k] for k in self.local_files()}
        for name, data in sources.items():
            key = folder + b"/" + name
            there = self.phone.get(key)
            if there == data:
                continue  # nothing to do, whatever the fault
            self.put_expectation(step, key, data, fault)
            # A phone file changed behind the tool's back to other bytes of the
            # same size is seen only with --checksum.
            if not checksum and isinstance(there, bytes) and len(there) == len(data) and there != data:
                step.phone[key].must = None
        if delete:
            for key in [k for k in self.phone if k.startswith(folder + b"/")]:
                if os.path.basename(key) not in sources or self.phone[key] == DIR:
                    step.remove("phone", key, fault.kind != "gone" and self.phone[key] != DIR, "gone")
        args = [b"sync", b"src", b"phone:/" + folder]
        args += [b"--delete"] if delete else []
        args += [b"--checksum"] if checksum else []
        self.step(args, fault, step)

    @rule(fault=LOCAL_FAULTS)
    def sync_from_phone(self, fault):
        """`sync phone:/c/m dst/sync`: the phone's tree copied over what the last run left."""
        if not self.phone_files((b"c/m",)):
            return
        target = b"dst/sync"
        step = Step()
        # The read-only fault makes dst itself read-only: a dst/sync made by
        # an earlier run stays writable.
        if fault.kind == "readonly" and target in self.local:
            fault_on_files = Fault("none")
        else:
            fault_on_files = fault
        cannot = fault_on_files.kind in ("gone", "readonly")
        if target not in self.local:
            step.folder("local", target, not cannot, "gone" if fault.kind == "gone" else "local", self.local)
        for key, value in self.phone.items():
            if not key.startswith(b"c/m/"):
                continue
            to = target + b"/" + hostile.local_path(key[len(b"c/m/"):])
            there = self.local.get(to)
            if there == value:
                continue  # nothing to do, whatever the fault
            if value == DIR:
                step.folder("local", to, not cannot and None, "local", self.local)
                continue
            self.get_expectation(step, to, value, fault_on_files)
            if isinstance(there, bytes) and len(there) == len(value) and there != value:
                step.local[to].must = None
        self.step([b"sync", b"phone:/c/m", target], fault, step)

    # --- batch ----------------------------------------------------------------------

    @precondition(lambda self: self.local_files())
    @rule(data=st.data(), fault=PHONE_FAULTS)
    def batch(self, data, fault):
        """put lines and a mkdir through `batch -`, each as the command alone would be."""
        sources = [s for s in self.local_files() if b"\n" not in s and hostile.phone_can_hold(b"c/m/b/" + hostile.phone_name(os.path.basename(s)))]
        if not sources:
            return
        chosen = pick_some(data, sources)
        folder = b"c/m/b" + self.next_tag()
        step = Step()
        lines = [b"mkdir " + quote(b"/" + folder)]
        step.folder("phone", folder, fault.kind != "gone", "gone", self.phone)
        for source in chosen:
            key = folder + b"/" + hostile.phone_name(os.path.basename(source))
            self.put_expectation(step, key, self.local[source], fault)
            lines.append(b"put " + quote(source) + b" " + quote(b"/" + folder + b"/"))
        self.step([b"batch", b"-"], fault, step, stdin=b"\n".join(lines) + b"\n")

    # --- backup and restore ------------------------------------------------------------

    # A backup into a folder that holds one already resumes it: it keeps the
    # files whose size and attributes the phone still shows (and seem records
    # saved before) without reading them again. Each backup here is a new one.
    def backup_folder(self):
        return os.path.join(self.scratch, b"backup-" + str(self.backups).encode())

    @rule(fault=PHONE_FAULTS)
    def backup(self, fault):
        self.backups += 1
        run = self.step([b"backup", b"--no-contacts", self.tool.host(self.backup_folder())], fault, Step())
        saved = scan(self.backup_folder())
        # Saved under the local disk's names: each stands for its phone name.
        files = {hostile.phone_path_of(k): v for k, v in saved.items() if k.split(b"/")[0] in (b"a", b"c")}
        whole = {k: v for k, v in self.phone.items()}
        if run.status == 0:
            assert files == whole, (f"{run.text()}\n  backup exit 0 but the saved files differ from the phone: "
                                    f"{sorted(set(files.items()) ^ set(whole.items()))[:4]!r}"[:3000])
            self.saved = whole
            self.saved_in = self.backup_folder()
        elif fault.kind == "none":
            raise AssertionError(f"{run.text()}\n  backup failed with no fault")

    @rule(fault=PHONE_FAULTS)
    def restore(self, fault):
        if self.saved is None:
            return
        step = Step()
        for key, value in self.saved.items():
            if self.phone.get(key) == value or not key.startswith((b"a/", b"c/")):
                continue
            if value == DIR:
                step.folder("phone", key, None if fault.kind != "gone" else False, "gone", self.phone)
            else:
                self.put_expectation(step, key, value, fault)
        self.step([b"restore", self.tool.host(self.saved_in)], fault, step)

    # --- the mount ------------------------------------------------------------------

    @precondition(lambda self: MOUNT)
    @rule(data=st.data(), what=st.sampled_from(["copy in", "copy out", "rename"]), name=hostile.NAMES)
    def through_the_mount(self, data, what, name):
        """`corvane mount`, one copy in or out or a rename in the mounted
        folder, `corvane umount`; then both sides against the model."""
        mount_point = os.path.join(self.scratch, b"mnt")
        os.makedirs(mount_point, exist_ok=True)
        step = Step()
        if what == "copy in":
            source = pick(data, self.local_files())
            if source is None:
                return
            key = b"c/m/" + name
            step.file("phone", key, self.local[source], hostile.phone_can_hold(key), "refused", self.phone)
            operation = lambda: shutil.copyfile(os.path.join(self.tool.local, source),  # noqa: E731
                                                os.path.join(mount_point, key))
        elif what == "copy out":
            source = pick(data, self.phone_files())
            if source is None:
                return
            key = b"dst/" + os.path.basename(source)
            if isinstance(self.local.get(key), tuple) or self.local.get(key) == DIR:
                return  # (shutil writes through a link: a test's choice, not the tool's)
            step.file("local", key, self.phone[source], True, "", self.local)
            operation = lambda: shutil.copyfile(os.path.join(mount_point, source),  # noqa: E731
                                                os.path.join(self.tool.local, key))
        else:
            source = pick(data, self.phone_files())
            if source is None:
                return
            key = source.rsplit(b"/", 1)[0] + b"/r-" + name
            if key == source or key in self.phone:
                return
            can = hostile.phone_can_hold(key)
            step.remove("phone", source, can, "refused")
            step.file("phone", key, self.phone[source], can, "refused", self.phone)
            operation = lambda: os.rename(os.path.join(mount_point, source), os.path.join(mount_point, key))  # noqa: E731
        mounted = self.tool.run([b"mount", b"--virtual", mount_point])
        assert mounted.status == 0 and os.path.ismount(mount_point), f"{mounted.text()}\n  the mount did not start"
        try:
            operation()
            failure = None
        except OSError as error:
            failure = error
        unmounted = self.tool.run([b"umount", mount_point])
        assert unmounted.status == 0 and not os.path.ismount(mount_point), \
            f"{unmounted.text()}\n  the mount did not end after {what} ({failure})"
        actual = {"phone": scan(self.tool.phone, skip=(b"attributes", b"seems")), "local": scan(self.tool.local)}
        done_all = not any(c.must is False for c in step.all_must())
        # The operation's own outcome stands for an exit status: it failed
        # exactly when the model says it must.
        outcome = Run([what.encode(), name], 0 if failure is None else 1, b"", str(failure).encode(), 0.0)
        problems = check(outcome, NO_FAULT, step, {"phone": self.phone, "local": self.local}, actual, KNOWN)
        if (failure is None) != done_all:
            problems.append(f"{what} through the mount {'failed' if failure else 'succeeded'}; the model says "
                            f"it {'succeeds' if done_all else 'fails'}")
        if problems:
            raise AssertionError(f"{what} {source!r} -> {key!r} through the mount: {failure}\n  " + "\n  ".join(problems))
        self.phone, self.local = actual["phone"], actual["local"]

    # --- seems --------------------------------------------------------------------

    @rule(data=st.data(), offset=st.integers(0, 40), written=st.binary(min_size=1, max_size=8), fault=PHONE_FAULTS)
    def seem_write(self, data, offset, written, fault):
        name = pick(data, sorted(self.seems))
        if name is None:
            return
        record = name[:9]
        old = self.seems[name]
        grown = old.ljust(offset + len(written), b"\0")
        new = grown[:offset] + written + grown[offset + len(written):]
        run = self.tool.run([b"seem", b"write", record, str(offset).encode(), b"--hex", written.hex().encode()], fault)
        now = self.read_seems()
        assert now.get(name) in (old, new), f"{run.text()}\n  seem {name!r} is {describe(now.get(name))}"
        if fault.kind in ("none", "latency"):
            assert run.status == 0 and now[name] == new, f"{run.text()}\n  seem write failed with no fault"
        if fault.kind == "gone":
            assert run.status != 0 and now[name] == old, f"{run.text()}\n  seem write with no phone"
        if run.status == 0:
            assert now[name] == new, f"{run.text()}\n  exit 0 but the record is {describe(now[name])}"
        others = {k: v for k, v in now.items() if k != name}
        assert others == {k: v for k, v in self.seems.items() if k != name}, "another seem record changed"
        self.seems = now

    def seem_backup_folder(self):
        return os.path.join(self.scratch, b"seem-backup-" + str(self.seem_backups).encode())

    @rule(fault=PHONE_FAULTS)
    def seem_backup(self, fault):
        self.seem_backups += 1
        folder = self.seem_backup_folder()
        run = self.tool.run([b"seem", b"backup", b"0032", b"0108", self.tool.host(folder)], fault)
        saved = {k: v for k, v in scan(folder).items() if SEEM_FILE.match(k)}
        wanted = {k: v for k, v in self.seems.items() if k[:4] in (b"0032", b"0108")}
        if fault.kind in ("none", "latency"):
            assert run.status == 0, f"{run.text()}\n  seem backup failed with no fault"
        if run.status == 0:
            assert saved == wanted, f"{run.text()}\n  seem backup exit 0 but it holds other bytes"
            self.saved_seems = wanted
            self.saved_seems_in = folder
        assert self.read_seems() == self.seems, "a seem backup changed the phone"

    @rule(fault=PHONE_FAULTS)
    def seem_restore(self, fault):
        if self.saved_seems is None:
            return
        run = self.tool.run([b"seem", b"restore", self.tool.host(self.saved_seems_in)], fault)
        now = self.read_seems()
        # A record that grew after the backup cannot be shortened: its saved
        # bytes go back at its start, the rest stays, and the restore says so.
        grown = {name for name, value in self.saved_seems.items() if len(self.seems.get(name, b"")) > len(value)}
        for name, value in now.items():
            wanted = self.saved_seems.get(name, self.seems.get(name))
            if name in grown:
                wanted += self.seems[name][len(wanted):]
            assert value in (self.seems.get(name), wanted), f"{run.text()}\n  seem {name!r}: {describe(value)}"
        if grown and run.status == 0:
            raise AssertionError(f"{run.text()}\n  seem restore exit 0 but {sorted(grown)} cannot be shortened")
        if grown:
            assert b"cannot shorten a record" in run.out + run.err or fault.kind not in ("none", "latency"), \
                f"{run.text()}\n  a grown record's restore does not say why it failed"
        elif fault.kind in ("none", "latency"):
            assert run.status == 0, f"{run.text()}\n  seem restore failed with no fault"
        if run.status == 0:
            for name, value in self.saved_seems.items():
                assert now.get(name) == value, f"{run.text()}\n  seem restore exit 0 but {name!r} differs"
        self.seems = now


def subprocess_safe_rmtree(path):
    shutil.rmtree(path, ignore_errors=True)


def make_template():
    """The phone's folder as the first run of the tool fills it (the sample)."""
    if hostile.WINDOWS:
        # The first program of a Wine server starts its services, which keep
        # that program's output open: they must not hold a run's pipes.
        subprocess.run(["wine", "cmd", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        checked = hostile.check_twin(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                  "local_names_test.cpp"))
        print(f"tool model test: the Windows names' twin agrees with the tool's {checked} fixed cases", flush=True)
    folder = tempfile.mkdtemp(prefix="corvane-model-template-").encode()
    tool = Tool(TOOL, folder)
    run = tool.run([b"ls", b"/a/"])
    if run.status != 0:
        raise SystemExit(f"the tool does not run against the virtual phone:\n{run.text()}")
    ToolModel.template = tool.phone
    return folder


def show_first_failure(machine):
    """Prints the first failure of a step when it happens. Hypothesis replays a
    failing sequence of steps to shrink it; where a run's outcome depends on
    when a fault lands, the replay can take another path, and hypothesis then
    reports only that ("Unreliable assumption"), never the failure itself.
    Each rule (and initial rule) of the machine is wrapped to print it first."""
    shown = []

    def wrapped(function):
        def run_showing_failure(*args, **kwargs):
            try:
                return function(*args, **kwargs)
            except Exception:
                if not shown:
                    shown.append(True)
                    print("tool model test: the first failure, as it happened (a replay may differ):\n"
                          + traceback.format_exc(), file=sys.stderr, flush=True)
                raise
        return run_showing_failure

    for value in vars(machine).values():
        for marker in ("hypothesis_stateful_rule", "hypothesis_stateful_initialize_rule"):
            step = getattr(value, marker, None)
            if step is not None and hasattr(step, "function"):
                step.function = wrapped(step.function)


def budget():
    long = int(os.environ.get("CORVANE_MODEL_LONG", "0") or 0)
    if long:
        seed = int(os.environ.get("CORVANE_MODEL_SEED") or random.SystemRandom().getrandbits(32))
        return seed, settings(max_examples=25 * long, stateful_step_count=30, deadline=None, database=None,
                              suppress_health_check=list(HealthCheck), print_blob=True)
    seed = int(os.environ.get("CORVANE_MODEL_SEED", "19"))
    return seed, settings(max_examples=int(os.environ.get("CORVANE_MODEL_CASES", "25")),
                          stateful_step_count=int(os.environ.get("CORVANE_MODEL_STEPS", "25")),
                          deadline=None, database=None, suppress_health_check=list(HealthCheck), print_blob=True)


def main():
    template = make_template()
    seed, chosen = budget()
    print(f"tool model test: seed {seed} (CORVANE_MODEL_SEED={seed} repeats it)", flush=True)
    hypothesis.core.global_force_seed = seed
    show_first_failure(ToolModel)
    try:
        hypothesis.stateful.run_state_machine_as_test(ToolModel, settings=chosen)
    except BaseException:
        print(f"tool model test FAILED with seed {seed} (CORVANE_MODEL_SEED={seed} repeats it)", flush=True)
        raise
    finally:
        shutil.rmtree(template, ignore_errors=True)
    print(f"tool model test: passed, seed {seed}, {Tool.runs_total} runs of the tool")


if __name__ == "__main__":
    main()
