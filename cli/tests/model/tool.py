"""Runs the real corvane tool as a process against the virtual phone with its
folder on the host, with a fault injected: the phone unplugged part of the
way (the control file), SIGINT or SIGTERM at a moment, no phone at all, a
slow phone, a local folder that is read-only or a local disk that fills up.

A tool named *.exe is the Windows one, run under Wine (WINEPREFIX as the
caller set it up): the host paths it is given are in their Windows form
(Z:\\...), and its data folder is the prefix's, emptied for each new phone."""

import os
import resource
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass

# The library's own time-outs end a run long before this; past it a run hangs.
RUN_LIMIT_SECONDS = 60
NOBODY = 65534
# Wine takes this long to start a program: an unplug at a moment counts from then.
WINE_START_MS = 700


@dataclass(frozen=True)
class Fault:
    kind: str = "none"  # none latency unplug sigint sigterm gone readonly diskfull
    ms: int = 0  # when (unplug, signals), how slow (latency), or bytes the disk holds (diskfull)
    # Instead of a moment: the fault comes once this phone file (a key of the
    # phone's folder) has bytes other than before, with every reply `slow` ms late so that the
    # write is still going then. Regression cases use it to cut a write.
    when_written: bytes = b""
    slow: int = 0

    def interrupts(self) -> bool:
        return self.kind in ("unplug", "sigint", "sigterm")

    def __repr__(self):
        return f"Fault({self.kind!r}, {self.ms})"


NO_FAULT = Fault()


@dataclass
class Run:
    args: list
    status: int
    out: bytes
    err: bytes
    seconds: float

    def text(self) -> str:
        shown = " ".join(repr(a) for a in self.args)
        return (f"corvane {shown}\n  status {self.status} after {self.seconds:.1f} s\n"
                f"  stdout {self.out[-1500:]!r}\n  stderr {self.err[-1500:]!r}")


class Tool:
    runs_total = 0  # runs of the tool in this process, for the report

    def __init__(self, binary: str, scratch: bytes):
        self.binary = binary
        self.wine = binary.lower().endswith(".exe")
        self.scratch = scratch
        self.phone = os.path.join(scratch, b"phone")
        self.local = os.path.join(scratch, b"local")
        self.control = os.path.join(scratch, b"control")
        os.makedirs(self.local, exist_ok=True)
        open(self.control, "ab").close()

    def host(self, path: bytes) -> bytes:
        """An absolute host path as the tool takes it: Z:\\... under Wine."""
        return b"Z:" + path.replace(b"/", b"\\") if self.wine else path

    def environment(self, fault: Fault) -> dict:
        env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
        env.update({
            "CORVANE_VIRTUAL_PHONE": os.fsdecode(self.host(self.phone)),
            "CORVANE_VIRTUAL_CONTROL": os.fsdecode(self.host(self.control)),
            # The watcher's pauses of seconds pass ten times as fast.
            "CORVANE_VIRTUAL_SPEED": "10",
        })
        if not self.wine:
            # (Wine sets LOCALAPPDATA from its prefix whatever it is given: see
            # wine_data_folder.)
            env.update({"XDG_DATA_HOME": os.fsdecode(os.path.join(self.scratch, b"data")),
                        "XDG_STATE_HOME": os.fsdecode(os.path.join(self.scratch, b"state")),
                        "HOME": os.fsdecode(self.scratch)})
        if fault.kind == "latency" or fault.slow:
            env["CORVANE_VIRTUAL_LATENCY_MS"] = str(fault.slow or fault.ms)
        if fault.kind == "gone":
            env["CORVANE_VIRTUAL_UNPLUGGED"] = "1"
        return env

    def run(self, args: list, fault: Fault = NO_FAULT, stdin: bytes = b"") -> Run:
        Tool.runs_total += 1
        # With no phone the tool waits for one: two seconds say as much as its default.
        command = ([b"wine"] if self.wine else []) + [self.binary] + (["--wait", "2"] if fault.kind == "gone" else []) + args
        preexec = None
        if fault.kind == "diskfull":
            limit = fault.ms

            def preexec():
                # Writes past the limit fail with EFBIG, as on a full disk.
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        read_only = os.path.join(self.local, b"dst")
        if fault.kind == "readonly":
            if os.geteuid() == 0:
                # root writes anywhere: the run is nobody's, to whom 0555 means it.
                command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + command
                subprocess.run(["chmod", "-R", "a+rwX", self.scratch], check=True)
            os.chmod(read_only, 0o555)
        started = time.monotonic()
        process = subprocess.Popen(command, cwd=self.local, env=self.environment(fault), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec)
        if fault.interrupts():
            process.stdin.write(stdin)
            process.stdin.close()
            process.stdin = None
            self.wait_for_moment(fault, process)
            if fault.kind == "unplug":
                with open(self.control, "ab") as control:
                    control.write(b"unplug\n")
            elif process.poll() is None:
                process.send_signal(signal.SIGINT if fault.kind == "sigint" else signal.SIGTERM)
            stdin = None
        try:
            out, err = process.communicate(stdin, timeout=RUN_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            err += b"\n[model test: killed, the run hung]"
        if fault.kind == "readonly":
            os.chmod(read_only, 0o755)
        status = process.returncode if process.returncode >= 0 else 128 - process.returncode
        if self.wine:
            out, err = out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n")
        return Run(args, status, out, err, time.monotonic() - started)

    def wait_for_moment(self, fault: Fault, process):
        if not fault.when_written:
            time.sleep((fault.ms + (WINE_START_MS if self.wine else 0)) / 1000)
            return
        # The running phone has taken a line of the control file: it will take the unplug.
        self.control_and_wait(f"latency {fault.slow}".encode(), process)
        watched = os.path.join(self.phone, fault.when_written)
        size = lambda: os.path.getsize(watched) if os.path.exists(watched) else 0  # noqa: E731
        before = size()
        deadline = time.monotonic() + RUN_LIMIT_SECONDS
        while time.monotonic() < deadline and process.poll() is None:
            if size() not in (0, before):
                return
            time.sleep(0.001)

    def control_and_wait(self, line: bytes, process):
        """Appends a line to the control file and waits until the phone has answered it."""
        with open(self.control, "ab") as control:
            control.write(line + b"\n")
        # The phone keys its answer by the control file's size just past the line.
        answered = str(os.path.getsize(self.control)).encode() + b" " + line + b": ok"
        deadline = time.monotonic() + RUN_LIMIT_SECONDS
        while time.monotonic() < deadline and process.poll() is None:
            try:
                with open(self.control + b".log", "rb") as log:
                    if answered in log.read().splitlines():
                        return
            except FileNotFoundError:
                pass
            time.sleep(0.002)

    def fresh_phone(self, template: bytes):
        shutil.rmtree(self.phone, ignore_errors=True)
        shutil.copytree(template, self.phone, symlinks=True)
        if self.wine:
            # Pending repairs of another phone's files must not meet this one.
            shutil.rmtree(wine_data_folder(), ignore_errors=True)


_wine_data = None


def wine_data_folder() -> bytes:
    """The tool's data folder under Wine (%LOCALAPPDATA%\\corvane), as a host path."""
    global _wine_data
    if _wine_data is None:
        windows = subprocess.run(["wine", "cmd", "/c", "echo %LOCALAPPDATA%"], capture_output=True,
                                 check=True).stdout.strip()
        host = subprocess.run(["winepath", "-u", windows], capture_output=True, check=True).stdout.strip()
        assert host.startswith(b"/"), f"LOCALAPPDATA is {windows!r} ({host!r} on the host)"
        _wine_data = os.path.join(host, b"corvane")
    return _wine_data
