"""corvane serve's speed against the virtual phone:
  - upload and download of the same bytes (one 8 MiB file, and a folder of
    small files) through the page's own requests, beside `corvane put` and
    `corvane get` of them. Like for like: the server is started once and only
    its requests are timed; each run of the tool has the time of the same run
    on an empty file (an empty folder) taken off, which is its start-up (the
    library loaded, the phone found) and its ending;
  - the time the page takes to draw a folder of 1,000 files once its listing
    has arrived (headless chromium, where installed);
  - the server's CPU time while idle for a few seconds.
Run: CORVANE_TOOL=build-linux/cli/corvane /usr/bin/python3 bench/web_bench.py"""

import http.client
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli", "tests", "web"))
from serve_fixture import Server  # noqa: E402

TOOL = os.path.abspath(os.environ["CORVANE_TOOL"])
SIZE = 8 * 1024 * 1024
# A folder of small files, as a photo or ringtone folder's worth of them.
SMALL_FILES = {f"f{i // 25}/file{i:03}.bin": os.urandom(2048 + 97 * i) for i in range(100)}
IDLE_SECONDS = 5
MANY = 1000
GOAL = 0.9
MANY_FILES = {f"/c/many/file{i:04}.txt": b"x" for i in range(MANY)}
# The phone's clock as the tool's runs have it (the test fixture's runs ten
# times as fast, which would flatter the page): the same for both sides.
SAME_PHONE = {"CORVANE_VIRTUAL_SPEED": "1"}


def timed(run):
    start = time.monotonic()
    result = run()
    return time.monotonic() - start, result


def write_tree(root, files):
    for relative, data in files.items():
        path = os.path.join(root, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)


def read_tree(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as data:
                found[os.path.relpath(path, root).replace(os.sep, "/")] = data.read()
    return found


class Tool:
    """Runs of the tool on a phone folder of their own."""

    def __init__(self, work):
        self.env = dict(os.environ, CORVANE_VIRTUAL_PHONE=os.path.join(work, "phone"), **SAME_PHONE)

    def run(self, *arguments):
        seconds, _ = timed(lambda: subprocess.run([TOOL, "--virtual", *arguments], env=self.env, check=True,
                                                  stdout=subprocess.DEVNULL))
        return seconds


def tool_times(work, data):
    """put and get of the file and of the folder, each less the same run on nothing."""
    tool = Tool(work)
    # The phone holds what the page's phone holds (the folder the page draws).
    write_tree(os.path.join(work, "phone", "c"), {relative[len("/c/"):]: data for relative, data in MANY_FILES.items()})
    local = os.path.join(work, "local")
    write_tree(local, {"big.bin": data, "empty": b""})
    write_tree(os.path.join(local, "folder"), SMALL_FILES)
    os.makedirs(os.path.join(local, "nothing"))
    times = {}
    times["file put"] = tool.run("put", os.path.join(local, "big.bin"), "/c/big.bin") - \
        tool.run("put", os.path.join(local, "empty"), "/c/empty")
    back = os.path.join(work, "back")
    os.makedirs(back)
    times["file get"] = tool.run("get", "/c/big.bin", os.path.join(back, "big.bin")) - \
        tool.run("get", "/c/empty", os.path.join(back, "empty"))
    times["folder put"] = tool.run("put", "-r", os.path.join(local, "folder"), "/c/") - \
        tool.run("put", "-r", os.path.join(local, "nothing"), "/c/")
    times["folder get"] = tool.run("get", "-r", "/c/folder", back + "/") - \
        tool.run("get", "-r", "/c/nothing", back + "/")
    with open(os.path.join(back, "big.bin"), "rb") as got:
        assert got.read() == data, "corvane get gave other bytes"
    assert read_tree(os.path.join(back, "folder")) == SMALL_FILES, "corvane get -r gave other files"
    return times


class PageRequests:
    """The page's requests on one kept-alive connection, as a browser sends them."""

    def __init__(self, server, cookie):
        self.connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=120)
        self.headers = {"Cookie": cookie, "Origin": server.origin, "Host": f"127.0.0.1:{server.port}"}

    def send(self, method, target, body=None):
        headers = dict(self.headers)
        if body is not None:
            headers["Content-Type"] = "application/octet-stream"
        self.connection.request(method, target, body=body, headers=headers)
        response = self.connection.getresponse()
        answer = response.read()
        assert response.status == 200, (target, response.status, answer[:200])
        return answer

    def upload(self, path, data, folders=False):
        return self.send("POST", f"/api/upload?path={urllib.parse.quote(path)}&job=bench" + ("&folders=1" if folders else ""),
                         data)


def page_times(server, cookie, data):
    page = PageRequests(server, cookie)
    times = {}
    times["file put"], _ = timed(lambda: page.upload("/c/web.bin", data))
    times["file get"], body = timed(lambda: page.send("GET", "/api/download?path=/c/web.bin&job=bench"))
    assert body == data, "the page's download gave other bytes"
    # A folder: one upload a file, one after the other, as the page sends
    # them (the folders made when asked, with a folder's first file).
    def upload_folder():
        landed = set()
        for relative, bytes_ in SMALL_FILES.items():
            parent = relative.rsplit("/", 1)[0]
            page.upload("/c/webfolder/" + relative, bytes_, folders=parent not in landed)
            landed.add(parent)
    times["folder put"], _ = timed(upload_folder)
    times["folder get"], zipped = timed(lambda: page.send("GET", "/api/download-folder?path=/c/webfolder&job=bench"))
    archive = zipfile.ZipFile(io.BytesIO(zipped))
    got = {name[len("webfolder/"):]: archive.read(name) for name in archive.namelist() if not name.endswith("/")}
    assert got == SMALL_FILES, "the page's folder download gave other files"
    return times


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def draw_time(server):
    """The drawing's time and the session cookie the browser was given."""
    from browser_test import browser
    driver = browser(tempfile.mkdtemp())
    try:
        driver.get(server.address)
        cookie = driver.get_cookie("corvane_session")
        driver.execute_async_script("const done = arguments[0]; (function wait() { state.connected ? done() : setTimeout(wait, 50); })()")
        driver.execute_async_script("const done = arguments[0]; openFolder('/c/many').then(() => requestAnimationFrame(() => setTimeout(done, 0)))")
        drawn = float(driver.execute_script("return document.querySelector('#listing tbody').dataset.drawMs")) / 1000
        return drawn, f"corvane_session={cookie['value']}"
    finally:
        driver.quit()


def main():
    data = os.urandom(SIZE)
    server = Server(TOOL, files=MANY_FILES, env_over=SAME_PHONE)
    try:
        drawn, cookie = draw_time(server)
        page = page_times(server, cookie, data)
        before = cpu_seconds(server.process.pid)
        time.sleep(IDLE_SECONDS)
        idle = cpu_seconds(server.process.pid) - before
    finally:
        server.stop()
    work = tempfile.mkdtemp(prefix="corvane-web-bench-")
    try:
        tool = tool_times(work, data)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    what = {"file": f"{SIZE // 1024 // 1024} MiB file", "folder": f"folder of {len(SMALL_FILES)} small files "
            f"({sum(map(len, SMALL_FILES.values())) // 1024} KiB)"}
    short = []
    for key in ["file put", "file get", "folder put", "folder get"]:
        kind, verb = key.split()
        ratio = tool[key] / page[key]
        print(f"{'upload' if verb == 'put' else 'download':8} {what[kind]}: page {page[key]:.2f} s, "
              f"corvane {verb} {tool[key]:.2f} s (start-up taken off): the page at {ratio:.2f} x {verb}'s speed")
        if ratio < GOAL:
            short.append(key)
    print(f"a folder of {MANY} files drawn in {drawn * 1000:.0f} ms after its listing arrived")
    print(f"idle for {IDLE_SECONDS} s: {idle:.2f} s of CPU")
    if short:
        print(f"below {GOAL} x the tool: {', '.join(short)}")


if __name__ == "__main__":
    main()
