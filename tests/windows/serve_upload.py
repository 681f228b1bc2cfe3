"""corvane.exe serve under Wine, from the Linux side: the address it printed
opens the page (the token exchanged for the session cookie), and a file
uploaded through the page's own request lands on the virtual phone byte for
byte and downloads the same. Arguments: the address, the phone's folder, and
a file holding the session cookie when the browser has spent the token."""

import http.client
import os
import sys
import time
import urllib.parse

address, phone = sys.argv[1], sys.argv[2]
parts = urllib.parse.urlsplit(address)
port = parts.port
origin = f"http://127.0.0.1:{port}"
DEADLINE = time.monotonic() + 60


def request(method, target, body=None, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    connection.request(method, target, body, headers or {})
    response = connection.getresponse()
    data = response.read()
    connection.close()
    return response.status, response.getheader("Set-Cookie"), data


if len(sys.argv) > 3:
    with open(sys.argv[3]) as saved:
        session = {"Cookie": saved.read().strip()}
    status, _, _ = request("GET", "/?" + parts.query)
    assert status == 403, f"a spent token opened the page: {status}"
else:
    status, cookie, _ = request("GET", "/?" + parts.query)
    assert status == 303 and cookie, (status, cookie)
    session = {"Cookie": cookie.split(";")[0]}
status, _, page = request("GET", "/", headers=session)
assert status == 200 and b"<title>Corvane" in page, status
while b'"connected":true' not in request("GET", "/api/state", headers=session)[2]:
    assert time.monotonic() < DEADLINE, "the virtual phone never connected"
    time.sleep(0.1)
data = os.urandom(30000)
status, _, answer = request("POST", "/api/upload?path=/c/served.bin", data, {**session, "Origin": origin})
assert status == 200, (status, answer)
status, _, back = request("GET", "/api/download?path=/c/served.bin", headers=session)
assert status == 200 and back == data, status
with open(os.path.join(phone, "c", "served.bin"), "rb") as stored:
    assert stored.read() == data
status, _, _ = request("GET", "/api/state", headers={**session, "Origin": "http://evil.example"})
assert status == 403, status
print(f"serve: the page, a {len(data)}-byte upload on the phone and back, another site refused")
