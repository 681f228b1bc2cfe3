"""corvane serve's speed against the virtual phone:
  - upload and download of the same bytes through the page's own requests,
    beside `corvane put` and `corvane get` of them (whole runs of the tool);
  - the time the page takes to draw a folder of 1,000 files once its listing
    has arrived (headless chromium, where installed);
  - the server's CPU time while idle for a few seconds.
Run: CORVANE_TOOL=build-linux/cli/corvane /usr/bin/python3 bench/web_bench.py"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli", "tests", "web"))
from serve_fixture import Server  # noqa: E402

TOOL = os.path.abspath(os.environ["CORVANE_TOOL"])
SIZE = 4 * 1024 * 1024
IDLE_SECONDS = 5
MANY = 1000


def timed(run):
    start = time.monotonic()
    result = run()
    return time.monotonic() - start, result


def tool_runs(phone, local):
    env = dict(os.environ, CORVANE_VIRTUAL_PHONE=phone)
    put, _ = timed(lambda: subprocess.run([TOOL, "--virtual", "put", local, "/c/bench.bin"], env=env, check=True,
                                          stdout=subprocess.DEVNULL))
    back = local + ".back"
    get, _ = timed(lambda: subprocess.run([TOOL, "--virtual", "get", "/c/bench.bin", back], env=env, check=True,
                                          stdout=subprocess.DEVNULL))
    with open(local, "rb") as a, open(back, "rb") as b:
        assert a.read() == b.read()
    return put, get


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
    files = {f"/c/many/file{i:04}.txt": b"x" for i in range(MANY)}
    server = Server(TOOL, files=files)
    try:
        local = os.path.join(server.work, "bench.bin")
        with open(local, "wb") as out:
            out.write(data)
        drawn, cookie = draw_time(server)
        headers = {"Cookie": cookie, "Origin": server.origin}
        upload, (status, _, _) = timed(lambda: server.request("POST", "/api/upload?path=/c/web.bin", data, headers))
        assert status == 200
        download, (status, _, body) = timed(lambda: server.request("GET", "/api/download?path=/c/web.bin", None, headers))
        assert status == 200 and body == data
        before = cpu_seconds(server.process.pid)
        time.sleep(IDLE_SECONDS)
        idle = cpu_seconds(server.process.pid) - before
    finally:
        server.stop()
    with tempfile.TemporaryDirectory() as phone:
        local = os.path.join(phone, "bench.bin")
        with open(local, "wb") as out:
            out.write(data)
        put, get = tool_runs(os.path.join(phone, "phone"), local)
    mib = SIZE / 1024 / 1024
    print(f"upload   {mib:.0f} MiB: page {upload:.2f} s, corvane put {put:.2f} s: {put / upload:.2f} x put's speed")
    print(f"download {mib:.0f} MiB: page {download:.2f} s, corvane get {get:.2f} s: {get / download:.2f} x get's speed")
    print(f"a folder of {MANY} files drawn in {drawn * 1000:.0f} ms after its listing arrived")
    print(f"idle for {IDLE_SECONDS} s: {idle:.2f} s of CPU")


if __name__ == "__main__":
    main()
