#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Takes the README pictures of the web page again: the page in English and
in German, at a desktop width (1280), whole, and a phone width (390), its
first 2000 pixels, served by the headless program bridging the demo peers
with their mismatches (the simulator knows switch w3 as W3 and signal sg2 as
SG2), so that the table shows them not confirmed and W3 waits among the
unknown ids with w3 suggested.

    docs/screenshots/take-web-screenshots.py [PROGRAM [PEERS]]

PROGRAM is the built program (build/app/trellink by default), PEERS the demo
peers (build/tools/trellink-demo-peers beside it). The peers listen on the
usual ports (8051, 31285 and 31286) and the page on its own (8058), so that
the settings shown are the ones a user knows; with --any-ports (or when one
of them is taken) the system chooses. The program, the peers and the browser
run in a folder of their own (home, settings, secret): your own settings stay
as they are.

Needs Chromium, its driver and Selenium (chromium, chromium-driver,
python3-selenium); ImageMagick's convert, when there, strips the pictures
and makes them 256 colours.
Writes web-{en,de}-{desktop,phone}.png next to this script (or into OUT_DIR).
"""
import argparse
import base64
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
# The source tree stays as it is: no __pycache__ beside the modules.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))
import trellink_browser as tb  # noqa: E402
from web_page_test import Page  # noqa: E402

USUAL_PORTS = {"roc": 8051, "command": 31285, "event": 31286, "web": 8058}
WIDTHS = {"desktop": 1280, "phone": 390}
LANGUAGES = {"en": "en-US", "de": "de-DE"}
# A very long page is cut there: the phone's single column, with a card for
# each object, shows the connection and the first objects.
MAX_HEIGHT = {"desktop": 4000, "phone": 2000}


def port_free(port):
    import socket
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False


def shoot(run, page, width, path, max_height=MAX_HEIGHT["desktop"]):
    """The whole page at width CSS pixels, as path."""
    driver = page.driver
    metrics = {"width": width, "height": 900, "deviceScaleFactor": 1, "mobile": width < 768}
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
    height = min(max_height, int(driver.execute_script(
        "return Math.ceil(document.documentElement.scrollHeight);")))
    metrics["height"] = max(height, 600)
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
    driver.execute_script("window.scrollTo(0, 0);")
    # The newest traffic in view, as the page keeps it while running.
    driver.execute_script("const t = document.getElementById('traffic');"
                          "if (t) t.scrollTop = t.scrollHeight;")
    raw = run.path("shot.png")
    shot = driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png"})
    with open(raw, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    if shutil.which("convert"):
        # 256 colours are plenty for a page of text and flat colours, at
        # about half the size.
        subprocess.run(["convert", raw, "-strip", "-colors", "256", "PNG8:" + path], check=True)
    else:
        shutil.copyfile(raw, path)
    print(f"{path}: {width}x{metrics['height']}, {os.path.getsize(path)} bytes")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", nargs="?", default=os.path.join(ROOT, "build", "app", "trellink"))
    parser.add_argument("peers", nargs="?")
    parser.add_argument("--any-ports", action="store_true")
    arguments = parser.parse_args()
    program = os.path.abspath(arguments.program)
    peers = arguments.peers or os.path.join(os.path.dirname(program), "..", "tools",
                                            "trellink-demo-peers")
    if not os.access(program, os.X_OK):
        sys.exit(f"{sys.argv[0]}: no program at {program}; build it first (./build.sh build)")
    missing = tb.missing_browser()
    if missing:
        sys.exit(f"{sys.argv[0]}: missing " + ", ".join(missing))
    out_dir = os.path.abspath(os.environ.get("OUT_DIR", HERE))
    usual = not arguments.any_ports and all(port_free(p) for p in USUAL_PORTS.values())
    if not usual and not arguments.any_ports:
        print("One of the usual ports is taken: the system chooses them.")

    with tb.Run(program, peers, "trellink-web-screenshots") as run:
        if usual:
            _, roc, command, event = run.start_peers(True, USUAL_PORTS["roc"],
                                                     USUAL_PORTS["command"], USUAL_PORTS["event"])
            web_port = USUAL_PORTS["web"]
        else:
            _, roc, command, event = run.start_peers(True)
            web_port = tb.free_port()
        run.write_settings(roc, command, event, web_port)
        _, url = run.start_program()
        for language, browser_language in LANGUAGES.items():
            page = Page(run.browser(browser_language))
            page.open_app(url)
            # The page shows its English texts until the session's have come.
            page.until(lambda: page.find("html").get_attribute("lang") == language,
                       f'<html lang="{language}">')
            page.wait_table_filled()
            page.until(lambda: page.find_all('#unknown tr[data-id="W3"]'),
                       "W3 among the unknown ids")
            page.until(lambda: len(page.find_all("#layout td.status")) ==
                       len(page.find_all("#layout tr[data-id]")), "every row with its status")
            page.until(lambda: page.text("#traffic"), "traffic shown")
            # The traffic held, so that both widths show the same lines.
            page.click("#traffic-pause")
            for name, width in WIDTHS.items():
                shoot(run, page, width, os.path.join(out_dir, f"web-{language}-{name}.png"),
                      MAX_HEIGHT[name])
            page.driver.quit()
            run.drivers.remove(page.driver)
    return 0


if __name__ == "__main__":
    sys.exit(main())
