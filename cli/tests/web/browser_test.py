"""The page in a real browser (Debian's chromium, headless, driven by Selenium
through chromium-driver) against corvane serve and the virtual phone. Every
wait is on a condition; screenshots go to $CORVANE_SCREENSHOTS."""

import os
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(__file__))
from serve_fixture import Server, wait_until  # noqa: E402

TOOL = os.environ["CORVANE_TOOL"]
SCREENSHOTS = os.environ.get("CORVANE_SCREENSHOTS", tempfile.gettempdir())
WAIT = 20
MANY_FILES = 1000


def read_bytes(path):
    with open(path, "rb") as data:
        return data.read()


def browser(downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,900",
                     "--disable-dev-shm-usage"]:
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fetched = os.urandom(3000)
        cls.seem = bytes(range(16))
        cls.large = os.urandom(1024 * 1024)
        files = {"/c/fetch.bin": cls.fetched, "/seems/0032_0001.seem": cls.seem, "/c/doomed.txt": b"doomed", "/a/kept/old.txt": b"old",
                 "/c/large.bin": cls.large}
        files.update({f"/c/many/file{i:04}.txt": str(i).encode() for i in range(MANY_FILES)})
        cls.server = Server(TOOL, files=files)
        cls.downloads = tempfile.mkdtemp(prefix="corvane-downloads-")
        cls.driver = browser(cls.downloads)
        cls.driver.get(cls.server.address)
        cls.wait_for(lambda d: d.find_element(By.ID, "link").text == "Phone connected", "the phone on the page")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()

    @classmethod
    def wait_for(cls, condition, what):
        # An element the page has drawn afresh since it was found is looked for again.
        return WebDriverWait(cls.driver, WAIT, poll_frequency=0.05,
                             ignored_exceptions=[StaleElementReferenceException]).until(condition, what)

    def phone_file(self, *parts):
        return os.path.join(self.server.phone, *parts)

    def local_file(self, name, data):
        path = os.path.join(self.server.work, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def open_folder(self, folder):
        """Opens the folder as its button does, returning once its listing is drawn."""
        message = self.driver.execute_async_script(
            "const done = arguments[1]; openFolder(arguments[0]).then(() => done($('files-message').textContent))", folder)
        self.assertEqual(message, "")

    def rows(self):
        return self.driver.execute_script(
            "return [...document.querySelectorAll('#listing tbody tr')].map(row => row.dataset.path)")

    def row_button(self, path, label):
        return self.driver.find_element(By.CSS_SELECTOR, f'#listing tr[data-path="{path}"] button[aria-label="{label}"]')

    def transfer_messages(self):
        return [item.text for item in self.driver.find_elements(By.CSS_SELECTOR, "#transfers li")]

    def test_1_without_the_token_the_page_is_refused(self):
        other = browser(self.downloads)
        try:
            other.get(f"{self.server.base}/")
            self.assertIn("refused", other.find_element(By.TAG_NAME, "body").text)
            # The token was spent by the first browser: it opens nothing now.
            other.get(self.server.address)
            self.assertIn("refused", other.find_element(By.TAG_NAME, "body").text)
        finally:
            other.quit()

    def test_2_upload_through_the_file_input_and_by_a_drop(self):
        self.open_folder("/c")
        first = self.local_file("first.bin", os.urandom(5000))
        second = self.local_file("second.txt", b"second file\n" * 300)
        self.driver.find_element(By.ID, "upload-files").send_keys(first + "\n" + second)
        self.wait_for(lambda d: {"/c/first.bin", "/c/second.txt"} <= set(self.rows()), "both files listed")
        for name in ["first.bin", "second.txt"]:
            with open(os.path.join(self.server.work, name), "rb") as sent, open(self.phone_file("c", name), "rb") as got:
                self.assertEqual(sent.read(), got.read(), name)
        bars = self.driver.execute_script("return [...document.querySelectorAll('#transfers progress')].map(p => p.value)")
        self.assertEqual(bars[:2], [1, 1])
        self.driver.execute_script("""
            const data = new DataTransfer();
            data.items.add(new File([new Uint8Array([1, 2, 3, 250])], 'dropped.bin'));
            document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true}));""")
        self.wait_for(lambda d: "/c/dropped.bin" in self.rows(), "the dropped file listed")
        with open(self.phone_file("c", "dropped.bin"), "rb") as got:
            self.assertEqual(got.read(), bytes([1, 2, 3, 250]))
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, "file-browser.png"))

    # A folder: a file at its top, one in a folder inside, and an empty-named
    # corner of neither; what lands on the phone is compared byte for byte.
    FOLDER = {"top.txt": b"top of the folder\n", "inner/deep.bin": bytes(range(256)) * 9, "inner/more.txt": b"more"}

    def assert_folder_on_phone(self, folder):
        for relative, data in self.FOLDER.items():
            with self.subTest(folder=folder, file=relative):
                self.assertEqual(read_bytes(self.phone_file("c", folder, *relative.split("/"))), data)

    def test_2b_a_folder_through_the_picker(self):
        self.open_folder("/c")
        local = os.path.join(self.server.work, "picked")
        for relative, data in self.FOLDER.items():
            os.makedirs(os.path.dirname(os.path.join(local, relative)), exist_ok=True)
            with open(os.path.join(local, relative), "wb") as out:
                out.write(data)
        # chromedriver takes a folder's path for an input with webkitdirectory.
        self.driver.find_element(By.ID, "upload-folder").send_keys(local)
        self.wait_for(lambda d: "/c/picked" in self.rows(), "the folder listed")
        wait_until(lambda: os.path.exists(self.phone_file("c", "picked", "inner", "more.txt")), "the folder's files")
        self.wait_for(lambda d: all("uploaded" in text for text in self.transfer_messages()[:len(self.FOLDER)]),
                      "each upload done")
        self.assert_folder_on_phone("picked")

    def test_2c_a_dropped_folder(self):
        # A real DataTransfer cannot carry a folder in a made-up event: the
        # drop's dataTransfer is a stand-in whose item gives entries shaped as
        # the browser's FileSystemEntry objects, the folder's reader handing
        # its entries over in two batches and then an empty one, as a reader does.
        self.open_folder("/c")
        files = {relative: list(data) for relative, data in self.FOLDER.items()}
        self.driver.execute_script("""
            const files = arguments[0];
            const fileEntry = (name, bytes) => ({
              isFile: true, isDirectory: false, name,
              file(resolve) { setTimeout(() => resolve(new File([new Uint8Array(bytes)], name)), 0); },
            });
            const folderEntry = (name, children) => ({
              isFile: false, isDirectory: true, name,
              createReader() {
                const batches = [children.slice(0, 1), children.slice(1), []];
                return { readEntries(resolve) { setTimeout(() => resolve(batches.shift() || []), 0); } };
              },
            });
            const folder = (prefix) => Object.keys(files).filter((path) => path.startsWith(prefix))
              .map((path) => path.slice(prefix.length)).filter((rest) => !rest.includes('/'))
              .map((name) => fileEntry(name, files[prefix + name]));
            const inner = folderEntry('inner', folder('inner/'));
            const top = folderEntry('dropped', [...folder(''), inner]);
            const dataTransfer = { files: [], items: [{ kind: 'file', webkitGetAsEntry: () => top }] };
            const drop = new Event('drop', { bubbles: true, cancelable: true });
            Object.defineProperty(drop, 'dataTransfer', { value: dataTransfer });
            document.getElementById('drop').dispatchEvent(drop);""", files)
        self.wait_for(lambda d: "/c/dropped" in self.rows(), "the dropped folder listed")
        self.wait_for(lambda d: all("uploaded" in text for text in self.transfer_messages()[:len(self.FOLDER)]),
                      "each upload done")
        self.assert_folder_on_phone("dropped")

    def test_3_download_gives_the_same_bytes(self):
        data = self.fetched
        self.open_folder("/c")
        self.row_button("/c/fetch.bin", "Download fetch.bin").click()
        target = os.path.join(self.downloads, "fetch.bin")
        wait_until(lambda: os.path.exists(target) and os.path.getsize(target) == len(data), "the download")
        with open(target, "rb") as got:
            self.assertEqual(got.read(), data)

    def test_4_delete_asks_then_deletes(self):
        self.open_folder("/c")
        self.row_button("/c/doomed.txt", "Delete doomed.txt").click()
        self.driver.switch_to.alert.dismiss()
        self.assertIn("/c/doomed.txt", self.rows())
        self.assertTrue(os.path.exists(self.phone_file("c", "doomed.txt")))
        self.row_button("/c/doomed.txt", "Delete doomed.txt").click()
        self.driver.switch_to.alert.accept()
        self.wait_for(lambda d: "/c/doomed.txt" not in self.rows(), "the row gone")
        self.assertFalse(os.path.exists(self.phone_file("c", "doomed.txt")))

    def test_5_a_folder_of_a_thousand_files_is_shown(self):
        self.open_folder("/c/many")
        self.wait_for(lambda d: len(self.rows()) == MANY_FILES, "a thousand rows")
        self.assertEqual(self.rows()[0], "/c/many/file0000.txt")
        self.driver.find_element(By.ID, "filter").send_keys("file09")
        self.wait_for(lambda d: len(self.rows()) == 100, "the filter's hundred rows")
        self.driver.find_element(By.ID, "filter").clear()
        self.driver.execute_script("document.getElementById('filter').dispatchEvent(new Event('input'))")

    def test_6_a_seem_byte_edited_saved_and_put_back(self):
        seem_file = os.path.join(self.server.phone, "seems", "0032_0001.seem")
        with open(seem_file, "rb") as before:
            original = before.read()
        self.driver.find_element(By.ID, "tab-seems").click()
        self.driver.find_element(By.CSS_SELECTOR, "#seem-form button").click()
        cell = self.wait_for(lambda d: d.find_element(By.CSS_SELECTOR, '#hex input[data-offset="2"]'), "the hex view")
        old = cell.get_attribute("value")
        new = "ab" if old != "ab" else "cd"
        cell.clear()
        cell.send_keys(new)
        self.driver.find_element(By.ID, "seem-write").click()
        saved = self.wait_for(lambda d: d.find_element(By.ID, "seem-saved").is_displayed() and
                              d.find_element(By.ID, "seem-saved-folder").text, "the saved copy shown")
        self.assertTrue(os.path.isdir(saved), saved)
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, "seem-editor.png"))
        wait_until(lambda: read_bytes(seem_file) != original, "the phone's seem changed")
        self.driver.find_element(By.ID, "seem-putback").click()
        self.wait_for(lambda d: "Put back" in d.find_element(By.ID, "seem-message").text, "the put back")
        wait_until(lambda: read_bytes(seem_file) == original, "the phone's seem as it was")
        self.wait_for(lambda d: d.find_element(By.CSS_SELECTOR, '#hex input[data-offset="2"]').get_attribute("value") == old,
                      "the hex view read again")
        self.driver.find_element(By.ID, "tab-files").click()

    # --- named fields (the virtual phone's own seem map describes 0032_0001)
    def field_input(self, name):
        return self.driver.find_element(By.CSS_SELECTOR, f'#fields-table [data-field="{name}"]')

    def field_row(self, name):
        return self.field_input(name).find_element(By.XPATH, "ancestor::tr")

    def covered_bytes(self):
        return self.driver.execute_script(
            "return [...document.querySelectorAll('#hex input.covered')].map(cell => Number(cell.dataset.offset))")

    def write_fields(self):
        self.driver.find_element(By.ID, "fields-write").click()

    def test_6b_named_fields_shown_and_changed_through_their_inputs(self):
        seem_file = self.phone_file("seems", "0032_0001.seem")
        original = read_bytes(seem_file)
        self.driver.find_element(By.ID, "tab-seems").click()
        # Read as the Read button does, returning once the hex view and the fields are drawn.
        self.driver.execute_async_script("readSeem().then(arguments[0])")
        self.assertEqual(self.field_input("display.timeout").get_attribute("value"), str(original[8]))
        # Each input fits its type and holds the record's value.
        self.assertEqual(self.field_input("keypad.backlight").get_attribute("type"), "checkbox")
        self.assertEqual(self.field_input("keypad.backlight").is_selected(), bool(original[0] & 1))
        self.assertEqual(self.field_input("startup.self_test").is_selected(), bool(original[15] & 1))
        self.assertEqual(self.field_input("display.theme").tag_name, "select")
        self.assertEqual(self.field_input("display.theme").get_attribute("value"), "ocean")  # byte 2 holds 2
        self.assertEqual(self.field_input("display.timeout").get_attribute("type"), "number")
        self.assertIn("Warning:", self.field_row("startup.self_test").text)
        self.assertNotIn("Warning:", self.field_row("display.timeout").text)
        label = self.driver.find_element(By.CSS_SELECTOR, f'label[for="{self.field_input("display.timeout").get_attribute("id")}"]')
        self.assertEqual(label.text, "display.timeout")
        # A field with focus lights up the bytes it covers, and only those.
        self.field_input("display.calibration").click()
        self.assertEqual(self.covered_bytes(), [11, 12, 13, 14])
        self.field_input("clock.offset").click()
        self.assertEqual(self.covered_bytes(), [9, 10])
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, "seem-fields.png"))

        # Changed through the inputs, by keyboard: one safe write of both.
        timeout = self.field_input("display.timeout")
        timeout.clear()
        timeout.send_keys("30")
        self.field_input("keypad.backlight").send_keys(Keys.SPACE)
        timeout.send_keys(Keys.ENTER)
        # Said once the record has been read again and its fields drawn.
        self.wait_for(lambda d: "Written and read back" in d.find_element(By.ID, "seem-message").text, "the write")
        expected = bytearray(original)
        expected[8] = 30
        expected[0] ^= 1
        wait_until(lambda: read_bytes(seem_file) == bytes(expected), "the phone's bytes changed")
        self.assertTrue(os.path.isdir(self.driver.find_element(By.ID, "seem-saved-folder").text))
        self.assertEqual(self.field_input("display.timeout").get_attribute("value"), "30")
        self.assertEqual(self.field_input("keypad.backlight").is_selected(), bool(expected[0] & 1))
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, '#hex input[data-offset="8"]').get_attribute("value"), "1e")

    def test_6c_a_refused_value_is_said_next_to_its_field(self):
        seem_file = self.phone_file("seems", "0032_0001.seem")
        before = read_bytes(seem_file)
        timeout = self.field_input("display.timeout")
        timeout.clear()
        timeout.send_keys("200")
        self.write_fields()
        error = self.driver.find_element(By.ID, timeout.get_attribute("id") + "-error")
        self.wait_for(lambda d: "not a whole number from 5 to 120" in error.text, "the refusal beside the field")
        self.assertEqual(timeout.get_attribute("aria-invalid"), "true")
        self.assertEqual(read_bytes(seem_file), before)
        # Mended, the words go.
        timeout.send_keys(Keys.BACKSPACE)
        self.assertEqual(error.text, "")
        self.driver.find_element(By.ID, "fields-revert").click()
        self.wait_for(lambda d: self.field_input("display.timeout").get_attribute("value") == str(before[8]), "undone")

    def test_6d_a_warned_field_is_written_only_once_confirmed(self):
        seem_file = self.phone_file("seems", "0032_0001.seem")
        before = read_bytes(seem_file)
        self.assertEqual(before[15] & 1, 1)
        self.field_input("startup.self_test").click()
        dialog = self.driver.find_element(By.ID, "confirm-dialog")
        for answer in ["confirm-no", "confirm-yes"]:
            self.write_fields()
            self.wait_for(lambda d: dialog.is_displayed(), "the confirmation asked")
            self.assertIn("may not start", dialog.text)
            self.driver.find_element(By.ID, answer).click()
            self.wait_for(lambda d: not dialog.is_displayed(), "the dialog closed")
            if answer == "confirm-no":
                self.wait_for(lambda d: "not confirmed" in d.find_element(By.ID, "seem-message").text, "not written")
                self.assertEqual(read_bytes(seem_file), before)
        self.wait_for(lambda d: "Written and read back" in d.find_element(By.ID, "seem-message").text, "the write")
        self.assertEqual(read_bytes(seem_file), before[:15] + bytes([before[15] & ~1]))
        self.assertFalse(self.field_input("startup.self_test").is_selected())
        self.assertNotIn("changed", self.field_row("startup.self_test").get_attribute("class"))
        self.driver.find_element(By.ID, "tab-files").click()

    def test_7_unplugged_then_plugged(self):
        self.server.control_line("unplug")
        self.wait_for(lambda d: d.find_element(By.ID, "link").text.startswith("No phone connected"), "the page to say so")
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, "unplugged.png"))
        self.server.control_line("plug")
        self.wait_for(lambda d: d.find_element(By.ID, "link").text == "Phone connected", "the page to recover")
        self.open_folder("/a")
        self.assertIn("/a/kept", self.rows())

    def test_8_a_cancelled_upload_leaves_nothing(self):
        self.open_folder("/c")
        big = self.local_file("cancelled.bin", os.urandom(200 * 1024))
        # A slow phone: the upload is under way long enough to be cancelled half way.
        self.server.control_line("latency 20")
        try:
            self.driver.find_element(By.ID, "upload-files").send_keys(big)
            # Pressed the moment the phone's part is under way (the bar's second half).
            self.wait_for(lambda d: d.execute_script("""
                const bar = document.querySelector('#transfers progress');
                if (!bar || bar.value <= 0.55) return false;
                if (bar.value >= 1) throw new Error('the upload ended before the cancel');
                document.querySelector('#transfers button[aria-label^="Cancel: Uploading cancelled.bin"]').click();
                return true;"""), "half way")
            self.wait_for(lambda d: "cancelled" in self.transfer_messages()[0], "the cancel said")
        finally:
            self.server.control_line("latency 0")
        self.open_folder("/c")
        self.assertNotIn("/c/cancelled.bin", self.rows())
        self.assertFalse(os.path.exists(self.phone_file("c", "cancelled.bin")))

    def phone_commands(self):
        return int(self.server.control_line("commands").split()[-1])

    def test_8b_a_cancelled_download_stops_and_leaves_nothing(self):
        self.open_folder("/c")
        # A slow phone: the download is under way long enough to be cancelled half way.
        self.server.control_line("latency 10")
        try:
            before = self.phone_commands()
            self.row_button("/c/large.bin", "Download large.bin").click()
            self.wait_for(lambda d: d.execute_script("""
                const bar = document.querySelector('#transfers progress');
                if (!bar || bar.value <= 0.6) return false;
                if (bar.value >= 1) throw new Error('the download ended before the cancel');
                document.querySelector('#transfers button[aria-label^="Cancel: Downloading /c/large.bin"]').click();
                return true;"""), "half way")
            self.wait_for(lambda d: "cancelled" in self.transfer_messages()[0], "the cancel said")
            # The page says so once the server has answered: its read has ended,
            # part of the way through the file.
            stopped = self.phone_commands()
            self.assertEqual(self.phone_commands(), stopped, "the server still reads from the phone")
        finally:
            self.server.control_line("latency 0")
        whole = self.phone_commands()
        session = "corvane_session=" + self.driver.get_cookie("corvane_session")["value"]
        status, _, body = self.server.request("GET", "/api/download?path=/c/large.bin", headers={"Cookie": session})
        self.assertEqual((status, body), (200, self.large))
        self.assertLess(stopped - before, self.phone_commands() - whole, "the cancelled read was not part of the way")
        self.assertEqual([name for name in os.listdir(self.downloads) if name.startswith("large")], [])

    def test_8c_a_backup_with_contacts_says_the_phone_leaves_command_mode(self):
        self.driver.find_element(By.ID, "tab-backups").click()
        box = self.driver.find_element(By.ID, "backup-contacts")
        self.assertTrue(box.is_selected(), "contacts and messages are not saved by default")
        # Every text the transfers' lines show, kept as they change.
        self.driver.execute_script("""
            window.shown = [];
            new MutationObserver(() => window.shown.push(document.getElementById('transfers').textContent))
              .observe(document.getElementById('transfers'), {subtree: true, childList: true, characterData: true});""")
        self.driver.find_element(By.ID, "backup-start").click()
        message = self.wait_for(lambda d: "Backed up into" in d.find_element(By.ID, "backup-message").text and
                                d.find_element(By.ID, "backup-message").text, "the backup")
        self.assertIn("with the contacts and messages", message)
        shown = self.driver.execute_script("return window.shown")
        self.assertTrue(any("leaves command mode for some seconds" in text for text in shown), shown)
        folder = message.split("Backed up into ", 1)[1].split(",")[0]
        for name in ["contacts.vcf", "messages.json"]:
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
        self.wait_for(lambda d: d.find_element(By.ID, "link").text == "Phone connected", "the phone back")
        self.driver.find_element(By.ID, "tab-files").click()

    def test_9_a_refusal_is_said_next_to_what_failed(self):
        self.open_folder("/c")
        for attempt in range(2):
            self.driver.find_element(By.ID, "new-folder").click()
            prompt = self.driver.switch_to.alert
            prompt.send_keys("made")
            prompt.accept()
            if attempt == 0:
                self.wait_for(lambda d: "/c/made" in self.rows(), "the new folder listed")
                self.assertTrue(os.path.isdir(self.phone_file("c", "made")))
        # The second one: the phone's refusal in the tool's own words, under the toolbar.
        self.wait_for(lambda d: "exists already" in d.find_element(By.ID, "files-message").text, "the refusal said")
        self.assertIn("/c/made", self.driver.find_element(By.ID, "files-message").text)

    def test_10_a_listing_answered_late_is_not_drawn_over_a_later_one(self):
        # The first folder's listing is held back in the page until the second's
        # has been drawn, as a slow answer to an earlier click would be.
        self.driver.execute_script("""
            window.heldBack = false;
            const fetchNow = window.fetch;
            window.fetch = (address, options) => {
              const answer = fetchNow(address, options);
              if (!String(address).includes(encodeURIComponent('/c/many'))) return answer;
              return answer.then((response) => new Promise((resolve) =>
                setTimeout(() => { window.heldBack = true; resolve(response); }, 300)));
            };
            openFolder('/c/many');
            openFolder('/a');""")
        self.wait_for(lambda d: d.execute_script("return window.heldBack"), "the late listing")
        self.driver.execute_async_script("requestAnimationFrame(() => setTimeout(arguments[0], 0))")
        self.assertEqual(self.driver.execute_script("return state.folder"), "/a")
        self.assertIn("/a/kept", self.rows())
        self.driver.execute_script("location.reload()")
        self.wait_for(lambda d: d.find_element(By.ID, "link").text == "Phone connected", "the page again")


if __name__ == "__main__":
    unittest.main()
