"""The page's operations over plain HTTP against the virtual phone: what the
browser tests do not press (rename, a folder as a zip, a folder deleted with
everything in it, a backup and its restore, named seem fields set or
refused), each checked on the phone's own folder."""

import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from serve_fixture import Server  # noqa: E402

TOOL = os.environ["CORVANE_TOOL"]
TREE = {"/c/tree/one.txt": b"one", "/c/tree/sub/two.bin": bytes(range(256)) * 5, "/c/tree/sub/deep/three": b"3"}
# Described by the virtual phone's own seem map (seem_maps/maps/).
SEEM = "/seems/0032_0001.seem"
SEEM_BYTES = bytes(range(16))


class Operations(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(TOOL, files={**TREE, "/c/keep.txt": b"keep", "/c/move.txt": b"move me",
                                               SEEM: SEEM_BYTES})
        cls.headers = {"Cookie": cls.server.session_cookie(), "Origin": cls.server.origin}

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def call(self, method, target, body=None):
        data = json.dumps(body).encode() if isinstance(body, dict) else body
        status, _, answer = self.server.request(method, target, data, self.headers)
        return status, answer

    def on_phone(self, path):
        local = os.path.join(self.server.phone, *path.strip("/").split("/"))
        if not os.path.exists(local):
            return None
        with open(local, "rb") as data:
            return data.read()

    def test_rename_copies_checks_then_deletes(self):
        status, answer = self.call("POST", "/api/rename", {"from": "/c/move.txt", "to": "/c/moved.txt", "job": "r1"})
        self.assertEqual(status, 200, answer)
        self.assertEqual(self.on_phone("/c/moved.txt"), b"move me")
        self.assertIsNone(self.on_phone("/c/move.txt"))
        # Onto a name that is taken: refused, both files as they were.
        status, answer = self.call("POST", "/api/rename", {"from": "/c/moved.txt", "to": "/c/keep.txt"})
        self.assertEqual(status, 409, answer)
        self.assertEqual(self.on_phone("/c/moved.txt"), b"move me")
        self.assertEqual(self.on_phone("/c/keep.txt"), b"keep")
        status, _ = self.call("POST", "/api/rename", {"from": "/c/nothing", "to": "/c/else"})
        self.assertEqual(status, 404)

    def test_a_folder_downloads_as_a_zip_of_everything_below(self):
        status, answer = self.call("GET", "/api/download-folder?path=/c/tree&job=z1")
        self.assertEqual(status, 200, answer)
        archive = zipfile.ZipFile(io.BytesIO(answer))
        self.assertIsNone(archive.testzip())
        files = {name: archive.read(name) for name in archive.namelist() if not name.endswith("/")}
        self.assertEqual(files, {"tree" + path[len("/c/tree"):]: data for path, data in TREE.items()})
        # Only a folder: a file, or nothing, is no folder to zip.
        for path in ["/c/keep.txt", "/c/absent", "/c/tree/one.txt"]:
            with self.subTest(path=path):
                status, answer = self.call("GET", "/api/download-folder?path=" + path)
                self.assertEqual(status, 404, answer)
                self.assertIn("no such folder", json.loads(answer)["error"])

    def test_an_upload_onto_a_folder_is_refused(self):
        status, answer = self.call("POST", "/api/upload?path=/c/tree", b"not a folder")
        self.assertEqual(status, 422, answer)
        self.assertIn("a folder of that name", json.loads(answer)["error"])
        self.assertEqual(self.on_phone("/c/tree/one.txt"), b"one")

    def test_a_folder_is_deleted_with_everything_in_it(self):
        for path, data in {"/c/doomed/a.txt": b"a", "/c/doomed/in/b.txt": b"b"}.items():
            status, answer = self.call("POST", "/api/upload?path=" + path + "&folders=1", data)
            self.assertEqual(status, 200, answer)
        self.assertEqual(self.on_phone("/c/doomed/in/b.txt"), b"b")
        status, answer = self.call("POST", "/api/delete", {"path": "/c/doomed"})
        self.assertEqual(status, 200, answer)
        self.assertFalse(os.path.exists(os.path.join(self.server.phone, "c", "doomed")))
        status, _ = self.call("POST", "/api/delete", {"path": "/c/doomed"})
        self.assertEqual(status, 404)

    def test_a_backup_lists_and_restores_what_was_lost(self):
        status, answer = self.call("POST", "/api/backup", {"job": "b1"})
        self.assertEqual(status, 200, answer)
        name = json.loads(answer)["name"]
        status, answer = self.call("GET", "/api/backups")
        self.assertIn(name, [backup["name"] for backup in json.loads(answer)["backups"]])
        status, answer = self.call("POST", "/api/delete", {"path": "/c/keep.txt"})
        self.assertEqual(status, 200, answer)
        status, answer = self.call("POST", "/api/restore", {"name": name, "dryRun": True})
        preview = json.loads(answer)
        self.assertEqual((status, preview["written"]), (200, 1), answer)
        self.assertIsNone(self.on_phone("/c/keep.txt"), "a dry run wrote")
        status, answer = self.call("POST", "/api/restore", {"name": name, "dryRun": False, "job": "b2"})
        self.assertEqual((status, json.loads(answer)["written"], json.loads(answer)["failed"]), (200, 1, 0), answer)
        self.assertEqual(self.on_phone("/c/keep.txt"), b"keep")

    def test_a_backup_saves_contacts_and_messages_unless_told_not_to(self):
        # As `corvane backup` and `corvane backup --no-contacts`.
        for body, with_contacts in [({"job": "c1"}, True), ({"job": "c2", "contacts": False}, False)]:
            with self.subTest(body=body):
                status, answer = self.call("POST", "/api/backup", body)
                self.assertEqual(status, 200, answer)
                self.assertEqual(json.loads(answer)["contacts"], with_contacts)
                folder = json.loads(answer)["folder"]
                with open(os.path.join(folder, "manifest.json")) as manifest_file:
                    manifest = json.load(manifest_file)
                self.assertIn("c/keep.txt", json.dumps(manifest), "the files were not backed up")
                sides = [("contacts", "contacts.vcf", lambda data: data.count(b"BEGIN:VCARD")),
                         ("messages", "messages.json", lambda data: len(json.loads(data)))]
                for key, name, count in sides:
                    path = os.path.join(folder, name)
                    if not with_contacts:
                        self.assertFalse(os.path.exists(path), name)
                        self.assertNotIn(key, manifest)
                        continue
                    with open(path, "rb") as saved:
                        data = saved.read()
                    self.assertGreater(count(data), 0, name)
                    self.assertEqual(manifest[key], {"file": name, "count": count(data),
                                                     "sha256": hashlib.sha256(data).hexdigest()})
                # The phone is back in command mode: the next request reaches its files.
                status, answer = self.call("GET", "/api/list?path=/c")
                self.assertEqual(status, 200, answer)

    def test_a_cancel_before_its_job_begins_stops_it_there(self):
        status, answer = self.call("POST", "/api/cancel", {"job": "early"})
        self.assertEqual((status, json.loads(answer)["cancelled"]), (200, "waiting"))
        status, answer = self.call("POST", "/api/upload?path=/c/early.bin&job=early", b"never")
        self.assertEqual(status, 409, answer)
        self.assertIsNone(self.on_phone("/c/early.bin"))
        self.assertEqual(self.call("POST", "/api/cancel", {"job": ""})[0], 400)

    def saved_copies(self):
        folder = os.path.join(self.server.work, "data", "corvane", "seem-backups")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def test_named_fields_are_read_with_their_bytes(self):
        status, answer = self.call("GET", "/api/seem-fields?seem=32&record=1")
        self.assertEqual(status, 200, answer)
        answer = json.loads(answer)
        self.assertEqual(answer["map"]["name"], "Corvane virtual phone")
        fields = {field["name"]: field for field in answer["fields"]}
        record = self.on_phone(SEEM)
        self.assertEqual(fields["display.timeout"]["value"], record[8])
        self.assertEqual((fields["clock.offset"]["offset"], fields["clock.offset"]["length"]), (9, 2))
        self.assertEqual((fields["startup.self_test"]["kind"], fields["startup.self_test"]["bit"]), ("flag", 0))
        self.assertIn("warning", fields["startup.self_test"])
        status, answer = self.call("GET", "/api/seem-fields?seem=33&record=1")
        self.assertEqual(status, 404, answer)

    def test_a_bad_field_edit_is_refused_and_nothing_written(self):
        cases = [  # the edits, the status, the field the refusal names (or None)
            (["display.contrast=32"], 400, "display.contrast"),
            (["display.timeout=60", "display.contrast=-1"], 400, "display.contrast"),
            (["display.theme=purple"], 400, "display.theme"),
            (["keypad.tones=maybe"], 400, "keypad.tones"),
            (["display.timeout=6", "display.timeout=7"], 400, "display.timeout"),
            (["no.such.field=1"], 400, None),
            (["display.timeout"], 400, None),
            ([], 400, None),
            ("display.timeout=6", 400, None),
            # A field with a warning: asked, not written, until confirmed.
            (["display.timeout=60", "startup.self_test=off"], 409, None),
        ]
        before, copies = self.on_phone(SEEM), self.saved_copies()
        for edits, expected, field in cases:
            with self.subTest(edits=edits):
                status, answer = self.call("POST", "/api/seem-set", {"edits": edits})
                self.assertEqual(status, expected, answer)
                self.assertEqual(json.loads(answer).get("field"), field, answer)
                self.assertEqual(self.on_phone(SEEM), before)
                self.assertEqual(self.saved_copies(), copies)

    def test_field_edits_make_one_safe_write(self):
        before = self.on_phone(SEEM)
        status, answer = self.call("POST", "/api/seem-set",
                                   {"edits": ["display.timeout=60", "clock.offset=-2", "startup.self_test=off"],
                                    "confirmed": True})
        self.assertEqual(status, 200, answer)
        writes = json.loads(answer)["writes"]
        self.assertEqual([write["name"] for write in writes], ["0032_0001"])
        self.assertTrue(os.path.isdir(writes[0]["savedIn"]))
        expected = bytearray(before)
        expected[8] = 60
        expected[9:11] = (-2).to_bytes(2, "little", signed=True)
        expected[15] &= ~1
        self.assertEqual(self.on_phone(SEEM), bytes(expected))
        status, answer = self.call("POST", "/api/seem-putback", {"saved": writes[0]["saved"]})
        self.assertEqual(status, 200, answer)
        self.assertEqual(self.on_phone(SEEM), before)


# A map of one field, for `serve --map`.
CHOSEN_MAP = """[map]
name = "Chosen"
models = ["x"]
source = "test"
licence = "none"
[[record]]
seem = 0x0032
record = 1
length = 16
[[field]]
name = "mine.timeout"
seem = 0x0032
record = 1
offset = 8
type = "unsigned"
length = 1
description = "Mine"
"""


class ChosenMap(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corvane-map-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def map_file(self, text):
        path = os.path.join(self.folder, "chosen.toml")
        with open(path, "w") as out:
            out.write(text)
        return path

    def test_the_map_serve_is_given_is_the_one_the_editor_uses(self):
        server = Server(TOOL, extra=["--map", self.map_file(CHOSEN_MAP)], files={SEEM: SEEM_BYTES})
        self.addCleanup(server.stop)
        headers = {"Cookie": server.session_cookie(), "Origin": server.origin}
        status, _, answer = server.request("GET", "/api/seem-fields?seem=32&record=1", None, headers)
        self.assertEqual(status, 200, answer)
        answer = json.loads(answer)
        self.assertEqual((answer["map"]["name"], [f["name"] for f in answer["fields"]]), ("Chosen", ["mine.timeout"]))
        # A field of the maps found but not chosen is unknown here.
        for edit, expected in [("display.timeout=60", 400), ("mine.timeout=60", 200)]:
            status, _, answer = server.request("POST", "/api/seem-set", json.dumps({"edits": [edit]}).encode(), headers)
            self.assertEqual(status, expected, answer)
        with open(os.path.join(server.phone, "seems", "0032_0001.seem"), "rb") as record:
            self.assertEqual(record.read()[8], 60)

    def test_a_found_map_with_problems_is_told_once_not_at_every_request(self):
        maps = os.path.join(self.folder, "corvane", "seem-maps")
        os.makedirs(maps)
        with open(os.path.join(maps, "broken.toml"), "w") as out:
            out.write(CHOSEN_MAP.replace('type = "unsigned"', 'type = "float"'))
        server = Server(TOOL, files={SEEM: SEEM_BYTES}, env_over={"XDG_DATA_HOME": self.folder})
        self.addCleanup(server.stop)
        headers = {"Cookie": server.session_cookie(), "Origin": server.origin}
        for _ in range(3):
            status, _, answer = server.request("GET", "/api/seem-fields?seem=32&record=1", None, headers)
            self.assertEqual(status, 200, answer)
        # The map is left out (its field is unknown) and its problem told once.
        status, _, answer = server.request("POST", "/api/seem-set", json.dumps({"edits": ["mine.timeout=60"]}).encode(),
                                           headers)
        self.assertEqual(status, 400, answer)
        self.assertEqual(server.stderr().count("unknown type 'float'"), 1, server.stderr())

    def test_an_unusable_chosen_map_stops_serve_before_it_starts(self):
        bad = self.map_file(CHOSEN_MAP.replace('type = "unsigned"', 'type = "float"'))
        run = subprocess.run([TOOL, "serve", "--virtual", "--port", "0", "--map", bad], capture_output=True,
                             text=True, timeout=30, env={**os.environ, "HOME": self.folder, "XDG_DATA_HOME": self.folder})
        self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
        self.assertIn("unknown type 'float'", run.stderr)
        self.assertNotIn("http://", run.stdout)


if __name__ == "__main__":
    unittest.main()
