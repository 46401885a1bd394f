# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the browser test and the web page's screenshots share: the demo
peers and the headless program started in a folder of their own (home,
settings, secret, instance lock: nothing of the host's), and a headless
Chromium driven by Selenium.

Nothing here depends on the host's state: every port is chosen when the
run starts, the proxy variables of the environment are dropped (the page
and the driver are on loopback), and each browser has a profile of its own.
"""
import importlib.util
import os
import queue
import re
import shutil
import signal
import random
import socket
import subprocess
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# Long enough for a loaded CI machine with two cores; an explicit wait ends
# as soon as its condition holds.
WAIT_SECONDS = 90

PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                   "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY")


def missing_browser():
    """What is missing for the browser runs, or an empty list."""
    missing = []
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            missing.append(f"{path} ({package})")
    if importlib.util.find_spec("selenium") is None:
        missing.append("the Python module selenium (python3-selenium)")
    return missing


def ephemeral_ports():
    """The range the system takes outgoing connections' ports from: a port
    in it may be taken by any test's client between our look and the
    program's listen."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port():
    """A TCP port free on every address the page may listen on (both
    loopback addresses, or all addresses), chosen outside the system's
    range for outgoing connections, so that no client takes it meanwhile."""
    low, high = ephemeral_ports()
    candidates = [p for p in range(20000, 32768) if not low <= p <= high] or \
        [p for p in range(1024, 65536) if not low <= p <= high]
    for _ in range(200):
        port = random.choice(candidates)
        try:
            for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET, "0.0.0.0")):
                with socket.socket(family, socket.SOCK_STREAM) as s:
                    s.bind((address, port))
            if socket.has_ipv6:
                for address in ("::1", "::"):
                    try:
                        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
                            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                            s.bind((address, port))
                    except OSError as error:
                        # No IPv6 (or no ::1) here: the IPv4 port is all that counts.
                        if error.errno not in (97, 99):
                            raise
            return port
        except OSError:
            continue
    raise RuntimeError("no free port")


class OutputReader:
    """The lines a child process writes, read on a thread of their own, so
    that a wait for a line can end."""

    def __init__(self, stream, log_path=None):
        self.lines = []
        self._new = queue.Queue()
        self._log = open(log_path, "w", encoding="utf-8") if log_path else None
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if self._log:
                self._log.write(line + "\n")
                self._log.flush()
            self._new.put(line)
        self._new.put(None)

    def wait_for(self, pattern, seconds=WAIT_SECONDS):
        """The first match of pattern in a line written so far or within
        seconds; raises when the stream ends or the time runs out."""
        expression = re.compile(pattern)
        for line in self.lines:
            found = expression.search(line)
            if found:
                return found
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no line matching {pattern!r} in {seconds} s:\n" +
                                   "\n".join(self.lines[-30:]))
            try:
                line = self._new.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise RuntimeError(f"the output ended without a line matching {pattern!r}:\n" +
                                   "\n".join(self.lines[-30:]))
            self.lines.append(line)
            found = expression.search(line)
            if found:
                return found

    def text(self):
        # Lines not yet taken from the queue as well.
        while True:
            try:
                line = self._new.get_nowait()
            except queue.Empty:
                break
            if line is not None:
                self.lines.append(line)
        return "\n".join(self.lines)


class Run:
    """One folder for everything a run starts; ends what it started, in
    reverse order, and removes the folder (kept with TRELLINK_KEEP_RUN=1)."""

    def __init__(self, program, peers, name="trellink-browser"):
        self.program = os.path.abspath(program)
        self.peers_program = os.path.abspath(peers)
        self.folder = tempfile.mkdtemp(prefix=name + ".")
        self.processes = []
        self.drivers = []
        self.browsers_started = 0
        for variable in PROXY_VARIABLES:
            os.environ.pop(variable, None)
        for sub in ("home", "data", "config", "cache", "run"):
            os.makedirs(self.path(sub), mode=0o700)
        self.environment = dict(os.environ)
        for variable in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.environment.pop(variable, None)
        self.environment.update({
            "HOME": self.path("home"),
            "XDG_DATA_HOME": self.path("data"),
            "XDG_CONFIG_HOME": self.path("config"),
            "XDG_CACHE_HOME": self.path("cache"),
            "XDG_RUNTIME_DIR": self.path("run"),
            "TMPDIR": self.folder,
            "QT_QPA_PLATFORM": "offscreen",
            # The headless lines in English; the page's language is the
            # browser's.
            "LANG": "en_US.UTF-8",
            "LANGUAGE": "",
            "LC_ALL": "",
        })

    def path(self, *names):
        return os.path.join(self.folder, *names)

    @property
    def settings_file(self):
        return self.path("data", "Trellink", "Settings.xml")

    def start(self, arguments, log_name, stdin=None):
        process = subprocess.Popen(arguments, stdin=subprocess.PIPE if stdin is not None else
                                   subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, env=self.environment,
                                   cwd=self.folder)
        if stdin is not None:
            process.stdin.write(stdin.encode("utf-8"))
            process.stdin.close()
        process.output = OutputReader(process.stdout, self.path(log_name + ".log"))
        self.processes.append(process)
        return process

    def start_peers(self, mismatch=True, roc=0, command=0, event=0):
        """The demo peers on the given ports (0: of the system's choice):
        (process, roc port, command port, event port)."""
        arguments = [self.peers_program, "--quiet", "--roc-port", str(roc), "--command-port",
                     str(command), "--event-port", str(event)]
        if mismatch:
            arguments.append("--mismatch")
        peers = self.start(arguments, f"peers{len(self.processes)}")
        roc = peers.output.wait_for(r"^Rocrail server on 127\.0\.0\.1:(\d+)$", 30)
        vxm = peers.output.wait_for(
            r"^Simulator on 127\.0\.0\.1:(\d+) \(commands\) and 127\.0\.0\.1:(\d+) \(events\)$", 30)
        return peers, int(roc.group(1)), int(vxm.group(1)), int(vxm.group(2))

    def write_settings(self, roc_port, command_port, event_port, web_port, listen="loopback"):
        """The settings file the program reads: the peers, and the page on
        web_port."""
        os.makedirs(os.path.dirname(self.settings_file), exist_ok=True)
        with open(self.settings_file, "w", encoding="utf-8") as f:
            f.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<settings>
  <general_settings>
    <auto_connect>1</auto_connect>
    <roc_host>127.0.0.1</roc_host>
    <roc_port>{roc_port}</roc_port>
    <roc_speed_multiplier>1</roc_speed_multiplier>
    <vxm_host>127.0.0.1</vxm_host>
    <vxm_command_port>{command_port}</vxm_command_port>
    <vxm_event_port>{event_port}</vxm_event_port>
    <show_notifications>1</show_notifications>
  </general_settings>
  <web_page>
    <enabled>1</enabled>
    <listen>{listen}</listen>
    <port>{web_port}</port>
  </web_page>
</settings>
""")

    def settings(self):
        """The settings file as an element tree (None while it cannot be read,
        for example halfway through a save)."""
        try:
            return ElementTree.parse(self.settings_file).getroot()
        except (OSError, ElementTree.ParseError):
            return None

    def set_password(self, password):
        """trellink --set-web-password, the password on standard input;
        the program's output."""
        process = subprocess.run([self.program, "--set-web-password"], input=password + "\n",
                                 capture_output=True, text=True, env=self.environment,
                                 cwd=self.folder, timeout=120)
        if process.returncode != 0:
            raise RuntimeError(f"trellink --set-web-password ended with {process.returncode}:\n"
                               f"{process.stdout}{process.stderr}")
        return process.stdout + process.stderr

    def start_program(self):
        """trellink --headless; the address of the page with its key, from the
        file of the user's alone that the line at start names (the line itself,
        written to a pipe and not a terminal, holds no key)."""
        program = self.start([self.program, "--headless"], "trellink")
        found = program.output.wait_for(
            r"Web page: (http://\S+) \u2014 the address with its key for this computer is in "
            r"(.+), readable by you alone", WAIT_SECONDS)
        if "token=" in found.group(0):
            raise RuntimeError(f"the line at start holds the key: {found.group(0)}")
        path = found.group(2)
        mode = os.stat(path).st_mode & 0o777
        if mode != 0o600:
            raise RuntimeError(f"{path} has mode {mode:o}, 600 expected")
        with open(path, encoding="utf-8") as f:
            page = f.read()
        address = re.search(r'url=(http://[^"]+)"', page)
        if not address or not address.group(1).startswith(found.group(1)):
            raise RuntimeError(f"{path} forwards to no address of {found.group(1)}:\n{page}")
        return program, address.group(1)

    def browser(self, language="en-US", width=1280, height=900):
        """A headless Chromium asking for pages in language, with a profile of
        its own."""
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        # A fresh profile each time, also after a browser was closed.
        self.browsers_started += 1
        profile = self.path(f"chrome{self.browsers_started}")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage", "--no-proxy-server", "--no-first-run",
                         "--disable-extensions", "--disable-background-networking",
                         "--disable-sync", "--disable-default-apps", "--hide-scrollbars",
                         "--force-device-scale-factor=1", f"--user-data-dir={profile}",
                         f"--window-size={width},{height}", f"--lang={language}"):
            options.add_argument(argument)
        primary = language.split("-")[0]
        options.add_experimental_option(
            "prefs", {"intl.accept_languages": f"{language},{primary}"})
        service = Service(CHROMEDRIVER, log_path=self.path(f"chromedriver{self.browsers_started}.log"),
                          env=self.environment)
        driver = webdriver.Chrome(service=service, options=options)
        driver.set_page_load_timeout(WAIT_SECONDS)
        self.drivers.append(driver)
        return driver

    def stop(self, process, seconds=30):
        """SIGTERM, then the exit code (SIGKILL after seconds: None)."""
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(seconds)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                return None
        return process.returncode

    def close(self):
        for driver in reversed(self.drivers):
            try:
                driver.quit()
            except Exception:  # noqa: BLE001 - a browser that died already
                pass
        self.drivers = []
        for process in reversed(self.processes):
            self.stop(process)
        self.processes = []
        if os.environ.get("TRELLINK_KEEP_RUN") == "1":
            print(f"run folder kept: {self.folder}")
        else:
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False
