#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""A stand-in for Trellink's web service, for checking the page in a browser
without the program: it serves resources/web/ and answers the page's calls
with a demo layout (a few dozen objects, the simulator knowing w3 as W3 and
sg2 as SG2, a few ids it reported that the plan does not hold), with live
changes and traffic on the event stream. Loopback only.

  python3 tests/browser/stub_server.py [--port N] [--password PW]
      [--cannot-save] [--quiet] [--static] [--port-file FILE]
      [--traffic-per-tick N] [--stream-seconds N]

It prints the address with the token; open that to be let in. With
--password, a browser that comes without the token is asked for it. With
--static nothing changes by itself (for screenshots and exact checks).
"""

import argparse
import http.server
import json
import os
import queue
import random
import re
import secrets
import socketserver
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
WEB = os.path.join(SOURCE, "resources", "web")
CATALOGUE = os.path.join(SOURCE, "resources", "locale", "de_DE", "LC_MESSAGES", "default.po")

CSP = ("default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self'; "
       "script-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'")


def ReadCatalogue(path):
    """msgid -> msgstr of a .po file (no plurals or contexts needed here)."""
    texts = {}
    msgid = msgstr = None
    target = None

    def Flush():
        if msgid and msgstr:
            texts[msgid] = msgstr

    def Unquote(text):
        return json.loads(text)

    with open(path, encoding="utf-8") as file:
        for raw in file:
            line = raw.strip()
            if line.startswith("msgid "):
                Flush()
                msgid, msgstr, target = Unquote(line[6:]), None, "id"
            elif line.startswith("msgstr "):
                msgstr, target = Unquote(line[7:]), "str"
            elif line.startswith('"') and target == "id":
                msgid += Unquote(line)
            elif line.startswith('"') and target == "str":
                msgstr += Unquote(line)
            elif not line or line.startswith("#"):
                target = None if not line else target
    Flush()
    return texts


GERMAN = ReadCatalogue(CATALOGUE)


def Tr(lang, text, *args):
    if lang == "de":
        text = GERMAN.get(text, text)
    return re.sub(r"%(\d)", lambda m: str(args[int(m.group(1)) - 1])
                  if 0 < int(m.group(1)) <= len(args) else m.group(0), text)


def Near(a, b):
    """A small distance: equal ignoring case and spaces first, then by
    edit distance."""
    if a.strip().lower() == b.strip().lower():
        return (0, 0)
    x, y = a.lower(), b.lower()
    previous = list(range(len(y) + 1))
    for i, cx in enumerate(x, 1):
        current = [i]
        for j, cy in enumerate(y, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (cx != cy)))
        previous = current
    return (1, previous[-1])


class Demo:
    """The demo layout and everything the page can change, behind one lock."""

    def __init__(self, can_save, password):
        self.lock = threading.Lock()
        self.version = 1
        self.clients = []
        self.can_save = can_save
        self.password = password
        self.state = "connected"
        self.auto_connect = True
        self.settings = {
            "rocHost": "127.0.0.1", "rocPort": 8051, "vxmHost": "127.0.0.1",
            "vxmCommandPort": 31285, "vxmEventPort": 31286, "multiplier": "1.0",
            "autoConnect": True, "notifications": True, "webListen": "loopback",
            "webPort": 8058,
        }
        self.links = []  # [rocrail, simulator]
        self.objects = {}
        self.order = []
        self.traffic = []
        self.traffic_per_tick = 0
        self.stream_seconds = 0
        now = time.time()
        switches = ["w%d" % i for i in range(1, 13)] + ["dk1", "dk2", "tw1", "tw2"]
        for i, name in enumerate(switches):
            self.Add(name, "switch", random.choice(["straight", "turnout"]), now - 600 + i * 7)
        for i in range(1, 9):
            self.Add("sg%d" % i, "signal", random.choice(["red", "green", "yellow"]), now - 500 + i * 11)
        for i in range(1, 17):
            self.Add("fb%d" % i, "sensor", random.choice(["true", "false"]), now - 400 + i * 5)
        for name in ["V200", "BR218", "E10", "BR01"]:
            self.Add(name, "loco", "0", now - 300)
        # The simulator knows these by other names.
        for roc in ["w3", "sg2"]:
            self.objects[roc]["status"] = 2
            self.objects[roc]["reported"] = ""
        self.objects["w7"]["status"] = 1
        self.objects["E10"]["status"] = 4
        self.unknown = {
            "W3": {"id": "W3", "event": "sw W3 straight", "count": 4, "last": now - 20},
            "SG2": {"id": "SG2", "event": "sg SG2 red", "count": 2, "last": now - 35},
            "crane <b>1</b>": {"id": "crane <b>1</b>", "event": "sw crane <b>1</b> left", "count": 1, "last": now - 90},
            "fb99": {"id": "fb99", "event": "fb fb99 true", "count": 7, "last": now - 5},
        }
        for i in range(60):
            self.AddTraffic(random.choice(["rocrail", "simulator"]), self.TrafficText())

    def Add(self, name, kind, value, when):
        self.objects[name] = {"id": name, "kind": kind, "value": value, "sent": value,
                              "reported": value, "changed": when,
                              "by": random.choice(["rocrail", "simulator"]), "status": 0}
        self.order.append(name)

    def TrafficText(self):
        name = random.choice(self.order)
        kind = self.objects[name]["kind"]
        if kind == "switch":
            return '<sw id="%s" state="%s"/>' % (name, random.choice(["straight", "turnout"]))
        if kind == "signal":
            return "sg;%s;%s" % (name, random.choice(["red", "green"]))
        if kind == "sensor":
            return '<fb id="%s" state="%s"/>' % (name, random.choice(["true", "false"]))
        return '<lc id="%s" V="%d" dir="true"/>' % (name, random.randint(0, 120))

    def AddTraffic(self, side, text):
        self.traffic.append({"side": side, "text": text})
        del self.traffic[:-1000]

    # --- texts in a language

    @staticmethod
    def Time(lang, when):
        return time.strftime("%H:%M:%S", time.localtime(when))

    def KindText(self, lang, kind):
        return Tr(lang, {"switch": "switch", "signal": "signal", "sensor": "feedback sensor",
                         "loco": "locomotive"}[kind])

    def ValueText(self, lang, o, value):
        if value == "":
            return ""
        if o["kind"] == "sensor":
            return Tr(lang, "occupied" if value == "true" else "free")
        return value

    def StatusText(self, lang, code):
        return Tr(lang, ["in step", "held back until %1", "not confirmed by the simulator",
                         "not confirmed by Rocrail", "track power off"][code],
                  self.Time(lang, time.time() + 2))

    def SimulatorOf(self, roc):
        for r, s in self.links:
            if r == roc:
                return s
        return None

    def Row(self, lang, name):
        o = self.objects[name]
        vxm = self.SimulatorOf(name)
        return {
            "id": name, "kind": self.KindText(lang, o["kind"]),
            "idText": Tr(lang, "%1 (simulator: %2)", name, vxm) if vxm else name,
            "rocrail": self.ValueText(lang, o, o["value"]),
            "sent": self.ValueText(lang, o, o["sent"]),
            "reported": self.ValueText(lang, o, o["reported"]),
            "changed": self.Time(lang, o["changed"]),
            "changedBy": Tr(lang, "Rocrail") if o["by"] == "rocrail" else Tr(lang, "simulator"),
            "status": self.StatusText(lang, o["status"]), "statusCode": o["status"],
            "notConfirmedByVXM": o["status"] == 2,
        }

    def CountLine(self, lang):
        objects = len(self.objects)
        not_confirmed = sum(1 for o in self.objects.values() if o["status"] in (2, 3))
        unknown = len(self.unknown)
        return ", ".join([
            Tr(lang, "%1 object" if objects == 1 else "%1 objects", objects),
            Tr(lang, "%1 not confirmed", not_confirmed),
            Tr(lang, "%1 unknown id from the simulator" if unknown == 1
               else "%1 unknown ids from the simulator", unknown)])

    def Suggestion(self, vxm):
        best = sorted(self.order, key=lambda roc: Near(vxm, roc))[0]
        return best if Near(vxm, best)[0] == 0 or Near(vxm, best)[1] <= 2 else ""

    def Unknown(self, lang):
        return [{"id": u["id"], "event": u["event"], "count": u["count"],
                 "last": self.Time(lang, u["last"]), "suggestion": self.Suggestion(u["id"])}
                for u in sorted(self.unknown.values(), key=lambda u: u["id"].lower())]

    def Links(self, lang):
        result = []
        for index, (roc, vxm) in enumerate(self.links):
            conflict = ""
            if roc not in self.objects:
                conflict = Tr(lang, "Rocrail's plan holds no object %1: correct the Rocrail id or remove this link", roc)
            result.append({"index": index, "rocrail": roc, "simulator": vxm, "conflict": conflict})
        return result

    def Connection(self, lang):
        roc = "%s:%d" % (self.settings["rocHost"], self.settings["rocPort"])
        vxm = "%s:%d/%d" % (self.settings["vxmHost"], self.settings["vxmCommandPort"],
                            self.settings["vxmEventPort"])
        line = {"connected": "Connected to Rocrail at %1 and the simulator at %2",
                "connecting": "Connecting to Rocrail at %1 and the simulator at %2",
                "disconnected": "Disconnected from Rocrail at %1 and the simulator at %2"}[self.state]
        failure = ""
        if self.state == "disconnected" and self.settings["vxmCommandPort"] == 1:
            failure = Tr(lang, "Could not connect to the simulator at %1: %2", vxm, "connection refused")
        return {"state": self.state, "line": Tr(lang, line, roc, vxm), "failure": failure}

    def WebProblem(self, lang):
        if self.settings["webListen"] != "loopback" and not self.password:
            return Tr(lang, "The web page listens beyond this computer only with a password: set one, or listen on loopback.")
        return ""

    def State(self, lang):
        settings = dict(self.settings)
        settings["hasPassword"] = bool(self.password)
        return {
            "version": self.version, "connection": self.Connection(lang),
            "autoConnect": self.auto_connect, "canSave": self.can_save,
            "saveProblem": "" if self.can_save else
            "The settings file /home/pi/.config/Trellink/Settings.xml could not be read and is set aside: "
            "settings are not saved until it is mended or removed.",
            "countLine": self.CountLine(lang), "rows": [self.Row(lang, n) for n in self.order],
            "unknown": self.Unknown(lang), "links": self.Links(lang), "settings": settings,
            "webProblem": self.WebProblem(lang),
        }

    # --- changes, sent to every open event stream

    def Changed(self, names=(), whole=False):
        """With the lock held: a new version, and the patch to each client."""
        self.version += 1
        for client in list(self.clients):
            lang = client["lang"]
            if whole:
                client["queue"].put(("state", self.State(lang)))
            else:
                client["queue"].put(("rows", {
                    "version": self.version, "rows": [self.Row(lang, n) for n in names if n in self.objects],
                    "removed": [], "countLine": self.CountLine(lang), "unknown": self.Unknown(lang),
                    "links": self.Links(lang), "connection": self.Connection(lang),
                    "autoConnect": self.auto_connect}))

    def Traffic(self, lines):
        for client in list(self.clients):
            client["queue"].put(("traffic", {"lines": lines, "dropped": 0}))

    def Tick(self):
        with self.lock:
            if self.state != "connected":
                return
            in_step = [n for n in self.order if self.objects[n]["status"] == 0 and
                       self.objects[n]["kind"] in ("switch", "sensor", "signal")]
            name = random.choice(in_step)
            o = self.objects[name]
            o["value"] = {"switch": lambda v: "turnout" if v == "straight" else "straight",
                          "sensor": lambda v: "false" if v == "true" else "true",
                          "signal": lambda v: "green" if v == "red" else "red"}[o["kind"]](o["value"])
            o["sent"] = o["reported"] = o["value"]
            o["changed"] = time.time()
            o["by"] = random.choice(["rocrail", "simulator"])
            lines = [{"side": random.choice(["rocrail", "simulator"]), "text": self.TrafficText()}
                     for _ in range(self.traffic_per_tick or random.randint(1, 3))]
            for line in lines:
                self.AddTraffic(line["side"], line["text"])
            self.Changed([name])
            self.Traffic(lines)

    # --- the page's operations (lock held by the caller)

    def Link(self, lang, roc, vxm):
        roc, vxm = str(roc), str(vxm)
        if vxm.strip() == "":
            return False, Tr(lang, "Type the id the simulator knows the object by.")
        if ";" in vxm or "\n" in vxm:
            return False, Tr(lang, "The simulator's lines cannot carry a ';' or a line break in an id.")
        if roc == vxm:
            return False, Tr(lang, "%1 is the object's own id: it needs no link.", vxm)
        if roc not in self.objects:
            return False, Tr(lang, "Rocrail's plan holds no object %1.", roc)
        for r, s in self.links:
            if s == vxm:
                return False, Tr(lang, "The simulator's %1 is linked to Rocrail's %2 already: remove that link first.", vxm, r)
            if r == roc:
                return False, Tr(lang, "%1 is linked to the simulator's %2 already.", roc, s)
        if vxm in self.objects:
            return False, Tr(lang, "Rocrail's plan holds %1 as an object of its own, which keeps that id.", vxm)
        self.links.append([roc, vxm])
        o = self.objects[roc]
        if vxm in self.unknown:
            del self.unknown[vxm]
            o["status"] = 0
            o["reported"] = o["value"]
            o["changed"] = time.time()
            o["by"] = "simulator"
        return True, "Linked Rocrail's %s with the simulator's %s; saved." % (roc, vxm)

    def CaseLinks(self):
        result = []
        for vxm in sorted(self.unknown):
            for roc in self.order:
                if roc.lower() == vxm.strip().lower() and self.SimulatorOf(roc) is None:
                    result.append({"rocrail": roc, "simulator": vxm})
        return result

    def Unlink(self, index):
        roc, vxm = self.links.pop(index)
        if roc in self.objects:
            self.objects[roc]["status"] = 2
            self.objects[roc]["reported"] = ""
            self.unknown[vxm] = {"id": vxm, "event": "sw %s straight" % vxm, "count": 1, "last": time.time()}
        return roc

    def SaveSettings(self, lang, data):
        if not self.can_save:
            return {"ok": False, "message": self.State(lang)["saveProblem"], "field": ""}
        new = dict(self.settings)
        for name in ("rocPort", "vxmCommandPort", "vxmEventPort", "webPort"):
            value = data.get(name, new[name])
            text = str(value).strip()
            if not re.fullmatch(r"\d{1,5}", text) or not 1 <= int(text) <= 65535:
                return {"ok": False, "message": Tr(lang, "'%1' is not a port number from 1 to 65535", text),
                        "field": name}
            new[name] = int(text)
        for name in ("rocHost", "vxmHost", "webListen"):
            new[name] = str(data.get(name, new[name])).strip()
        try:
            multiplier = float(str(data.get("multiplier", new["multiplier"])).replace(",", "."))
            if not multiplier > 0:
                raise ValueError
            new["multiplier"] = str(data.get("multiplier")).strip()
        except ValueError:
            return {"ok": False, "message": "The speed multiplier must be a number above 0.", "field": "multiplier"}
        for name in ("autoConnect", "notifications"):
            new[name] = bool(data.get(name, new[name]))
        password = self.password
        if data.get("clearPassword"):
            password = ""
        if isinstance(data.get("password"), str) and data["password"] != "":
            password = data["password"]
        if new["webListen"] != "loopback" and not password:
            return {"ok": False, "field": "webListen", "message": Tr(
                lang, "The web page listens beyond this computer only with a password: set one, or listen on loopback.")}
        reconnect = any(new[k] != self.settings[k] for k in
                        ("rocHost", "rocPort", "vxmHost", "vxmCommandPort", "vxmEventPort"))
        self.settings = new
        self.password = password
        self.auto_connect = new["autoConnect"]
        if reconnect:
            self.state = "connecting"
            threading.Timer(1.0, self.Reconnected).start()
        return {"ok": True, "message": "Settings saved.", "field": ""}

    def Reconnected(self):
        with self.lock:
            self.state = "disconnected" if self.settings["vxmCommandPort"] == 1 else "connected"
            self.Changed()

    def Connect(self):
        self.state = "connecting"
        threading.Timer(1.0, self.Reconnected).start()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def MakeHandler(demo, token, quiet):
    sessions = {}  # id -> csrf
    tickets = {}  # event stream ticket -> session id

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            if not quiet:
                sys.stderr.write("stub: " + fmt % args + "\n")

        def Lang(self):
            for part in self.headers.get("Accept-Language", "").split(","):
                code = part.split(";")[0].strip().lower()[:2]
                if code in ("de", "en"):
                    return code
            return "en"

        def Session(self):
            for part in self.headers.get("Cookie", "").split(";"):
                name, _, value = part.strip().partition("=")
                if name == "trellink_session" and value in sessions:
                    return value
            return None

        def Proven(self, session):
            """The cookie and the session's token beside it, as Trellink wants."""
            return session is not None and self.headers.get("X-CSRF-Token") == sessions[session]

        def Send(self, status, body, kind="application/json", extra=()):
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Security-Policy", CSP)
            self.send_header("X-Content-Type-Options", "nosniff")
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        def NewSession(self):
            session = secrets.token_hex(16)
            sessions[session] = secrets.token_hex(16)
            return session, ("Set-Cookie", "trellink_session=%s; Path=/; HttpOnly; SameSite=Strict" % session)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            files = {"/": ("index.html", "text/html; charset=utf-8"),
                     "/app.js": ("app.js", "text/javascript; charset=utf-8"),
                     "/style.css": ("style.css", "text/css; charset=utf-8")}
            if url.path in files:
                name, kind = files[url.path]
                with open(os.path.join(WEB, name), "rb") as file:
                    return self.Send(200, file.read(), kind)
            lang = self.Lang()
            session = self.Session()
            if url.path == "/api/session":
                answer = {"authenticated": self.Proven(session),
                          "passwordRequired": bool(demo.password), "lang": lang}
                return self.Send(200, answer)
            if url.path == "/api/texts":
                # The stand-in gives the whole catalogue.
                return self.Send(200, GERMAN if lang == "de" else {})
            if not url.path.startswith("/api/"):
                return self.Send(404, b"Not found", "text/plain")
            if url.path == "/api/events":
                if session is None or tickets.pop(query.get("ticket", [""])[0], None) != session:
                    return self.Send(401, {"ok": False, "message": "Not logged in."})
                return self.Events(lang)
            if not self.Proven(session):
                return self.Send(401, {"ok": False, "message": "Not logged in."})
            if url.path in POSTS:
                return self.Send(405, {"ok": False, "message": "POST only."}, extra=[("Allow", "POST")])
            with demo.lock:
                if url.path == "/api/state":
                    return self.Send(200, demo.State(lang))
                if url.path == "/api/traffic":
                    return self.Send(200, {"lines": demo.traffic[-200:]})
                if url.path == "/api/case-links":
                    return self.Send(200, {"links": demo.CaseLinks()})
                if url.path == "/api/candidates":
                    if "vxm" in query:
                        vxm = query["vxm"][0]
                        candidates = sorted(demo.order, key=lambda r: Near(vxm, r))
                    else:
                        roc = query.get("roc", [""])[0]
                        candidates = sorted(demo.unknown, key=lambda v: Near(roc, v))
                    return self.Send(200, {"candidates": candidates})
            return self.Send(404, {"ok": False, "message": "Unknown call."})

        def Events(self, lang):
            client = {"lang": lang, "queue": queue.Queue()}
            with demo.lock:
                client["queue"].put(("state", demo.State(lang)))
                client["queue"].put(("traffic", {"lines": demo.traffic[-200:], "backlog": True}))
                demo.clients.append(client)
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            end = time.monotonic() + demo.stream_seconds if demo.stream_seconds else None
            try:
                while end is None or time.monotonic() < end:
                    try:
                        kind, data = client["queue"].get(timeout=1 if end else 15)
                        chunk = "event: %s\ndata: %s\n\n" % (kind, json.dumps(data))
                    except queue.Empty:
                        chunk = ": idle\n\n"
                    self.wfile.write(chunk.encode())
                    self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError, OSError):
                pass
            finally:
                with demo.lock:
                    demo.clients.remove(client)
                self.close_connection = True

        def do_POST(self):
            url = urllib.parse.urlsplit(self.path)
            lang = self.Lang()
            length = int(self.headers.get("Content-Length", "0") or 0)
            if length > 65536:
                return self.Send(413, {"ok": False, "message": "Too large."})
            raw = self.rfile.read(length)
            if not self.headers.get("Content-Type", "").startswith("application/json"):
                return self.Send(415, {"ok": False, "message": "JSON only."})
            try:
                data = json.loads(raw or b"{}")
                if not isinstance(data, dict):
                    raise ValueError
            except ValueError:
                return self.Send(400, {"ok": False, "message": "Malformed JSON."})
            if url.path == "/api/login" and "token" in data:
                if data.get("token") == token:
                    session, cookie = self.NewSession()
                    return self.Send(200, {"ok": True, "csrf": sessions[session]}, extra=[cookie])
                return self.Send(403, {"ok": False, "message": "Wrong key"})
            if url.path == "/api/login":
                if demo.password and data.get("password") == demo.password:
                    session, cookie = self.NewSession()
                    return self.Send(200, {"ok": True, "csrf": sessions[session]}, extra=[cookie])
                time.sleep(0.3)
                return self.Send(403, {"ok": False, "message": Tr(lang, "Wrong password.")})
            session = self.Session()
            if session is None:
                return self.Send(401, {"ok": False, "message": "Not logged in."})
            if self.headers.get("X-CSRF-Token") != sessions[session]:
                return self.Send(403, {"ok": False, "message": "The request lacks the page's token."})
            if url.path == "/api/stream-ticket":
                ticket = secrets.token_hex(16)
                tickets[ticket] = session
                return self.Send(200, {"ok": True, "ticket": ticket})
            if url.path == "/api/logout":
                del sessions[session]
                return self.Send(200, {"ok": True, "message": ""},
                                 extra=[("Set-Cookie", "trellink_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict")])
            if url.path not in POSTS:
                return self.Send(404, {"ok": False, "message": "Unknown call."})
            with demo.lock:
                answer = self.Change(url.path, lang, data)
            return self.Send(200, answer)

        def Change(self, path, lang, data):
            if path == "/api/link":
                ok, message = demo.Link(lang, data.get("rocrail", ""), data.get("simulator", ""))
                if ok:
                    demo.Changed([str(data["rocrail"])])
                return {"ok": ok, "message": message}
            if path == "/api/link-all":
                linked = []
                for link in data.get("links", []):
                    ok, _ = demo.Link(lang, link.get("rocrail", ""), link.get("simulator", ""))
                    if ok:
                        linked.append(link["rocrail"])
                demo.Changed(linked)
                return {"ok": True, "linked": len(linked), "message": "Linked %d ids; saved." % len(linked)}
            if path == "/api/unlink":
                index = data.get("index")
                if not isinstance(index, int):
                    index = next((i for i, (r, _) in enumerate(demo.links) if r == data.get("rocrail")), -1)
                if not 0 <= index < len(demo.links):
                    return {"ok": False, "message": "No such link."}
                # The page names the link it shows with its index, as
                # Trellink wants it.
                if "simulator" in data and tuple(demo.links[index]) != (data.get("rocrail"), data.get("simulator")):
                    return {"ok": False, "message": "The links have changed meanwhile: look at them again."}
                if "simulator" not in data and isinstance(data.get("index"), int):
                    return {"ok": False, "message": "A link removed by its index without its ids."}
                roc = demo.Unlink(index)
                demo.Changed([roc])
                return {"ok": True, "message": "Removed the link of %s; saved." % roc}
            if path == "/api/connect":
                demo.Connect()
                demo.Changed()
                return {"ok": True, "message": "Connecting."}
            if path == "/api/disconnect":
                demo.state = "disconnected"
                demo.Changed()
                return {"ok": True, "message": "Disconnected."}
            if path == "/api/synchronize":
                return {"ok": True, "message": "Plan pushed."}
            if path == "/api/auto-connect":
                demo.auto_connect = bool(data.get("on"))
                demo.settings["autoConnect"] = demo.auto_connect
                demo.Changed()
                return {"ok": True, "message": ""}
            if path == "/api/settings":
                answer = demo.SaveSettings(lang, data)
                if answer["ok"]:
                    demo.Changed(whole=True)
                return answer
            return {"ok": False, "message": "Unknown call."}

    return Handler


POSTS = {"/api/link", "/api/link-all", "/api/unlink", "/api/connect", "/api/disconnect",
         "/api/synchronize", "/api/auto-connect", "/api/settings"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="0: any free port")
    parser.add_argument("--password", default="")
    parser.add_argument("--cannot-save", action="store_true")
    parser.add_argument("--static", action="store_true", help="no changes by themselves")
    parser.add_argument("--quiet", action="store_true")
    parser.add_argument("--traffic-per-tick", type=int, default=0,
                        help="traffic lines every half second (default: 1 to 3)")
    parser.add_argument("--stream-seconds", type=int, default=0,
                        help="end each event stream after this long, as a dropped connection would")
    parser.add_argument("--port-file", help="write the address with the token here")
    arguments = parser.parse_args()
    random.seed(7)
    demo = Demo(not arguments.cannot_save, arguments.password)
    demo.traffic_per_tick = arguments.traffic_per_tick
    demo.stream_seconds = arguments.stream_seconds
    token = secrets.token_hex(16)
    server = Server(("127.0.0.1", arguments.port), MakeHandler(demo, token, arguments.quiet))
    address = "http://127.0.0.1:%d/?token=%s" % (server.server_address[1], token)
    if arguments.port_file:
        with open(arguments.port_file + ".tmp", "w") as file:
            file.write(address + "\n")
        os.replace(arguments.port_file + ".tmp", arguments.port_file)
    print(address, flush=True)

    stop = threading.Event()

    def Changes():
        while not stop.wait(0.5):
            demo.Tick()

    if not arguments.static:
        threading.Thread(target=Changes, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        stop.set()
        server.server_close()


if __name__ == "__main__":
    main()
