"""corvane serve's guards, with a plain HTTP client: each request that must be
refused is refused with its status, and the phone is left as it was."""

import hashlib
import json
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from serve_fixture import Server  # noqa: E402

TOOL = os.environ["CORVANE_TOOL"]
EVIL = "http://evil.example"


def tree(folder):
    """Every file and folder below `folder` with its bytes' hash: what 'nothing changed' compares."""
    found = {}
    for root, folders, files in os.walk(folder):
        for name in folders:
            found[os.path.relpath(os.path.join(root, name), folder)] = "folder"
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as data:
                found[os.path.relpath(path, folder)] = hashlib.sha256(data.read()).hexdigest()
    return found


class Guards(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(TOOL)
        cls.cookie = cls.server.session_cookie()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def call(self, method, target, body=None, origin=True, cookie=True, host=None, headers=None):
        all_headers = dict(headers or {})
        if origin is True:
            all_headers["Origin"] = self.server.origin
        elif origin:
            all_headers["Origin"] = origin
        if cookie is True:
            all_headers["Cookie"] = self.cookie
        elif cookie:
            all_headers["Cookie"] = cookie
        return self.server.request(method, target, body, all_headers, host)

    def assertRefusedAndUnchanged(self, expected_status, *request, **options):
        before = tree(self.server.phone)
        status, headers, body = self.call(*request, **options)
        self.assertEqual(status, expected_status, body)
        self.assertNotIn("Access-Control-Allow-Origin", headers)
        self.assertEqual(tree(self.server.phone), before, "the phone changed")
        return body

    def test_the_page_answers_with_the_session(self):
        status, headers, body = self.call("GET", "/")
        self.assertEqual(status, 200)
        self.assertIn(b"<title>Corvane", body)
        self.assertIn("default-src 'self'", headers["Content-Security-Policy"])
        status, _, body = self.call("GET", "/api/state")
        self.assertEqual(status, 200)
        self.assertTrue(json.loads(body)["connected"])

    def test_a_host_that_is_not_this_server_is_refused(self):
        port = self.server.port
        for host in [f"evil.example:{port}", f"127.0.0.1:{port + 1}", f"localhost.evil.example:{port}",
                     f"127.0.0.1.evil.example:{port}", "127.0.0.1", f"[::2]:{port}", f"127.0.0.1:{port}x", ""]:
            with self.subTest(host=host):
                self.assertRefusedAndUnchanged(403, "GET", "/api/state", host=host)
        for host in [f"localhost:{port}", f"LOCALHOST:{port}", f"127.0.0.1:{port}", f"[::1]:{port}"]:
            with self.subTest(allowed=host):
                self.assertEqual(self.call("GET", "/api/state", host=host)[0], 200)

    def test_no_session_no_page(self):
        for cookie in [None, "corvane_session=", "corvane_session=" + "0" * 64, "other=" + self.cookie.split("=")[1],
                       self.cookie + "0"]:
            with self.subTest(cookie=cookie):
                for target in ["/", "/app.js", "/api/state", "/api/list?path=/a", "/api/events"]:
                    self.assertRefusedAndUnchanged(403, "GET", target, cookie=cookie or False)

    def test_a_wrong_or_spent_token_is_refused(self):
        for token in ["", "0" * 64, self.server.token[:-1], self.server.token.upper(), self.server.token]:
            with self.subTest(token=token):
                status, headers, _ = self.call("GET", "/?token=" + token, cookie=False)
                self.assertEqual(status, 403)
                self.assertNotIn("Set-Cookie", headers)

    def test_requests_from_another_site_are_refused(self):
        cases = [
            ("POST", "/api/mkdir", json.dumps({"path": "/c/evil"}).encode()),
            ("POST", "/api/upload?path=/c/evil.txt", b"evil"),
            ("POST", "/api/delete", json.dumps({"path": "/a/mobile"}).encode()),
            ("POST", "/api/seem-write", json.dumps({"seem": 50, "record": 1, "offset": 0, "data": "ff"}).encode()),
            ("POST", "/api/seem-set", json.dumps({"edits": ["display.timeout=60"], "confirmed": True}).encode()),
            ("GET", "/api/events", None),
            ("GET", "/api/state", None),
        ]
        for origin in [EVIL, f"http://127.0.0.1:{self.server.port + 1}", "null", f"https://127.0.0.1:{self.server.port}",
                       f"http://127.0.0.1:{self.server.port}@evil.example"]:
            for method, target, body in cases:
                with self.subTest(origin=origin, target=target):
                    self.assertRefusedAndUnchanged(403, method, target, body, origin=origin)

    def test_a_change_without_origin_is_refused(self):
        self.assertRefusedAndUnchanged(403, "POST", "/api/mkdir", json.dumps({"path": "/c/nameless"}).encode(),
                                       origin=False)

    def test_websockets_are_refused(self):
        upgrade = {"Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Version": "13",
                   "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}
        self.assertRefusedAndUnchanged(403, "GET", "/api/events", origin=EVIL, headers=upgrade)
        self.assertRefusedAndUnchanged(400, "GET", "/api/events", headers=upgrade)

    def test_traversal_in_every_path_parameter_is_refused(self):
        bad_paths = ["/a/../c", "/a/mobile/..", "/a/./mobile", "a/mobile", "/a//mobile", "/a/mobile\\..\\x", "/..",
                     "/a/mob\x01ile", "/"]
        for path in bad_paths:
            quoted = urllib.parse.quote(path, safe="")
            # The same '..' spelled with %2e: decoded once, then refused.
            encoded = quoted.replace(".", "%2e")
            for spelled in {quoted, encoded}:
                gets = [f"/api/list?path={spelled}", f"/api/download?path={spelled}",
                        f"/api/download-folder?path={spelled}"]
                for target in gets:
                    with self.subTest(target=target):
                        self.assertRefusedAndUnchanged(400, "GET", target)
                with self.subTest(upload=spelled):
                    self.assertRefusedAndUnchanged(400, "POST", f"/api/upload?path={spelled}", b"x")
            for route, body in [("/api/mkdir", {"path": path}), ("/api/delete", {"path": path}),
                                ("/api/rename", {"from": path, "to": "/c/moved"}),
                                ("/api/rename", {"from": "/c/nothing", "to": path})]:
                with self.subTest(route=route, body=body):
                    self.assertRefusedAndUnchanged(400, "POST", route, json.dumps(body).encode())
        for name in ["..", "../../etc", "x/../..", "."]:
            for route, key in [("/api/seem-putback", "saved"), ("/api/restore", "name")]:
                with self.subTest(route=route, name=name):
                    self.assertRefusedAndUnchanged(400, "POST", route, json.dumps({key: name}).encode())

    # Every JSON field a request's body carries, in a body that would change
    # the phone were the field taken: each wrongly typed value is refused
    # with 400 and words naming the field, before anything is done.
    BODY_FIELDS = [
        ("/api/mkdir", {"path": "/c/typed"}, "path", "text"),
        ("/api/delete", {"path": "/c/kept.txt"}, "path", "text"),
        ("/api/rename", {"from": "/c/kept.txt", "to": "/c/moved.txt"}, "from", "text"),
        ("/api/rename", {"from": "/c/kept.txt", "to": "/c/moved.txt"}, "to", "text"),
        ("/api/rename", {"from": "/c/kept.txt", "to": "/c/moved.txt", "job": "j"}, "job", "text"),
        ("/api/cancel", {"job": "j"}, "job", "text"),
        ("/api/seem-write", {"seem": 50, "record": 1, "offset": 0, "data": "ff"}, "seem", "number"),
        ("/api/seem-write", {"seem": 50, "record": 1, "offset": 0, "data": "ff"}, "record", "number"),
        ("/api/seem-write", {"seem": 50, "record": 1, "offset": 0, "data": "ff"}, "offset", "number"),
        ("/api/seem-write", {"seem": 50, "record": 1, "offset": 0, "data": "ff"}, "data", "text"),
        ("/api/seem-set", {"edits": ["display.timeout=60"], "confirmed": True}, "edits", "words"),
        ("/api/seem-set", {"edits": ["display.timeout=60"], "confirmed": True}, "confirmed", "flag"),
        ("/api/seem-putback", {"saved": "none"}, "saved", "text"),
        ("/api/mode", {"mode": "modem"}, "mode", "text"),
        ("/api/backup", {"job": "j", "contacts": False}, "job", "text"),
        ("/api/backup", {"job": "j", "contacts": False}, "contacts", "flag"),
        ("/api/restore", {"name": "none", "dryRun": False}, "name", "text"),
        ("/api/restore", {"name": "none", "dryRun": False}, "dryRun", "flag"),
        ("/api/restore", {"name": "none", "dryRun": False, "job": "j"}, "job", "text"),
    ]
    WRONG_VALUES = {
        "text": [1, True, None, [], {}, ["/c/x"]],
        "number": ["50", True, None, -1, 1.5, [], {}, 0x1_0000_0000],
        "flag": ["yes", "true", 1, 0, None, [], {}],
        "words": ["display.timeout=60", [1], [None], {}, True, None],
    }

    def test_a_wrongly_typed_field_is_refused(self):
        self.assertEqual(self.call("POST", "/api/upload?path=/c/kept.txt", b"kept")[0], 200)
        for route, body, field, kind in self.BODY_FIELDS:
            for wrong in self.WRONG_VALUES[kind]:
                with self.subTest(route=route, field=field, value=wrong):
                    answer = self.assertRefusedAndUnchanged(400, "POST", route,
                                                            json.dumps({**body, field: wrong}).encode())
                    self.assertIn(f"'{field}'", json.loads(answer)["error"])
        backups = os.path.join(self.server.work, "data", "corvane", "phone-backups")
        self.assertEqual(os.listdir(backups) if os.path.isdir(backups) else [], [], "a backup was made")

    def test_a_wrongly_spelled_seem_number_in_the_address_is_refused(self):
        for route in ["/api/seem", "/api/seem-fields"]:
            for seem, record in [("zz", "1"), ("32", "x1"), ("0x32", "1"), ("-1", "1"), ("32", ""), ("10000", "1"),
                                 ("32", "1 "), ("3 2", "1")]:
                with self.subTest(route=route, seem=seem, record=record):
                    query = urllib.parse.urlencode({"seem": seem, "record": record})
                    answer = self.assertRefusedAndUnchanged(400, "GET", f"{route}?{query}")
                    self.assertIn("must be a number", json.loads(answer)["error"])

    def test_no_file_outside_the_page_is_served(self):
        for target in ["/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc%2fpasswd",
                       "/app.js/../../etc/passwd", "/index.html", "/page/app.js", "/%2fetc%2fpasswd", "//etc/passwd"]:
            with self.subTest(target=target):
                body = self.assertRefusedAndUnchanged(404, "GET", target)
                self.assertNotIn(b"root:", body)
        self.assertEqual(self.call("GET", "/%zz")[0], 400)

    def test_oversized_bodies_are_refused_before_they_are_read(self):
        huge = {"Content-Length": str(128 * 1024 * 1024 + 1), "Content-Type": "application/octet-stream"}
        self.assertRefusedAndUnchanged(413, "POST", "/api/upload?path=/c/huge.bin", headers=huge)
        self.assertRefusedAndUnchanged(413, "POST", "/api/mkdir", b'{"path":"/c/x","pad":"' + b"x" * 70000 + b'"}')

    def test_no_cors_preflight(self):
        self.assertRefusedAndUnchanged(405, "OPTIONS", "/api/mkdir", headers={"Access-Control-Request-Method": "POST"})

    def test_the_page_may_change_what_it_names(self):
        status, _, body = self.call("POST", "/api/mkdir", json.dumps({"path": "/c/made"}).encode())
        self.assertEqual(status, 200, body)
        self.assertTrue(os.path.isdir(os.path.join(self.server.phone, "c", "made")))
        status, _, body = self.call("POST", "/api/delete", json.dumps({"path": "/c/made"}).encode())
        self.assertEqual(status, 200, body)
        self.assertFalse(os.path.exists(os.path.join(self.server.phone, "c", "made")))


if __name__ == "__main__":
    unittest.main()
