#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""The web page in a real browser: headless Chromium, driven by Selenium,
against the headless program bridging the demo peers (with their
mismatches: the simulator knows switch w3 as W3 and signal sg2 as SG2).

    web_page_test.py --program build/app/trellink \
        --peers build/tools/trellink-demo-peers --source . CASE

CASE is one of:
  links      the table fills; W3 linked to w3 from the unknown ids, sg2 to
             SG2 (typed) from its own row; both rows turn in step, the links
             are listed and are in the settings file
  reconnect  the Rocrail port changed on the page: Trellink connects to the
             other Rocrail, the connection line and the settings file say so
  moved      the page's own port changed on the page: the page names its
             new address as a link and stops trying the old one; the new
             address serves the page
  german     a German browser gets the page in German
  password   listening beyond loopback with a password set by
             --set-web-password: the page asks for it, a wrong one is
             refused (and the API with it), the right one lets in

Exits with 77 (skipped) when Chromium, its driver or Selenium is missing,
unless TRELLINK_REQUIRE_BROWSER=1 asks for them: then that is a failure.
"""
import argparse
import os
import sys
import traceback

# The source tree stays as it is: no __pycache__ beside the modules.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trellink_browser as tb  # noqa: E402

SKIPPED = 77


def po_translation(source, msgid):
    """The German msgstr of msgid in the catalogue (single-line entries)."""
    path = os.path.join(source, "resources", "locale", "de_DE", "LC_MESSAGES", "default.po")
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    wanted = 'msgid "' + msgid.replace("\\", "\\\\").replace('"', '\\"') + '"'
    for i, line in enumerate(lines):
        if line == wanted and i + 1 < len(lines) and lines[i + 1].startswith('msgstr "'):
            text = lines[i + 1][len('msgstr "'):-1]
            return text.replace('\\"', '"').replace("\\\\", "\\")
    raise AssertionError(f"no single-line entry for {msgid!r} in {path}")


class Page:
    """The page in one browser, through the DOM hooks it keeps stable."""

    def __init__(self, driver):
        from selenium.common.exceptions import (NoSuchElementException,
                                                StaleElementReferenceException)
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
        self.driver = driver
        self.By = By
        # Rows are drawn again as they change: an element may go stale.
        self._ignored = (NoSuchElementException, StaleElementReferenceException)
        self._wait = WebDriverWait(driver, tb.WAIT_SECONDS, poll_frequency=0.2,
                                   ignored_exceptions=self._ignored)

    def until(self, condition, message, poll=None):
        """condition() until it gives something true, which it returns;
        looked at every poll seconds (0.2 by default)."""
        if poll is None:
            return self._wait.until(lambda driver: condition(), message)
        from selenium.webdriver.support.ui import WebDriverWait
        return WebDriverWait(self.driver, tb.WAIT_SECONDS, poll_frequency=poll,
                             ignored_exceptions=self._ignored).until(
                                 lambda driver: condition(), message)

    def find(self, css):
        return self.driver.find_element(self.By.CSS_SELECTOR, css)

    def find_all(self, css):
        return self.driver.find_elements(self.By.CSS_SELECTOR, css)

    def shown(self, css):
        found = self.find_all(css)
        return bool(found) and found[0].is_displayed()

    def text(self, css):
        found = self.find_all(css)
        return found[0].text.strip() if found else ""

    def click(self, css):
        """Clicks css once it is shown and enabled (the page may draw the
        element again meanwhile: then the new one)."""
        def clicked():
            element = self.find(css)
            if not element.is_displayed() or not element.is_enabled():
                return False
            self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'});",
                                       element)
            element.click()
            return True
        self.until(clicked, f"{css} to click")

    def type_into(self, css, text):
        element = self.until(lambda: self.find(css) if self.find(css).is_displayed() else None,
                             f"{css} shown")
        element.clear()
        element.send_keys(text)

    def status(self, rocrail_id):
        return self.text(f'#layout tr[data-id="{rocrail_id}"] td.status')

    def wait_status(self, rocrail_id, wanted):
        self.until(lambda: self.status(rocrail_id).lower() == wanted.lower(),
                   f"the status of {rocrail_id} to be {wanted!r} "
                   f"(it is {self.status(rocrail_id)!r})")

    def fetch_status(self, path, token=True):
        """The HTTP status of a GET of path from the page, with its cookies
        and, unless token is false, the session's token that the page keeps."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const token = arguments[1] ? localStorage.getItem('trellink-token') : null;"
            "fetch(arguments[0], {credentials: 'same-origin',"
            " headers: token ? {'X-CSRF-Token': token} : {}})"
            ".then(r => done(r.status), e => done(String(e)));", path, token)

    def open_app(self, url):
        self.driver.get(url)
        self.until(lambda: self.shown("#app"), "the page's application part shown")

    def wait_table_filled(self):
        self.until(lambda: len(self.find_all("#layout tr[data-id]")) >= 10,
                   "the layout table to fill")
        self.until(lambda: self.find_all('#layout tr[data-id="w3"]') and
                   self.find_all('#layout tr[data-id="sg2"]'), "rows w3 and sg2")

    def link_in_dialog(self, target, first_choice=None):
        """In the open link chooser: target chosen from the list, or typed
        when the list does not hold it; then linked."""
        from selenium.webdriver.support.ui import Select
        self.until(lambda: self.shown("#link-dialog"), "the link chooser open")
        select = Select(self.find("select#link-target"))
        values = [o.get_attribute("value") for o in select.options]
        if first_choice is not None:
            offered = [v for v in values if v]
            assert offered and offered[0] == first_choice, \
                f"the chooser offers {offered}, {first_choice} first expected"
        if target in values:
            select.select_by_value(target)
        else:
            # An id the simulator never reported: typed, as in the layout
            # window. The typed field shows once "another id" is chosen.
            if not self.shown("#link-typed"):
                for value in reversed(values):
                    select.select_by_value(value)
                    if self.shown("#link-typed"):
                        break
            self.type_into("#link-typed", target)
        self.click("#link-confirm")
        self.until(lambda: not self.shown("#link-dialog"), "the link chooser closed")


def settings_links(run):
    root = run.settings()
    if root is None:
        return None
    return {(e.get("rocrail"), e.get("simulator")) for e in root.iter("id_link")}


def settings_value(run, path):
    root = run.settings()
    if root is None:
        return None
    element = root.find(path)
    return None if element is None else (element.text or "").strip()


def start(run, mismatch=True, listen="loopback", password=None):
    """The demo peers, the settings file and the headless program: (peers
    ports, web port, the address the program wrote)."""
    _, roc, command, event = run.start_peers(mismatch)
    web_port = tb.free_port()
    run.write_settings(roc, command, event, web_port, listen)
    if password is not None:
        run.set_password(password)
    program, url = run.start_program()
    if listen == "loopback":
        assert url.startswith(f"http://127.0.0.1:{web_port}/?token="), \
            f"the program wrote {url}, an address on port {web_port} with a token expected"
    return (roc, command, event), web_port, url, program


def case_links(run, source):
    (roc, _, _), _, url, _ = start(run)
    page = Page(run.browser())
    page.open_app(url)
    page.until(lambda: page.text("#connection-line").startswith(
        f"Connected to Rocrail at 127.0.0.1:{roc}"), "the connection line to say connected")
    page.wait_table_filled()
    # The key has left the address bar; the session's token is the page's
    # origin's alone, and the cookie without it reads nothing.
    assert "token=" not in page.driver.current_url, \
        f"the key is still in the address bar: {page.driver.current_url}"
    assert page.fetch_status("/api/state", token=False) == 401, \
        "/api/state answered the cookie alone"
    # A reload keeps the session; another browser without the key is told
    # how to get in.
    page.driver.refresh()
    page.until(lambda: page.shown("#app"), "the page let in again after a reload")
    page.wait_table_filled()
    other = Page(run.browser())
    other.driver.get(url.split("?")[0])
    other.until(lambda: other.shown("#page-message"), "another browser told how to get in")
    assert not other.shown("#app"), "another browser without the key let in"
    # The mismatches as the demo has them: w3 sent to a simulator that
    # reports W3 instead, sg2 never confirmed.
    page.until(lambda: page.find_all('#unknown tr[data-id="W3"]'), "W3 among the unknown ids")
    page.wait_status("w3", "not confirmed by the simulator")
    page.wait_status("sg2", "not confirmed by the simulator")
    assert page.find_all('#layout tr[data-id="sg2"] button.link'), "sg2 has no link button"

    # From the unknown id, w3 offered first.
    page.click('#unknown tr[data-id="W3"] button.link')
    page.link_in_dialog("w3", first_choice="w3")
    # From the Rocrail object, a simulator id typed.
    page.click('#layout tr[data-id="sg2"] button.link')
    page.link_in_dialog("SG2")

    page.wait_status("w3", "in step")
    page.wait_status("sg2", "in step")
    page.until(lambda: not page.find_all('#unknown tr[data-id="W3"]'),
               "W3 gone from the unknown ids")
    listed = lambda: {tuple(c.text.strip() for c in r.find_elements(page.By.CSS_SELECTOR, "td")[:2])
                      for r in page.find_all("#links tbody tr")}
    page.until(lambda: {("w3", "W3"), ("sg2", "SG2")} <= listed(),
               "both links in the links table")
    page.until(lambda: (settings_links(run) or set()) >= {("w3", "W3"), ("sg2", "SG2")},
               f"both links in {run.settings_file}")
    assert not page.find_all('#layout tr[data-id="w3"] button.link'), \
        "w3 is in step and still offers a link"


def case_reconnect(run, source):
    (roc, command, event), _, url, _ = start(run)
    _, other_roc, _, _ = run.start_peers(mismatch=False)
    page = Page(run.browser())
    page.open_app(url)
    page.until(lambda: page.text("#connection-line").startswith(
        f"Connected to Rocrail at 127.0.0.1:{roc} "), "connected to the first Rocrail")
    page.until(lambda: page.find("#roc-port").get_attribute("value") == str(roc),
               "the settings form filled")
    page.type_into("#roc-port", str(other_roc))
    page.click("#settings-save")
    page.until(lambda: page.text("#connection-line").startswith(
        f"Connected to Rocrail at 127.0.0.1:{other_roc} "),
        f"connected to the other Rocrail on port {other_roc} "
        f"(the line says {page.text('#connection-line')!r})")
    page.until(lambda: settings_value(run, "general_settings/roc_port") == str(other_roc),
               f"roc_port {other_roc} in {run.settings_file}")
    # The simulator's side stayed as it was.
    assert settings_value(run, "general_settings/vxm_command_port") == str(command)
    assert settings_value(run, "general_settings/vxm_event_port") == str(event)
    page.wait_table_filled()


def case_moved(run, source):
    _, web_port, url, _ = start(run)
    other = tb.free_port()
    page = Page(run.browser())
    page.open_app(url)
    page.until(lambda: page.find("#web-port").get_attribute("value") == str(web_port),
               "the settings form filled")
    page.type_into("#web-port", str(other))
    page.click("#settings-save")
    address = f"http://127.0.0.1:{other}/"
    page.until(lambda: [a for a in page.find_all("#settings-message a")
                        if a.get_attribute("href") == address],
               f"a link to {address} (the message says {page.text('#settings-message')!r})")
    page.until(lambda: settings_value(run, "web_page/port") == str(other),
               f"port {other} in {run.settings_file}")
    # The old address is not tried again: no line of a lost connection.
    assert not page.text("#stream-line"), page.text("#stream-line")
    page.driver.get(address)
    page.until(lambda: page.shown("#app") or page.shown("#page-message") or page.shown("#login"),
               f"the page at {address}")


def case_german(run, source):
    (roc, _, _), _, url, _ = start(run)
    page = Page(run.browser("de-DE"))
    page.open_app(url)
    page.until(lambda: page.find("html").get_attribute("lang") == "de", '<html lang="de">')
    connected = po_translation(source, "Connected to Rocrail at %1 and the simulator at %2")
    prefix = connected.split("%1")[0] + f"127.0.0.1:{roc}"
    page.until(lambda: page.text("#connection-line").startswith(prefix),
               f"the connection line in German ({prefix!r}; it is "
               f"{page.text('#connection-line')!r})")
    page.wait_table_filled()
    in_step = po_translation(source, "in step")
    page.until(lambda: any(c.text.strip() == in_step for c in page.find_all("#layout td.status")),
               f"a status {in_step!r}")
    page.until(lambda: page.text("#connect") == po_translation(source, "Connect"),
               "the Connect button in German")


def case_password(run, source):
    right = "Stellwerk 7 am Bach"
    (_, _, _), web_port, _, _ = start(run, listen="any", password=right)
    stored = settings_value(run, "web_page/password_hash") or ""
    assert stored.startswith("pbkdf2-sha256$"), f"password_hash is {stored!r}"
    with open(run.settings_file, encoding="utf-8") as f:
        assert right not in f.read(), "the password is in the settings file in the clear"
    page = Page(run.browser())
    # Without the program's own address: the password is asked.
    page.driver.get(f"http://127.0.0.1:{web_port}/")
    page.until(lambda: page.shown("#login"), "the login form")
    assert not page.shown("#app"), "the page shows its data before a login"
    assert page.fetch_status("/api/state") == 401, "/api/state answered without a login"

    page.type_into("#password", "stellwerk 7 am bach")
    page.click("#login-submit")
    page.until(lambda: page.text("#login-message"), "a message for the wrong password")
    assert not page.shown("#app"), "a wrong password let in"
    assert page.fetch_status("/api/state") == 401, "/api/state answered after a wrong password"

    # The right one; while the delay after the wrong one runs, the page says
    # so and the login is tried again.
    def logged_in():
        if page.shown("#app"):
            return True
        if page.find("#login-submit").is_enabled():
            page.type_into("#password", right)
            page.click("#login-submit")
        return False
    page.until(logged_in, "let in with the right password", poll=1.0)
    page.until(lambda: page.text("#connection-line"), "the connection line after the login")
    assert page.fetch_status("/api/state") == 200, "/api/state refused after the login"
    # The cookie alone, as a server on another port of this computer would
    # get it from the browser, reads nothing.
    assert page.fetch_status("/api/state", token=False) == 401, \
        "/api/state answered the cookie alone"


CASES = {"links": case_links, "reconnect": case_reconnect, "moved": case_moved,
         "german": case_german,
         "password": case_password}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("case", choices=sorted(CASES))
    arguments = parser.parse_args()

    missing = tb.missing_browser()
    if missing:
        message = "missing: " + ", ".join(missing)
        if os.environ.get("TRELLINK_REQUIRE_BROWSER") == "1":
            print(f"TRELLINK_REQUIRE_BROWSER=1 and {message}", file=sys.stderr)
            return 1
        print(f"skipped, {message}")
        return SKIPPED

    with tb.Run(arguments.program, arguments.peers, f"trellink-browser-{arguments.case}") as run:
        try:
            CASES[arguments.case](run, os.path.abspath(arguments.source))
        except Exception:  # noqa: BLE001 - reported with what the run wrote
            traceback.print_exc()
            for process in run.processes:
                print(f"--- output of {process.args[0]}:\n{process.output.text()[-6000:]}",
                      file=sys.stderr)
            for driver in run.drivers:
                try:
                    print(f"--- page:\n{driver.find_element('tag name', 'body').text[:4000]}",
                          file=sys.stderr)
                except Exception:  # noqa: BLE001
                    pass
            return 1
        # The program ends cleanly on SIGTERM (also under the sanitizers).
        program = next(p for p in run.processes if p.args[0] == run.program)
        code = run.stop(program)
        if code != 0:
            print(f"trellink --headless ended with {code} on SIGTERM:\n"
                  f"{program.output.text()[-6000:]}", file=sys.stderr)
            return 1
    print(f"{arguments.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
