"""corvane serve against the virtual phone, for the web tests: a fresh phone
folder, a control file to unplug and plug it, the address the tool printed."""

import http.client
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

ADDRESS = re.compile(r"http://127\.0\.0\.1:(\d+)/(\?token=([0-9a-f]+))?")
# Bounded waits: a condition looked at every 50 ms, for 20 s at most.
WAIT_SECONDS = 20
WAIT_STEP = 0.05


def read_text(path):
    with open(path) as text:
        return text.read()


def wait_until(condition, what, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(WAIT_STEP)
    raise AssertionError(f"timed out waiting for {what}")


class Server:
    """One `corvane serve --virtual --port 0` with a phone of its own."""

    def __init__(self, tool, extra=(), files=None, env_over=None):
        """`files`: {phone path: bytes} the phone holds when it starts (the
        virtual phone reads its folder once, as it starts); `env_over`: variables
        set over the fixture's own."""
        self.work = tempfile.mkdtemp(prefix="corvane-web-")
        self.phone = os.path.join(self.work, "phone")
        for path, data in (files or {}).items():
            local = os.path.join(self.phone, *path.strip("/").split("/"))
            os.makedirs(os.path.dirname(local), exist_ok=True)
            with open(local, "wb") as out:
                out.write(data)
        self.control = os.path.join(self.work, "control")
        open(self.control, "w").close()
        env = dict(os.environ)
        env.update(CORVANE_VIRTUAL_PHONE=self.phone, CORVANE_VIRTUAL_CONTROL=self.control,
                   XDG_DATA_HOME=os.path.join(self.work, "data"), HOME=self.work,
                   # The watcher's pauses of seconds (a replugged phone found again) pass ten times as fast.
                   CORVANE_VIRTUAL_SPEED="10")
        env.update(env_over or {})
        self.log = open(os.path.join(self.work, "serve.log"), "w+")
        self.process = subprocess.Popen([tool, "serve", "--virtual", "--port", "0", *extra],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True, env=env)
        self.address = None
        for line in self.process.stdout:
            match = ADDRESS.search(line)
            if match:
                self.address = match.group(0)
                self.port = int(match.group(1))
                self.token = match.group(3)
                break
        if self.address is None:
            raise AssertionError("corvane serve printed no address: " + self.stderr())
        # What the server prints after its address is read as it comes: a
        # pipe nobody reads fills up and stops the server in its next print.
        self.printed = []
        self.reader = threading.Thread(target=lambda: self.printed.extend(self.process.stdout), daemon=True)
        self.reader.start()
        self.base = f"http://127.0.0.1:{self.port}"
        self.origin = self.base

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=10)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            # The process has ended: its output ends, and so does the reader.
            self.reader.join(timeout=WAIT_SECONDS)
            self.process.stdout.close()
            self.log.close()
            shutil.rmtree(self.work, ignore_errors=True)

    # --- plain HTTP
    def request(self, method, target, body=None, headers=None, host=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        all_headers = {"Host": f"127.0.0.1:{self.port}" if host is None else host}
        all_headers.update(headers or {})
        connection.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        for name, value in all_headers.items():
            connection.putheader(name, value)
        if body is not None:
            connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, dict(response.getheaders()), data

    def session_cookie(self):
        """Spends the token: the cookie it is exchanged for."""
        status, headers, _ = self.request("GET", "/?token=" + self.token)
        assert status == 303, status
        cookie = headers["Set-Cookie"].split(";")[0]
        wait_until(lambda: b'"connected":true' in self.request("GET", "/api/state", headers={"Cookie": cookie})[2],
                   "the phone to be connected")
        return cookie

    # --- the virtual phone
    def control_line(self, line):
        """One line to the virtual phone; returns its answer ("ok" and what it
        tells) once the phone has carried it out (the answer is keyed by the
        control file's size past the line)."""
        with open(self.control, "a") as control:
            control.write(line + "\n")
        key = f"{os.path.getsize(self.control)} {line}: "
        log = self.control + ".log"

        def answer():
            lines = read_text(log).splitlines() if os.path.exists(log) else []
            return next((found[len(key):] for found in lines if found.startswith(key)), None)
        told = wait_until(answer, f"the phone to carry out '{line}'")
        assert told.startswith("ok"), f"{line}: {told}"
        return told
