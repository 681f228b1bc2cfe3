"""What a step expects, and the check of a run against it.

A step names every entry of either side it may change, each with its old
value (the model's), its new value and whether it must be done (True), must
not be (False: refused, no room, a local disk that fails) or may go either
way (None: too close to an edge to say). Every other entry must stay byte for
byte as it was. After the run each named entry must be its old value or its
new one, never anything else (a partial file, mixed bytes); exit 0 exactly
when everything that must be done is; every success line's file is there
whole; a failure names its real cause, once."""

import re
from dataclasses import dataclass, field

from hostile import WINDOWS
from sides import DIR, describe, parents

# What a failure message must say, by cause.
CAUSES = {
    "gone": rb"(?i)phone (is )?(gone|went away|not connected|disconnected|unplugged)|no phone",
    "full": rb"(?i)phone full|no room|no space|not enough (free )?space",
    "refused": rb"(?i)refus|too long|cannot hold|not allowed|invalid|same name|twice|no such|not empty|exists"
               rb"|not followed|is a folder|no match",
    "local": rb"(?i)permission denied|read-only|file too large|no space left|disk",
    "interrupted": rb"(?i)interrupt",
}
# A phone that went away is said once, not once a file: a run that failed for
# it says no more than this many lines.
GONE_LINES = 3
# A run without a phone ends within the tool's own wait for one (30 s) and
# the start and end of its process: a run that the fault left with no phone
# to find waits those 30 s in full, so the bound cannot be the wait itself.
GONE_SECONDS = 35

SUCCESS_LINE = re.compile(rb"^(.*) -> (.*) \((\d+) bytes\)$", re.M)


@dataclass
class Change:
    new: object
    must: object  # True, False or None (either)
    cause: str = ""  # why it must not be done


@dataclass
class Step:
    phone: dict = field(default_factory=dict)
    local: dict = field(default_factory=dict)

    def side(self, name):
        return self.phone if name == "phone" else self.local

    def file(self, side: str, key: bytes, content, must, cause="", model=None):
        """A file to be written; the folders on its way come with it (a
        refused file may leave them or not)."""
        changes = self.side(side)
        for folder in parents(key):
            if (model is None or folder not in model) and folder not in changes:
                changes[folder] = Change(DIR, True if must is True else None)
        changes[key] = Change(content, must, cause)

    def folder(self, side: str, key: bytes, must, cause="", model=None):
        self.file(side, key, DIR, must, cause, model)

    def remove(self, side: str, key: bytes, must, cause=""):
        self.side(side)[key] = Change(None, must, cause)

    def all_must(self):
        return [c for s in (self.phone, self.local) for c in s.values()]


class Verdict:
    def __init__(self, run):
        self.run = run
        self.problems = []

    def problem(self, text):
        self.problems.append(text)


def check(run, fault, step: Step, models: dict, actual: dict, known=frozenset()) -> list:
    """The problems of `run` under `fault`: an empty list when it kept every
    rule. `models` and `actual` map "phone"/"local" to trees."""
    verdict = Verdict(run)
    done_all = True  # every entry that must be done is
    undone_must = []
    done_forbidden = []
    for side in ("phone", "local"):
        model, there, changes = models[side], actual[side], step.side(side)
        for key in set(model) | set(there) | set(changes):
            old, now = model.get(key), there.get(key)
            change = changes.get(key)
            if change is None:
                if now != old:
                    verdict.problem(f"{side} {key!r}: no step was to change it, yet it is {describe(now)} "
                                    f"(was {describe(old)})")
                continue
            if now != old and now != change.new:
                verdict.problem(f"{side} {key!r}: {describe(now)}, neither the old {describe(old)} nor the new "
                                f"{describe(change.new)} (a partial or mixed file)")
                continue
            done = now == change.new
            if change.must is True and not done and old != change.new:
                done_all = False
                undone_must.append((side, key))
            if change.must is False and done and old != change.new:
                done_forbidden.append((side, key, change.cause))

    calm = fault.kind in ("none", "latency", "readonly", "diskfull")
    if fault.kind == "gone":
        if run.status == 0:
            verdict.problem("exit 0 with no phone")
        for side, key, _ in done_forbidden:
            verdict.problem(f"{side} {key!r} changed with no phone")
    if calm:
        for side, key in undone_must:
            verdict.problem(f"{side} {key!r} was to be done and is not")
        for side, key, cause in done_forbidden:
            verdict.problem(f"{side} {key!r} was to fail ({cause}) and was done")
    must_fail = any(c.must is False for c in step.all_must())
    if run.status == 0 and (not done_all or must_fail and fault.kind != "gone"):
        if not done_all or calm:
            verdict.problem("exit 0 though not everything named was done")
    if run.status != 0 and calm and done_all and not must_fail and not any(c.must is None for c in step.all_must()):
        verdict.problem("a failure exit though everything named was done")
    if run.status != 0:
        check_message(verdict, run, fault, step, done_all, known)
    check_success_lines(verdict, run, actual)
    return verdict.problems


def expected_causes(fault, step: Step):
    """The causes a failure may name: the step's own (a refusal, no room, the
    local disk) and, under a fault that cuts the run, the fault's."""
    # A cause "refused|full": either is the real one (a name the phone refuses
    # for a file that would not fit either).
    own = sorted({cause for c in step.all_must() if c.must is not True and c.cause for cause in c.cause.split("|")})
    if fault.kind == "gone":
        return ["gone"]
    if fault.kind == "unplug":
        return own + ["gone", "interrupted"]
    if fault.kind in ("sigint", "sigterm"):
        return own + ["interrupted"]
    return own


def check_message(verdict, run, fault, step, done_all, known):
    if fault.kind == "sigterm" and run.status == 128 + 15:
        return  # ended by the signal itself
    if fault.kind == "sigint" and run.status == 130:
        return
    causes = expected_causes(fault, step)
    if fault.kind == "unplug" and done_all:
        return  # all was done before the phone went
    if causes and not any(re.search(CAUSES[c], run.err) for c in causes):
        verdict.problem(f"the failure message does not name the cause ({' or '.join(causes)})")
    if "gone" in causes:
        if len(run.err.splitlines()) > GONE_LINES and "gone-per-file" not in known:
            verdict.problem(f"the phone gone is said in {len(run.err.splitlines())} lines, not once")
        if run.seconds > GONE_SECONDS:
            verdict.problem(f"with no phone the run took {run.seconds:.0f} s")


def check_success_lines(verdict, run, actual):
    for source, target, size in SUCCESS_LINE.findall(run.out):
        if WINDOWS and not target.startswith(b"/"):
            target = target.replace(b"\\", b"/")  # a Windows path's separators
        side, key = ("phone", target[1:]) if target.startswith(b"/") else ("local", target)
        now = actual[side].get(key)
        if not isinstance(now, bytes) or len(now) != int(size):
            verdict.problem(f"success line for {target!r} ({int(size)} bytes) but it is {describe(now)}")
