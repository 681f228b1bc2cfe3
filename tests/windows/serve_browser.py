"""corvane.exe serve under Wine, in Debian's chromium on the Linux side
(headless, driven by Selenium): the address with its token opens the page,
which says the phone is connected and lists the virtual phone's /c as the
phone's folder holds it. Arguments: the address, the phone's folder, a file
to write the session cookie into (for the checks that follow: the token
works once)."""

import os
import sys

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

address, phone, cookie_file = sys.argv[1], sys.argv[2], sys.argv[3]
# Bounded: the page and the listing within 60 s (Wine's first answers are slow).
WAIT = 60

options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,900", "--disable-dev-shm-usage"]:
    options.add_argument(argument)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    driver.set_script_timeout(WAIT)
    driver.get(address)
    WebDriverWait(driver, WAIT, 0.1, [StaleElementReferenceException]).until(
        lambda d: d.find_element(By.ID, "link").text == "Phone connected", "the page to say the phone is connected")
    message = driver.execute_async_script(
        "const done = arguments[0]; openFolder('/c').then(() => done($('files-message').textContent))")
    assert message == "", message
    shown = set(driver.execute_script(
        "return [...document.querySelectorAll('#listing tbody tr')].map(row => row.dataset.path)"))
    held = {"/c/" + name for name in os.listdir(os.path.join(phone, "c"))}
    assert shown and shown == held, f"the page lists {sorted(shown)}, the phone holds {sorted(held)}"
    with open(cookie_file, "w") as out:
        out.write("corvane_session=" + driver.get_cookie("corvane_session")["value"])
    print(f"serve: chromium opened the page with the token and listed /c ({len(shown)} entries)")
finally:
    driver.quit()
