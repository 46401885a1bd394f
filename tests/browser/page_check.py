#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""The web page in headless Chromium against the stand-in server
(stub_server.py): the table, the filter, every link operation, the
settings' refusals, the traffic's bound and pause, the event stream's
reconnection, the login, German, and the phone width.

  /usr/bin/python3 tests/browser/page_check.py [-v]

Needs Debian's chromium, chromium-driver and python3-selenium; skips
without them.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
    HAVE_SELENIUM = True
except ImportError:
    HAVE_SELENIUM = False

HERE = os.path.dirname(os.path.abspath(__file__))
CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"
HAVE_BROWSER = HAVE_SELENIUM and os.access(CHROMIUM, os.X_OK) and os.access(DRIVER, os.X_OK)


class Stub:
    """The stand-in server on a free loopback port, for one test."""

    def __init__(self, *arguments):
        self.folder = tempfile.mkdtemp()
        address_file = os.path.join(self.folder, "address")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "stub_server.py"), "--quiet", "--port-file",
             address_file, *arguments], stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(address_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the stand-in server did not start")
            time.sleep(0.05)
        with open(address_file) as file:
            self.address = file.read().strip()
        self.base = self.address.split("?")[0]

    def Stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)


@unittest.skipUnless(HAVE_BROWSER, "needs chromium, chromium-driver and python3-selenium")
class PageTest(unittest.TestCase):
    STUB_ARGUMENTS = ()

    def setUp(self):
        self.stub = Stub(*self.STUB_ARGUMENTS)
        self.addCleanup(self.stub.Stop)
        self.browser = None

    def Open(self, lang="en-US", width=1280, url=None):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--lang=" + lang,
                         "--window-size=1280,1000"):
            options.add_argument(argument)
        options.add_experimental_option("prefs", {"intl.accept_languages": lang})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.browser = webdriver.Chrome(service=Service(DRIVER), options=options)
        self.addCleanup(self.browser.quit)
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": 1000, "deviceScaleFactor": 1, "mobile": width < 768})
        self.browser.get(url or self.stub.address)
        return self.browser

    def Wait(self, condition, timeout=10):
        return WebDriverWait(self.browser, timeout).until(lambda _: condition())

    def Find(self, selector):
        return self.browser.find_element(By.CSS_SELECTOR, selector)

    def FindAll(self, selector):
        return self.browser.find_elements(By.CSS_SELECTOR, selector)

    def Text(self, selector):
        return self.Find(selector).text

    def WaitForTable(self):
        self.Wait(lambda: len(self.FindAll("#layout tbody tr")) > 10)

    def Status(self, roc):
        return self.Text('#layout tr[data-id="%s"] td.status' % roc)

    def Focused(self):
        return self.browser.switch_to.active_element

    def OpenChooser(self, selector):
        self.Find(selector).click()
        self.Wait(lambda: self.Find("#link-dialog").is_displayed() and
                  len(Select(self.Find("#link-target")).options) > 1)
        return Select(self.Find("#link-target"))


class LayoutTest(PageTest):
    STUB_ARGUMENTS = ("--static",)

    def test_filter_matches_id_kind_and_status_ignoring_case(self):
        self.Open()
        self.WaitForTable()
        cases = [("SG", 8), ("NOT CONFIRMED", 2), ("feedback", 16), ("zzz", 0), ("", 44)]
        for needle, count in cases:
            box = self.Find("#filter")
            box.clear()
            box.send_keys(needle or Keys.BACKSPACE)
            shown = [r for r in self.FindAll("#layout tbody tr") if r.is_displayed()]
            self.assertEqual(len(shown), count, needle)
        self.assertFalse(self.Find("#layout-empty").is_displayed())

    def test_peer_texts_stay_text(self):
        self.Open()
        self.WaitForTable()
        self.assertEqual(self.Text('#unknown tr[data-id="crane <b>1</b>"] td'), "crane <b>1</b>")
        self.assertEqual(self.FindAll("#unknown td b"), [])

    def test_german_and_widths(self):
        for lang, width in (("de-DE", 1280), ("de-DE", 390), ("en-US", 640)):
            with self.subTest(lang=lang, width=width):
                self.Open(lang, width)
                self.WaitForTable()
                b = self.browser
                if lang.startswith("de"):
                    self.assertEqual(b.find_element(By.TAG_NAME, "html").get_attribute("lang"), "de")
                    self.assertEqual(self.Text("#h-layout"), "Anlage")
                    self.assertEqual(self.Text("#connect"), "Verbinden")
                    empty = b.execute_script(
                        "return [...document.querySelectorAll('[data-text]')]"
                        ".filter(e => !e.textContent).map(e => e.dataset.text)")
                    self.assertEqual(empty, [])
                widths = b.execute_script("return [document.documentElement.scrollWidth,"
                                          " document.documentElement.clientWidth]")
                self.assertLessEqual(widths[0], widths[1])
                columns = b.execute_script(
                    "return getComputedStyle(document.getElementById('app')).gridTemplateColumns")
                self.assertEqual(len(columns.split()) == 1, width < 768, columns)
                unlabelled = b.execute_script(
                    "return [...document.querySelectorAll('input:not([hidden]), select')]"
                    ".filter(e => !(e.labels && e.labels.length)).map(e => e.id)")
                self.assertEqual(unlabelled, [])


class LinkTest(PageTest):
    STUB_ARGUMENTS = ("--static",)

    def test_link_both_ways_refuse_remove_and_link_all(self):
        self.Open()
        self.WaitForTable()
        # The unknown W3: the suggestion first and chosen; Escape closes and
        # gives the focus back.
        target = self.OpenChooser('#unknown tr[data-id="W3"] button.link')
        self.assertEqual(target.options[0].text, "w3")
        self.assertEqual(target.first_selected_option.text, "w3")
        self.assertEqual(self.Focused().get_attribute("id"), "link-target")
        for _ in range(5):
            self.Focused().send_keys(Keys.TAB)
        self.assertTrue(self.Find("#link-dialog").find_elements(By.CSS_SELECTOR, ":focus"))
        self.Focused().send_keys(Keys.ESCAPE)
        self.Wait(lambda: not self.Find("#link-dialog").is_displayed())
        self.assertEqual(self.Focused().get_attribute("class"), "link")
        self.OpenChooser('#unknown tr[data-id="W3"] button.link')
        self.Find("#link-confirm").click()
        self.Wait(lambda: self.Status("w3") == "in step")
        self.Wait(lambda: not self.FindAll('#unknown tr[data-id="W3"]'))
        self.assertEqual(self.Text('#layout tr[data-id="w3"] td.id'), "w3 (simulator: W3)")
        self.assertEqual(self.FindAll('#layout tr[data-id="w3"] button.link'), [])
        self.assertIn("Linked", self.Text("#action-message"))
        # The not confirmed sg2: simulator ids, near matches first.
        target = self.OpenChooser('#layout tr[data-id="sg2"] button.link')
        self.assertEqual(target.options[0].text, "SG2")
        self.Find("#link-confirm").click()
        self.Wait(lambda: self.Status("sg2") == "in step")
        # A refused link keeps the chooser open with the reason.
        self.OpenChooser('#unknown tr[data-id="fb99"] button.link').select_by_value("w3")
        self.Find("#link-confirm").click()
        self.Wait(lambda: self.Text("#link-dialog-message") != "")
        self.assertTrue(self.Find("#link-dialog").is_displayed())
        self.Find("#link-cancel").click()
        self.assertEqual([r.get_attribute("data-id") for r in self.FindAll("#links tbody tr")],
                         ["w3", "sg2"])
        # Removing sg2's link brings the mismatch back; linking all lists it first.
        self.Find('#links tr[data-id="sg2"] button.unlink').click()
        self.Wait(lambda: self.Status("sg2") == "not confirmed by the simulator")
        self.Find("#case-links").click()
        self.Wait(lambda: self.Find("#case-links-dialog").is_displayed())
        self.assertEqual([li.text for li in self.FindAll("#case-links-list li")],
                         ["Rocrail's sg2 with the simulator's SG2"])
        self.Find("#case-links-confirm").click()
        self.Wait(lambda: self.Status("sg2") == "in step")
        # All of it within the page's content security policy, without errors.
        problems = [entry["message"] for entry in self.browser.get_log("browser")
                    if entry["level"] == "SEVERE" or "Content Security Policy" in entry["message"]]
        self.assertEqual(problems, [])


class SettingsTest(PageTest):
    STUB_ARGUMENTS = ("--static",)

    def test_refusals_focus_the_field_and_a_port_change_reconnects(self):
        self.Open()
        self.WaitForTable()
        password = self.Find("#web-password")
        self.assertEqual((password.get_attribute("type"), password.get_attribute("autocomplete"),
                          password.get_attribute("value")), ("password", "new-password", ""))
        port = self.Find("#roc-port")
        port.clear()
        port.send_keys("80x")
        self.Find("#settings-save").click()
        self.Wait(lambda: self.Focused().get_attribute("id") == "roc-port")
        self.assertEqual(port.get_attribute("aria-invalid"), "true")
        self.assertIn("80x", self.Text("#settings-message"))
        port.clear()
        port.send_keys("8052")
        listen = self.Find("#web-listen")
        listen.clear()
        listen.send_keys("any")
        self.Find("#settings-save").click()
        self.Wait(lambda: self.Focused().get_attribute("id") == "web-listen")
        self.assertIn("password", self.Text("#settings-message"))
        listen.clear()
        listen.send_keys("loopback")
        self.Find("#settings-save").click()
        self.Wait(lambda: self.Text("#connection-line").startswith("Connected") and
                  "8052" in self.Text("#connection-line"))

    def test_buttons(self):
        self.Open()
        self.WaitForTable()
        self.Find("#disconnect").click()
        self.Wait(lambda: self.Text("#connection-line").startswith("Disconnected"))
        self.assertEqual(self.Find("#synchronize").get_attribute("aria-disabled"), "true")
        self.Find("#connect").click()
        self.Wait(lambda: self.Text("#connection-line").startswith("Connected"))
        self.Find("#auto-connect").click()
        self.Wait(lambda: self.browser.execute_script(
            "return fetch('/api/state', {headers: {'X-CSRF-Token': localStorage.getItem('trellink-token')}})"
            ".then(r => r.json()).then(j => j.autoConnect)") is False)


class TrafficTest(PageTest):
    STUB_ARGUMENTS = ("--traffic-per-tick", "150", "--stream-seconds", "4")

    def test_bound_pause_and_a_new_stream(self):
        self.Open()
        self.WaitForTable()
        lines = lambda: self.FindAll("#traffic .line")
        self.Wait(lambda: len(lines()) >= 500)
        self.assertEqual(len(lines()), 500)
        self.Find("#traffic-pause").click()
        last = lines()[-1].text
        self.Wait(lambda: re.match(r"[1-9]\d* lines held back", self.Text("#traffic-held")))
        self.assertEqual(lines()[-1].text, last)
        self.Find("#traffic-pause").click()
        self.assertEqual(self.Text("#traffic-held"), "")
        self.assertEqual(len(lines()), 500)
        self.assertNotEqual(lines()[-1].text, last)
        # The stream ends: the page says so, opens a new one and stays live.
        self.Wait(lambda: self.Find("#stream-line").is_displayed())
        self.Wait(lambda: not self.Find("#stream-line").is_displayed())
        before = lines()[-1].text
        self.Wait(lambda: lines()[-1].text != before)
        self.assertTrue(self.Find("#app").is_displayed())


class AccessTest(PageTest):
    STUB_ARGUMENTS = ("--password", "secret", "--cannot-save", "--static")

    def test_login_in_german_and_the_save_problem(self):
        self.Open("de-DE", url=self.stub.base)
        self.Wait(lambda: self.Find("#login").is_displayed())
        self.assertEqual(self.Focused().get_attribute("id"), "password")
        self.assertFalse(self.Find("#app").is_displayed())
        self.Find("#password").send_keys("wrong\n")
        self.Wait(lambda: self.Text("#login-message") == "Falsches Passwort.")
        self.Find("#password").send_keys("secret\n")
        self.WaitForTable()
        self.assertTrue(self.Find("#save-problem").is_displayed())
        self.assertEqual(self.Find("#settings-save").get_attribute("aria-disabled"), "true")
        self.Find("#logout").click()
        self.Wait(lambda: self.Find("#login").is_displayed())



class NotLetInTest(PageTest):
    STUB_ARGUMENTS = ("--static",)

    def test_without_password_or_key_the_page_says_where_to_open_it(self):
        self.Open(url=self.stub.base)
        self.Wait(lambda: self.Find("#page-message").is_displayed())
        self.assertIn("Open in browser", self.Text("#page-message"))
        self.assertFalse(self.Find("#login").is_displayed() or self.Find("#app").is_displayed())


if __name__ == "__main__":
    unittest.main()
