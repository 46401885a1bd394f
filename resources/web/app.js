// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Trellink's web page: the layout, the links, the settings and the traffic,
// kept live through the event stream. Every text that comes from the
// program or its peers is set with textContent, never parsed as markup.
"use strict";

(() => {
  // The page's own texts are English; GET /api/texts gives their
  // translations in the session's language.
  let dictionary = {};
  function T(text) {
    const translated = dictionary[text];
    return typeof translated === "string" && translated !== "" ? translated : text;
  }
  // %1, %2, ... of a translated text replaced at once, so that an argument
  // that holds "%2" stays as it is.
  function Format(text, ...args) {
    return text.replace(/%(\d)/g, (whole, digit) => {
      const index = Number(digit) - 1;
      return index >= 0 && index < args.length ? String(args[index]) : whole;
    });
  }

  // The texts of the static elements, by their data-text key. Functions, so
  // that they are looked up once the dictionary is there.
  const STATIC_TEXTS = {
    skip: () => T("Skip to the page"),
    connection: () => T("Connection"),
    connect: () => T("Connect"),
    disconnect: () => T("Disconnect"),
    synchronize: () => T("Synchronize"),
    autoConnect: () => T("Auto connect"),
    login: () => T("Log in"),
    loginIntro: () => T("This page is protected by the password set in Trellink's settings."),
    password: () => T("Password:"),
    loginSubmit: () => T("Log in"),
    layout: () => T("Layout"),
    layoutCaption: () => T("Objects of Rocrail's plan"),
    filter: () => T("Filter:"),
    kind: () => T("Kind"),
    id: () => T("Id"),
    rocrail: () => T("Rocrail"),
    sent: () => T("Simulator (sent)"),
    reported: () => T("Simulator (reported)"),
    changed: () => T("Changed"),
    changedBy: () => T("From"),
    status: () => T("Status"),
    linkColumn: () => T("Link"),
    unknown: () => T("Ids the simulator reported that Rocrail's plan does not hold"),
    event: () => T("Event"),
    count: () => T("Count"),
    lastTime: () => T("Last time"),
    suggestion: () => T("Suggestion"),
    unknownEmpty: () => T("The simulator has reported no unknown id."),
    caseLinks: () => T("Link all that differ only in letter case or spaces"),
    caseLinksHint: () =>
      T("Lists the unknown ids that differ from a Rocrail object only in letter case or surrounding spaces, and links them once you agree"),
    links: () => T("Id links (Rocrail id, simulator id) from the settings file"),
    rocrailId: () => T("Rocrail id"),
    simulatorId: () => T("Simulator id"),
    conflict: () => T("Conflict"),
    removeColumn: () => T("Remove link"),
    linksEmpty: () => T("The settings file holds no id link."),
    settings: () => T("Settings"),
    voxmira: () => T("Voxmira"),
    host: () => T("Host:"),
    port: () => T("Port:"),
    multiplier: () => T("Speed multiplier:"),
    multiplierHint: () =>
      T("Rocrail's locomotive speeds are multiplied by this factor before they go to the simulator: 1 keeps them, 2 doubles them, 0.5 halves them"),
    commandPort: () => T("Command port:"),
    eventPort: () => T("Event port:"),
    vxmHint: () => T("Voxmira must have its remote-control interface switched on, on these two ports."),
    general: () => T("General"),
    notifications: () => T("Show notifications"),
    notificationsHint: () =>
      T("Say in the notification area when a connection is lost and when it is back"),
    webPage: () => T("Web page"),
    webListen: () => T("Listen on:"),
    webListenHint: () =>
      T("loopback: this computer only; any: every network; or one numeric address of this computer. Beyond this computer only with a password."),
    newPassword: () => T("New password:"),
    clearPassword: () => T("Remove the password"),
    save: () => T("Save"),
    reset: () => T("Undo changes"),
    traffic: () => T("Traffic"),
    pause: () => T("Pause"),
    logout: () => T("Log out"),
    linkIds: () => T("Link ids"),
    linkTo: () => T("Link to..."),
    otherId: () => T("Or type the simulator's id:"),
    link: () => T("Link"),
    cancel: () => T("Cancel"),
  };

  const $ = (id) => document.getElementById(id);
  const TRAFFIC_LINES_SHOWN = 500;

  // The session's token, kept in this origin's storage: the browser sends
  // the session's cookie to every port of this computer, but only this
  // page's origin can read the token, and each call of Trellink's needs both.
  const TOKEN_KEY = "trellink-token";
  let csrf = ReadToken();

  function ReadToken() {
    try {
      return localStorage.getItem(TOKEN_KEY) || "";
    } catch {
      return "";
    }
  }

  function KeepToken(value) {
    csrf = value || "";
    try {
      if (csrf)
        localStorage.setItem(TOKEN_KEY, csrf);
      else
        localStorage.removeItem(TOKEN_KEY);
    } catch {
      // Kept for this page's life then.
    }
  }
  let authenticated = false;
  let textsLoaded = false;
  let state = null;
  const rowsById = new Map();
  let settingsDirty = false;

  // ---- Calls ---------------------------------------------------------------

  async function GetJSON(path) {
    const response = await fetch(path, {
      credentials: "same-origin",
      cache: "no-store",
      headers: csrf ? { "X-CSRF-Token": csrf } : {},
    });
    let body = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    return { status: response.status, body };
  }

  // A changing call: POST with a JSON body and the session's CSRF token.
  async function Post(path, data) {
    let response;
    try {
      response = await fetch(path, {
        method: "POST",
        credentials: "same-origin",
        cache: "no-store",
        headers: { "Content-Type": "application/json", "X-CSRF-Token": csrf },
        body: JSON.stringify(data === undefined ? {} : data),
      });
    } catch {
      return { status: 0, body: { ok: false, message: T("Trellink does not answer.") } };
    }
    let body = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    if (!body || typeof body !== "object")
      body = { ok: response.ok, message: response.ok ? "" : Format(T("Trellink refused the request (%1)."), response.status) };
    if (response.status === 401)
      // The session ended: ask again how to get in.
      setTimeout(Start, 0);
    return { status: response.status, body };
  }

  function Say(message, ok) {
    const region = $("action-message");
    region.textContent = message || "";
    region.classList.toggle("error", ok === false);
  }

  async function Action(path, data) {
    const { body } = await Post(path, data);
    Say(body.message || (body.ok ? T("Done.") : T("Refused.")), body.ok !== false);
    return body;
  }

  // ---- Texts ---------------------------------------------------------------

  function ApplyStaticTexts() {
    for (const element of document.querySelectorAll("[data-text]")) {
      const text = STATIC_TEXTS[element.dataset.text];
      if (text)
        element.textContent = text();
    }
    $("filter").placeholder = T("id, kind or status");
    $("traffic").setAttribute("aria-label", T("Traffic"));
    document.title = "Trellink";
    UpdatePauseText();
  }

  let textsLang = "";

  async function LoadTexts(lang) {
    lang = lang === "de" ? "de" : "en";
    document.documentElement.lang = lang;
    if (textsLoaded && lang === textsLang)
      return;
    if (lang !== "en") {
      try {
        const { status, body } = await GetJSON("/api/texts");
        if (status === 200 && body && typeof body === "object")
          dictionary = body;
      } catch {
        // English then.
      }
    } else {
      dictionary = {};
    }
    textsLoaded = true;
    textsLang = lang;
    ApplyStaticTexts();
  }

  // ---- Start and session ---------------------------------------------------

  // Each start counts, so that a start overtaken by a later one (a refused
  // call and a broken stream at once) stops where it is.
  let starts = 0;

  // The key of Trellink's own address ("?token=..."), which the page trades
  // for a session; a GET of the page changes nothing.
  async function LoginWithKey() {
    const key = new URLSearchParams(location.search).get("token");
    if (!key)
      return;
    const response = await fetch("/api/login", {
      method: "POST",
      credentials: "same-origin",
      cache: "no-store",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ token: key }),
    });
    // Answered: the key leaves the address bar and the history.
    history.replaceState(null, "", location.pathname + location.hash);
    let body = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    if (response.ok && body && body.ok && typeof body.csrf === "string")
      KeepToken(body.csrf);
  }

  async function Start() {
    if (moved)
      return;
    const start = ++starts;
    StopEvents();
    let session;
    try {
      await LoginWithKey();
      if (start !== starts)
        return;
      const answer = await GetJSON("/api/session");
      if (start !== starts)
        return;
      session = answer.body;
      if (!session || typeof session !== "object")
        throw new Error("no session answer");
    } catch {
      if (!textsLoaded)
        ApplyStaticTexts();
      ShowStreamLine(T("Trellink does not answer; trying again."));
      retryTimer = setTimeout(() => {
        retryTimer = 0;
        Start();
      }, retryDelay);
      retryDelay = Math.min(retryDelay * 2, RETRY_DELAY_MAX);
      return;
    }
    await LoadTexts(session.lang);
    if (start !== starts)
      return;
    authenticated = session.authenticated === true;
    if (!authenticated)
      KeepToken("");
    $("logout").hidden = !(authenticated && session.passwordRequired);
    if (authenticated) {
      ShowPart("app");
      await LoadTraffic();
      if (start === starts)
        StartEvents();
    } else if (session.passwordRequired) {
      ShowPart("login");
      $("password").value = "";
      $("password").focus();
    } else {
      ShowPart("message");
      const message = $("page-message");
      message.textContent = T(
        "This browser is not let in. Open the page through the address with Trellink's key: the tray menu's \"Open in browser\", or the address in the file that Trellink without a window names when it starts. This browser keeps the key it got; another browser, a private window or a browser whose site data was cleared needs that address again.");
    }
  }

  function ShowPart(part) {
    $("app").hidden = part !== "app";
    $("connection").hidden = part !== "app";
    $("login").hidden = part !== "login";
    $("page-message").hidden = part !== "message";
    if (part !== "app")
      $("stream-line").hidden = true;
  }

  async function Login(event) {
    event.preventDefault();
    const message = $("login-message");
    const button = $("login-submit");
    message.textContent = "";
    button.disabled = true;
    try {
      const response = await fetch("/api/login", {
        method: "POST",
        credentials: "same-origin",
        cache: "no-store",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ password: $("password").value }),
      });
      let body = null;
      try {
        body = await response.json();
      } catch {
        body = null;
      }
      if (response.ok && body && body.ok) {
        KeepToken(typeof body.csrf === "string" ? body.csrf : "");
        $("password").value = "";
        await Start();
        return;
      }
      if (response.status === 429) {
        const wait = Number(response.headers.get("Retry-After")) || 1;
        message.textContent = wait === 1
          ? T("Too many wrong passwords: try again in a second.")
          : Format(T("Too many wrong passwords: try again in %1 seconds."), wait);
      } else {
        message.textContent = (body && body.message) || T("Wrong password.");
      }
      $("password").select();
      $("password").focus();
    } catch {
      message.textContent = T("Trellink does not answer.");
    } finally {
      button.disabled = false;
    }
  }

  // ---- Event stream --------------------------------------------------------

  let events = null;
  // The page listens elsewhere now: the old address is not tried again.
  let moved = false;
  let retryTimer = 0;
  let retryDelay = 1000;
  const RETRY_DELAY_MAX = 30000;

  function StopEvents() {
    if (events) {
      events.close();
      events = null;
    }
    if (retryTimer) {
      clearTimeout(retryTimer);
      retryTimer = 0;
    }
  }

  function ShowStreamLine(text) {
    const line = $("stream-line");
    line.textContent = text;
    line.hidden = !text;
  }

  // The stream's address carries a ticket for one use, got with the token:
  // EventSource sends no header of ours.
  async function StartEvents() {
    StopEvents();
    const start = starts;
    const { status, body } = await Post("/api/stream-ticket");
    if (start !== starts || events || retryTimer)
      return;
    if (status !== 200 || !body || typeof body.ticket !== "string") {
      // A refused token starts anew by itself.
      if (status !== 401)
        StreamBroke();
      return;
    }
    const source = new EventSource("/api/events?ticket=" + encodeURIComponent(body.ticket));
    events = source;
    source.addEventListener("open", () => {
      retryDelay = 1000;
      ShowStreamLine("");
    });
    source.addEventListener("state", (event) => {
      const data = ParseEvent(event);
      if (data)
        RenderState(data);
    });
    source.addEventListener("rows", (event) => {
      const data = ParseEvent(event);
      if (data)
        PatchRows(data);
    });
    source.addEventListener("traffic", (event) => {
      const data = ParseEvent(event);
      if (data && data.backlog === true)
        ResetTraffic(data.lines);
      else if (data)
        AddTraffic(data.lines, data.dropped);
    });
    source.addEventListener("error", () => {
      if (events === source)
        StreamBroke();
    });
  }

  // The stream broke (Trellink ended, the network went, the session ended):
  // try again ourselves, waiting longer each time.
  function StreamBroke() {
    if (events) {
      events.close();
      events = null;
    }
    const seconds = Math.round(retryDelay / 1000);
    ShowStreamLine(seconds === 1
      ? T("The page lost its connection to Trellink; trying again in a second.")
      : Format(T("The page lost its connection to Trellink; trying again in %1 seconds."), seconds));
    retryTimer = setTimeout(() => {
      retryTimer = 0;
      Start();
    }, retryDelay);
    retryDelay = Math.min(retryDelay * 2, RETRY_DELAY_MAX);
  }

  function ParseEvent(event) {
    try {
      const data = JSON.parse(event.data);
      return data && typeof data === "object" ? data : null;
    } catch {
      return null;
    }
  }

  // ---- State ---------------------------------------------------------------

  function Text(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  // Sets a text only when it changed, so that a live region does not say
  // the same again at every update.
  function SetText(element, text) {
    if (element.textContent !== text)
      element.textContent = text;
  }

  function RenderState(data) {
    state = data;
    RenderConnection(data.connection);
    if (typeof data.autoConnect === "boolean")
      $("auto-connect").checked = data.autoConnect;
    RenderSaveProblem(data);
    SetText($("count-line"), Text(data.countLine));
    RenderAllRows(Array.isArray(data.rows) ? data.rows : []);
    RenderUnknown(Array.isArray(data.unknown) ? data.unknown : []);
    RenderLinks(Array.isArray(data.links) ? data.links : []);
    if (data.settings && typeof data.settings === "object")
      RenderSettings(data.settings, false);
    RenderWebProblem(data.webProblem);
  }

  function PatchRows(data) {
    if (state && typeof data.version === "number" && typeof state.version === "number" &&
        data.version <= state.version)
      return;
    if (state) {
      state.version = data.version;
      for (const name of ["unknown", "links", "connection", "countLine", "autoConnect", "canSave", "saveProblem"])
        if (data[name] !== undefined)
          state[name] = data[name];
    }
    if (data.connection)
      RenderConnection(data.connection);
    if (typeof data.autoConnect === "boolean")
      $("auto-connect").checked = data.autoConnect;
    if (typeof data.countLine === "string")
      SetText($("count-line"), data.countLine);
    const body = $("layout").tBodies[0];
    if (Array.isArray(data.removed)) {
      for (const id of data.removed) {
        const row = rowsById.get(String(id));
        if (row) {
          row.remove();
          rowsById.delete(String(id));
        }
      }
    }
    if (Array.isArray(data.rows)) {
      for (const rowData of data.rows) {
        if (!rowData || typeof rowData.id !== "string")
          continue;
        const existing = rowsById.get(rowData.id);
        if (existing) {
          FillRow(existing, rowData);
        } else {
          const row = MakeRow(rowData);
          body.appendChild(row);
          rowsById.set(rowData.id, row);
        }
      }
    }
    ApplyFilter();
    if (Array.isArray(data.unknown))
      RenderUnknown(data.unknown);
    if (Array.isArray(data.links))
      RenderLinks(data.links);
    if (typeof data.canSave === "boolean")
      RenderSaveProblem(data);
    if (typeof data.webProblem === "string")
      RenderWebProblem(data.webProblem);
  }

  // A button that cannot be used now keeps the focus (a disabled one would
  // drop it to the page's start): it is marked and does nothing.
  function SetUsable(button, usable) {
    const value = usable ? "false" : "true";
    if (button.getAttribute("aria-disabled") !== value)
      button.setAttribute("aria-disabled", value);
  }

  function Usable(button) {
    return button.getAttribute("aria-disabled") !== "true";
  }

  function RenderConnection(connection) {
    if (!connection || typeof connection !== "object")
      return;
    const line = $("connection-line");
    SetText(line, Text(connection.line));
    line.dataset.state = Text(connection.state);
    const failure = $("failure-line");
    SetText(failure, Text(connection.failure));
    failure.hidden = !connection.failure;
    const stateName = Text(connection.state);
    SetUsable($("connect"), stateName !== "connected" && stateName !== "connecting");
    SetUsable($("disconnect"), stateName !== "disconnected");
    SetUsable($("synchronize"), stateName === "connected");
  }

  function RenderSaveProblem(data) {
    const problem = $("save-problem");
    const text = data.canSave === false
      ? Text(data.saveProblem) || T("Trellink cannot save its settings now.")
      : "";
    SetText(problem, text);
    problem.hidden = !text;
    SetUsable($("settings-save"), data.canSave !== false);
  }

  function RenderWebProblem(text) {
    const problem = $("web-problem");
    SetText(problem, Text(text));
    problem.hidden = !text;
  }

  // ---- Layout table --------------------------------------------------------

  const ROW_FIELDS = ["kind", "idText", "rocrail", "sent", "reported", "changed", "changedBy", "status"];

  function MakeRow(rowData) {
    const row = document.createElement("tr");
    for (const field of ROW_FIELDS) {
      const cell = document.createElement("td");
      cell.className = field === "idText" ? "id" : field;
      row.appendChild(cell);
    }
    row.appendChild(document.createElement("td")).className = "action";
    LabelCells($("layout"), row);
    FillRow(row, rowData);
    return row;
  }

  // On a phone the rows stand as blocks, each cell under its column's name;
  // the roles keep them a table for screen readers that would take blocks
  // for plain text.
  function LabelCells(table, row) {
    const headers = table.tHead.rows[0].cells;
    row.setAttribute("role", "row");
    for (let i = 0; i < row.cells.length; i++) {
      row.cells[i].setAttribute("role", "cell");
      if (i < headers.length)
        row.cells[i].dataset.label = headers[i].textContent;
    }
  }

  function FillRow(row, rowData) {
    row.dataset.id = rowData.id;
    const cells = row.cells;
    ROW_FIELDS.forEach((field, index) => {
      const text = field === "idText" ? Text(rowData.idText) || Text(rowData.id) : Text(rowData[field]);
      if (cells[index].textContent !== text)
        cells[index].textContent = text;
    });
    const statusCell = cells[ROW_FIELDS.indexOf("status")];
    statusCell.dataset.code = Text(rowData.statusCode);
    row.dataset.status = Text(rowData.statusCode);
    const action = cells[ROW_FIELDS.length];
    const wantsLink = rowData.notConfirmedByVXM === true;
    let button = action.querySelector("button.link");
    if (wantsLink && !button) {
      button = document.createElement("button");
      button.type = "button";
      button.className = "link";
      action.appendChild(button);
    } else if (!wantsLink && button) {
      if (button === document.activeElement)
        $("filter").focus();
      button.remove();
      button = null;
    }
    if (button) {
      button.textContent = T("Link to...");
      button.setAttribute("aria-label", Format(T("Link %1 to a simulator id"), rowData.id));
    }
    row._filterText = [Text(rowData.id), Text(rowData.idText), Text(rowData.kind), Text(rowData.status)]
      .join("\n").toLowerCase();
  }

  function RenderAllRows(rows) {
    const body = $("layout").tBodies[0];
    const kept = new Map();
    for (const rowData of rows) {
      if (!rowData || typeof rowData.id !== "string" || kept.has(rowData.id))
        continue;
      // Rows that stay keep their element, and so the focus on their button.
      let row = rowsById.get(rowData.id);
      if (row)
        FillRow(row, rowData);
      else
        row = MakeRow(rowData);
      kept.set(rowData.id, row);
    }
    for (const [id, row] of rowsById)
      if (!kept.has(id))
        row.remove();
    rowsById.clear();
    let index = 0;
    for (const [id, row] of kept) {
      rowsById.set(id, row);
      if (body.rows[index] !== row)
        body.insertBefore(row, body.rows[index] || null);
      index++;
    }
    ApplyFilter();
  }

  function ApplyFilter() {
    const needle = $("filter").value.trim().toLowerCase();
    let shown = 0;
    for (const row of rowsById.values()) {
      const show = needle === "" || row._filterText.includes(needle);
      if (row.hidden === show)
        row.hidden = !show;
      if (show)
        shown++;
    }
    const empty = $("layout-empty");
    if (rowsById.size === 0) {
      empty.textContent = T("Rocrail's plan holds no object yet.");
      empty.hidden = false;
    } else if (shown === 0) {
      empty.textContent = T("No object matches the filter.");
      empty.hidden = false;
    } else {
      empty.hidden = true;
    }
  }

  // ---- Unknown ids and links -----------------------------------------------

  // Rows of a small table kept by key: a row that stays keeps its element
  // (and so the focus on its button); cells change only when their text
  // does. Cells: [text, class name] per column; the last column holds the
  // button that MakeButton makes.
  function RenderKeyed(body, items, KeyOf, CellsOf, MakeButton, Update) {
    const focusedKey = FocusedRowKey(body);
    const existing = new Map();
    for (const row of body.rows)
      existing.set(row.dataset.key, row);
    const wanted = [];
    const seen = new Set();
    for (const item of items) {
      if (!item || typeof item !== "object")
        continue;
      let key = KeyOf(item);
      // The same key twice (two equal links): the second one counts apart.
      for (let n = 2; seen.has(key); n++)
        key = KeyOf(item) + "\u0000" + n;
      seen.add(key);
      const cells = CellsOf(item);
      let row = existing.get(key);
      if (!row) {
        row = document.createElement("tr");
        row.dataset.key = key;
        for (let i = 0; i < cells.length; i++)
          row.insertCell();
        row.insertCell().className = "action";
        row.cells[cells.length].appendChild(MakeButton());
        LabelCells(body.parentElement, row);
      }
      existing.delete(key);
      cells.forEach(([text, className], index) => {
        const cell = row.cells[index];
        const value = Text(text);
        if (cell.textContent !== value)
          cell.textContent = value;
        if (cell.className !== (className || ""))
          cell.className = className || "";
      });
      Update(row, item, row.cells[cells.length].firstElementChild);
      wanted.push(row);
    }
    for (const row of existing.values())
      row.remove();
    // In order, moving only the rows that are out of place.
    wanted.forEach((row, index) => {
      if (body.rows[index] !== row)
        body.insertBefore(row, body.rows[index] || null);
    });
    if (focusedKey !== null && !body.contains(document.activeElement)) {
      // The focused row went: the focus goes to the section's heading rather
      // than to the page's start.
      const section = body.closest("section");
      const heading = section && section.querySelector("h2");
      if (heading) {
        heading.tabIndex = -1;
        heading.focus();
      }
    }
  }

  function FocusedRowKey(body) {
    const active = document.activeElement;
    if (!active || !body.contains(active))
      return null;
    const row = active.closest("tr");
    return row ? row.dataset.key : null;
  }

  function MakeButton(className) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = className;
    return button;
  }

  function RenderUnknown(unknown) {
    const body = $("unknown").tBodies[0];
    RenderKeyed(body, unknown.filter((item) => item && typeof item.id === "string"),
      (item) => item.id,
      (item) => [[item.id, "id"], [item.event, ""], [item.count, "count"], [item.last, ""], [item.suggestion, "id"]],
      () => MakeButton("link"),
      (row, item, button) => {
        row.dataset.id = item.id;
        button.textContent = T("Link to...");
        button.setAttribute("aria-label", Format(T("Link the simulator's %1 to a Rocrail object"), item.id));
      });
    $("unknown-empty").hidden = body.rows.length > 0;
  }

  function RenderLinks(links) {
    const body = $("links").tBodies[0];
    RenderKeyed(body, links,
      (link) => Text(link.rocrail) + "\u0000" + Text(link.simulator),
      (link) => [[link.rocrail, "id"], [link.simulator, "id"], [link.conflict, "conflict"]],
      () => MakeButton("unlink"),
      (row, link, button) => {
        row.dataset.id = Text(link.rocrail);
        row.dataset.simulator = Text(link.simulator);
        row.dataset.index = Text(link.index);
        row.classList.toggle("has-conflict", Boolean(link.conflict));
        button.textContent = T("Remove");
        button.setAttribute("aria-label",
          Format(T("Remove the link of Rocrail's %1 with the simulator's %2"), Text(link.rocrail), Text(link.simulator)));
      });
    $("links-empty").hidden = body.rows.length > 0;
  }

  // ---- The chooser dialog --------------------------------------------------

  // What the open chooser links: {direction: "vxm" | "roc", id}.
  let choosing = null;
  let chooserOpener = null;
  let chooserFrom = null;

  async function OpenChooser(direction, id, opener) {
    const dialog = $("link-dialog");
    const select = $("link-target");
    const text = $("link-dialog-text");
    chooserOpener = opener;
    chooserFrom = { table: direction === "vxm" ? "unknown" : "layout", id };
    choosing = { direction, id };
    $("link-dialog-message").textContent = "";
    select.replaceChildren();
    $("link-typed").value = "";
    $("link-typed-field").hidden = direction !== "roc";
    if (direction === "vxm") {
      text.textContent = Format(T("The Rocrail object that the simulator's %1 stands for (near matches first):"), id);
      $("link-target-label").textContent = T("Rocrail id:");
    } else {
      text.textContent = Format(
        T("The id the simulator knows Rocrail's %1 by (the ids it reported are offered, near matches first):"), id);
      $("link-target-label").textContent = T("Simulator id:");
    }
    const query = direction === "vxm" ? "vxm=" : "roc=";
    let candidates = [];
    try {
      const { status, body } = await GetJSON("/api/candidates?" + query + encodeURIComponent(id));
      if (status === 200 && body && Array.isArray(body.candidates))
        candidates = body.candidates.map(Text);
      else if (status === 401)
        return Start();
    } catch {
      Say(T("Trellink does not answer."), false);
      return;
    }
    // The suggestion of an unknown id comes first and is chosen.
    let suggestion = "";
    if (direction === "vxm" && state && Array.isArray(state.unknown)) {
      const item = state.unknown.find((entry) => entry && entry.id === id);
      suggestion = item && item.suggestion ? Text(item.suggestion) : "";
    }
    for (const candidate of candidates) {
      const option = document.createElement("option");
      option.value = candidate;
      option.textContent = candidate;
      if (candidate === suggestion)
        option.selected = true;
      select.appendChild(option);
    }
    select.disabled = candidates.length === 0;
    if (candidates.length === 0) {
      const option = document.createElement("option");
      option.value = "";
      option.textContent = direction === "vxm" ? T("No Rocrail object to offer") : T("No id from the simulator to offer");
      select.appendChild(option);
    }
    if (!dialog.open)
      dialog.showModal();
    if (candidates.length > 0)
      select.focus();
    else
      (direction === "roc" ? $("link-typed") : $("link-cancel")).focus();
  }

  let linking = false;

  async function ConfirmChooser(event) {
    event.preventDefault();
    if (!choosing)
      return;
    const typed = $("link-typed").value.trim();
    const chosen = choosing.direction === "roc" && typed !== "" ? typed : $("link-target").value;
    if (chosen === "") {
      $("link-dialog-message").textContent = choosing.direction === "roc"
        ? T("Type the id the simulator knows the object by.")
        : T("Choose a Rocrail object.");
      return;
    }
    const link = choosing.direction === "vxm"
      ? { rocrail: chosen, simulator: choosing.id }
      : { rocrail: choosing.id, simulator: chosen };
    if (linking)
      return;
    linking = true;
    const { body } = await Post("/api/link", link);
    linking = false;
    if (body.ok === false) {
      // Stays open, with the reason beside the choice.
      $("link-dialog-message").textContent = Text(body.message) || T("Refused.");
      return;
    }
    CloseChooser();
    Say(Text(body.message) || T("Linked."), true);
  }

  function CloseChooser() {
    choosing = null;
    const dialog = $("link-dialog");
    if (dialog.open)
      dialog.close();
  }

  // A modal dialog keeps the focus inside; Tab wraps around its controls.
  function TrapFocus(dialog) {
    dialog.addEventListener("keydown", (event) => {
      if (event.key !== "Tab")
        return;
      const focusable = [...dialog.querySelectorAll("button, input, select, textarea, [tabindex]")]
        .filter((element) => !element.disabled && !element.closest("[hidden]") && element.tabIndex >= 0);
      if (focusable.length === 0)
        return;
      const first = focusable[0];
      const last = focusable[focusable.length - 1];
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    });
  }

  function ReturnFocus(opener) {
    if (opener && opener.isConnected) {
      opener.focus();
      return;
    }
    // The opener's row was made anew: its button then.
    if (chooserFrom) {
      for (const row of $(chooserFrom.table).tBodies[0].rows) {
        const button = row.dataset.id === chooserFrom.id && row.querySelector("button.link");
        if (button) {
          button.focus();
          return;
        }
      }
    }
    // The row went away with its link (a link made it in step).
    const heading = $("h-layout");
    heading.tabIndex = -1;
    heading.focus();
  }

  // ---- Linking all that differ in letter case or spaces --------------------

  let caseLinks = [];

  async function ListCaseLinks() {
    let answer;
    try {
      answer = await GetJSON("/api/case-links");
    } catch {
      Say(T("Trellink does not answer."), false);
      return;
    }
    if (answer.status === 401)
      return Start();
    const links = answer.body && Array.isArray(answer.body.links) ? answer.body.links : [];
    caseLinks = links.filter((link) => link && typeof link.rocrail === "string" && typeof link.simulator === "string");
    if (caseLinks.length === 0) {
      Say(T("No unknown id differs from a Rocrail object only in letter case or spaces."), true);
      return;
    }
    $("case-links-question").textContent = T("Link these ids?");
    const list = $("case-links-list");
    list.replaceChildren();
    for (const link of caseLinks) {
      const item = document.createElement("li");
      item.textContent = Format(T("Rocrail's %1 with the simulator's %2"), link.rocrail, link.simulator);
      list.appendChild(item);
    }
    $("case-links-dialog").showModal();
    $("case-links-confirm").focus();
  }

  async function ConfirmCaseLinks(event) {
    event.preventDefault();
    const links = caseLinks.map((link) => ({ rocrail: link.rocrail, simulator: link.simulator }));
    $("case-links-dialog").close();
    caseLinks = [];
    await Action("/api/link-all", { links });
  }

  // ---- Settings ------------------------------------------------------------

  const SETTINGS_FIELDS = {
    rocHost: "roc-host",
    rocPort: "roc-port",
    vxmHost: "vxm-host",
    vxmCommandPort: "vxm-command-port",
    vxmEventPort: "vxm-event-port",
    multiplier: "multiplier",
    autoConnect: "settings-auto-connect",
    notifications: "notifications",
    webListen: "web-listen",
    webPort: "web-port",
    password: "web-password",
    clearPassword: "clear-password",
  };
  const PORT_FIELDS = new Set(["rocPort", "vxmCommandPort", "vxmEventPort", "webPort"]);

  // Fills the form from Trellink's settings; a form the user is editing
  // keeps what was typed unless Force.
  function RenderSettings(settings, force) {
    if (settingsDirty && !force)
      return;
    for (const [name, id] of Object.entries(SETTINGS_FIELDS)) {
      const input = $(id);
      if (name === "password" || name === "clearPassword")
        continue;
      if (input.type === "checkbox")
        input.checked = settings[name] === true;
      else
        input.value = Text(settings[name]);
    }
    // Never shown again, not even as dots.
    $("web-password").value = "";
    $("clear-password").checked = false;
    $("clear-password").disabled = settings.hasPassword !== true;
    $("password-state").textContent = settings.hasPassword === true
      ? T("A password is set. Leave this empty to keep it.")
      : T("No password is set: the page can be reached from this computer only.");
    settingsDirty = false;
    ClearInvalid();
  }

  function ClearInvalid() {
    for (const id of Object.values(SETTINGS_FIELDS)) {
      const input = $(id);
      input.removeAttribute("aria-invalid");
      input.removeAttribute("aria-errormessage");
    }
  }

  let saving = false;

  async function SaveSettings(event) {
    event.preventDefault();
    if (!Usable($("settings-save")))
      return;
    const data = {};
    for (const [name, id] of Object.entries(SETTINGS_FIELDS)) {
      const input = $(id);
      if (name === "password") {
        if (input.value !== "")
          data.password = input.value;
      } else if (input.type === "checkbox") {
        data[name] = input.checked;
      } else if (PORT_FIELDS.has(name) && /^\s*\d{1,5}\s*$/.test(input.value)) {
        data[name] = Number(input.value);
      } else {
        // What was typed goes as it is: Trellink's checks say what is wrong.
        data[name] = input.value.trim();
      }
    }
    const message = $("settings-message");
    message.textContent = "";
    ClearInvalid();
    if (saving)
      return;
    saving = true;
    const before = state && state.settings ? state.settings : null;
    const { body } = await Post("/api/settings", data);
    saving = false;
    message.textContent = Text(body.message) || (body.ok ? T("Settings saved.") : T("Refused."));
    message.classList.toggle("error", body.ok === false);
    if (body.ok) {
      settingsDirty = false;
      $("web-password").value = "";
      $("clear-password").checked = false;
      if (before && (String(data.webPort) !== String(before.webPort) ||
                     data.webListen !== Text(before.webListen)))
        PageMoved(data.webListen, data.webPort, (before.hasPassword === true && data.clearPassword !== true) || data.password !== undefined);
      return;
    }
    const fieldName = Text(body.field);
    const input = $(SETTINGS_FIELDS[fieldName] || fieldName);
    if (input && $("settings").contains(input)) {
      input.setAttribute("aria-invalid", "true");
      input.setAttribute("aria-errormessage", "settings-message");
      input.focus();
      if (typeof input.select === "function" && input.type !== "checkbox")
        input.select();
    }
  }

  // The page's new address after a change of where it listens; empty when
  // this browser cannot reach it (it listens on loopback now, and this
  // browser is on another computer).
  function NewPageAddress(listen, port) {
    const host = location.hostname.replace(/^\[|\]$/g, "");
    const loopback = host === "localhost" || host === "::1" || /^127\./.test(host);
    const bracket = (name) => name.includes(":") ? "[" + name + "]" : name;
    let name = host;
    if (listen === "loopback") {
      if (!loopback)
        return "";
    } else if (listen !== "any" && listen !== host && !(loopback && (listen === "::1" || /^127\./.test(listen)))) {
      // One address of its own: the page is found there.
      name = listen;
    }
    return location.protocol + "//" + bracket(name) + ":" + port + "/";
  }

  // Where the page listens changed: this page, at its old address, is
  // answered no more. The browser is let in at the new address as at the
  // first time (the address Trellink gives, or the password), so the page
  // says where it is and how to open it, and stops trying the old one.
  function PageMoved(listen, port, hasPassword) {
    moved = true;
    StopEvents();
    // The session ended with the move: nothing of it stays for whoever
    // listens here next.
    KeepToken("");
    const address = NewPageAddress(Text(listen), Number(port));
    const message = $("settings-message");
    message.classList.remove("error");
    message.replaceChildren();
    if (!address) {
      message.textContent = T("The page now listens on this computer's loopback only: open it on the computer Trellink runs on.");
      return;
    }
    const link = document.createElement("a");
    link.href = address;
    link.textContent = address;
    const parts = T("The page has moved to %1.").split("%1");
    message.append(parts[0], link, parts.slice(1).join("%1"), " ",
      hasPassword
        ? T("Open it there with the password, or with the address with Trellink's key: the tray menu's \"Open in browser\", or the address in the file that Trellink without a window names when it starts.")
        : T("Open it there with the address with Trellink's key: the tray menu's \"Open in browser\", or the address in the file that Trellink without a window names when it starts."));
    ShowStreamLine("");
  }

  // ---- Traffic -------------------------------------------------------------

  let paused = false;
  let held = [];
  let heldCount = 0;

  function SideText(side) {
    return side === "rocrail" ? T("Rocrail") : T("Voxmira");
  }

  function TrafficLine(line) {
    const element = document.createElement("div");
    const side = line && line.side === "rocrail" ? "rocrail" : "simulator";
    element.className = "line " + side;
    const label = document.createElement("span");
    label.className = "side";
    label.textContent = SideText(side) + ": ";
    element.appendChild(label);
    element.appendChild(document.createTextNode(Text(line && line.text)));
    return element;
  }

  function DroppedLine(count) {
    const element = document.createElement("div");
    element.className = "line dropped";
    element.textContent = Format(T("[... %1 messages dropped]"), count);
    return element;
  }

  function AppendTraffic(lines, dropped) {
    const box = $("traffic");
    const atBottom = box.scrollHeight - box.scrollTop - box.clientHeight < 24;
    const fragment = document.createDocumentFragment();
    if (dropped > 0)
      fragment.appendChild(DroppedLine(dropped));
    // Only what can stay is made at all.
    const start = Math.max(0, lines.length - TRAFFIC_LINES_SHOWN);
    for (let i = start; i < lines.length; i++)
      fragment.appendChild(TrafficLine(lines[i]));
    box.appendChild(fragment);
    while (box.childElementCount > TRAFFIC_LINES_SHOWN)
      box.firstElementChild.remove();
    if (atBottom)
      box.scrollTop = box.scrollHeight;
  }

  function AddTraffic(lines, dropped) {
    lines = Array.isArray(lines) ? lines : [];
    dropped = Number(dropped) || 0;
    if (paused) {
      heldCount += lines.length;
      if (dropped > 0)
        held.push({ dropped });
      for (const line of lines)
        held.push(line);
      // What could not be shown anyway is not kept.
      if (held.length > TRAFFIC_LINES_SHOWN)
        held = held.slice(held.length - TRAFFIC_LINES_SHOWN);
      UpdatePauseText();
      return;
    }
    AppendTraffic(lines, dropped);
  }

  // The lines before the stream's first ones, as the stream starts: they
  // take the place of what is shown (or, while paused, of what is held).
  let heldReplaces = false;

  function ResetTraffic(lines) {
    lines = Array.isArray(lines) ? lines : [];
    if (paused) {
      held = lines.slice(Math.max(0, lines.length - TRAFFIC_LINES_SHOWN));
      heldCount = lines.length;
      heldReplaces = true;
      UpdatePauseText();
      return;
    }
    $("traffic").replaceChildren();
    held = [];
    heldCount = 0;
    AppendTraffic(lines, 0);
    const box = $("traffic");
    box.scrollTop = box.scrollHeight;
    UpdatePauseText();
  }

  async function LoadTraffic() {
    // While paused, what is shown stays as it is; the stream's lines are
    // held back as before.
    if (paused)
      return;
    try {
      const { status, body } = await GetJSON("/api/traffic");
      if (status === 200 && body && Array.isArray(body.lines) && !paused) {
        $("traffic").replaceChildren();
        held = [];
        heldCount = 0;
        AppendTraffic(body.lines, 0);
        const box = $("traffic");
        box.scrollTop = box.scrollHeight;
        UpdatePauseText();
      }
    } catch {
      // The stream brings the next lines.
    }
  }

  function UpdatePauseText() {
    const button = $("traffic-pause");
    button.textContent = paused ? T("Resume") : T("Pause");
    button.setAttribute("aria-pressed", paused ? "true" : "false");
    const heldLine = $("traffic-held");
    if (!paused)
      heldLine.textContent = "";
    else if (heldCount === 1)
      heldLine.textContent = T("1 line held back");
    else
      heldLine.textContent = Format(T("%1 lines held back"), heldCount);
  }

  function TogglePause() {
    paused = !paused;
    if (!paused) {
      const lines = [];
      let dropped = heldCount - held.filter((entry) => !entry.dropped).length;
      for (const entry of held) {
        if (entry.dropped)
          dropped += entry.dropped;
        else
          lines.push(entry);
      }
      held = [];
      heldCount = 0;
      if (heldReplaces)
        $("traffic").replaceChildren();
      heldReplaces = false;
      AppendTraffic(lines, dropped);
    }
    UpdatePauseText();
  }

  // ---- Wiring --------------------------------------------------------------

  function Wire() {
    $("login").addEventListener("submit", Login);
    $("logout").addEventListener("click", async () => {
      await Post("/api/logout");
      KeepToken("");
      Start();
    });
    for (const [id, path] of [["connect", "/api/connect"], ["disconnect", "/api/disconnect"],
                              ["synchronize", "/api/synchronize"]]) {
      $(id).addEventListener("click", (event) => {
        if (Usable(event.currentTarget))
          Action(path);
      });
    }
    $("auto-connect").addEventListener("change", (event) =>
      Action("/api/auto-connect", { on: event.target.checked }));
    for (const kind of ["input", "change", "search"])
      $("filter").addEventListener(kind, ApplyFilter);

    $("layout").addEventListener("click", (event) => {
      const button = event.target.closest("button.link");
      if (button)
        OpenChooser("roc", button.closest("tr").dataset.id, button);
    });
    $("unknown").addEventListener("click", (event) => {
      const button = event.target.closest("button.link");
      if (button)
        OpenChooser("vxm", button.closest("tr").dataset.id, button);
    });
    $("links").addEventListener("click", async (event) => {
      const button = event.target.closest("button.unlink");
      if (!button)
        return;
      const row = button.closest("tr");
      const index = Number(row.dataset.index);
      // The ids shown with the index: Trellink removes only that link,
      // and says so when the links changed meanwhile.
      await Action("/api/unlink", Number.isInteger(index) && row.dataset.index !== ""
        ? { index, rocrail: row.dataset.id, simulator: row.dataset.simulator || "" }
        : { rocrail: row.dataset.id });
    });

    const linkDialog = $("link-dialog");
    TrapFocus(linkDialog);
    $("link-form").addEventListener("submit", ConfirmChooser);
    $("link-cancel").addEventListener("click", CloseChooser);
    // Escape closes it (the browser's cancel), and the focus goes back.
    linkDialog.addEventListener("close", () => {
      choosing = null;
      ReturnFocus(chooserOpener);
    });

    const caseDialog = $("case-links-dialog");
    TrapFocus(caseDialog);
    $("case-links").addEventListener("click", ListCaseLinks);
    $("case-links-form").addEventListener("submit", ConfirmCaseLinks);
    $("case-links-cancel").addEventListener("click", () => caseDialog.close());
    caseDialog.addEventListener("close", () => {
      if ($("case-links").isConnected)
        $("case-links").focus();
    });

    const settings = $("settings");
    settings.addEventListener("submit", SaveSettings);
    settings.addEventListener("input", () => {
      settingsDirty = true;
    });
    settings.addEventListener("change", () => {
      settingsDirty = true;
    });
    $("settings-reset").addEventListener("click", () => {
      $("settings-message").textContent = "";
      if (state && state.settings)
        RenderSettings(state.settings, true);
    });

    $("traffic-pause").addEventListener("click", TogglePause);
  }

  function Main() {
    ApplyStaticTexts();
    Wire();
    Start();
  }

  if (document.readyState === "loading")
    document.addEventListener("DOMContentLoaded", Main);
  else
    Main();
})();
