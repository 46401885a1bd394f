// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/WebService.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "app/Translation.h"
#include "foundation/MainThread.h"
#include "foundation/Utils.Platform.Crypto.h"
#include "foundation/Utils.Platform.h"
#include "settings/AppSettings.h"
#include "web/WebAccess.h"

namespace trellink {

namespace {

constexpr const char* SessionCookie = "trellink_session";
constexpr const char* SecurityPolicy =
    "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self'; "
    "script-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// The page's files, read from the program's resources.
struct TStaticFile {
  std::string ContentType;
  std::string Body;
};

std::string ReadResource(const QString& Name) {
  QFile file(Name);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  const QByteArray data = file.readAll();
  return std::string(data.constData(), static_cast<size_t>(data.size()));
}

// The texts app.js asks to have translated: the literal of each call of its
// text function, T("...") or T('...').
std::vector<std::string> PageMsgIds(const std::string& Script) {
  static const QRegularExpression call(QStringLiteral(
      R"re((?<![\w$.])T\(\s*(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)')\s*[,)])re"));
  std::vector<std::string> ids;
  QRegularExpressionMatchIterator it = call.globalMatch(QString::fromStdString(Script));
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    const QString literal = match.capturedLength(1) > 0 ? match.captured(1) : match.captured(2);
    // The literal as JSON reads it: the escapes of the two languages agree
    // for what a text holds (\" \\ \n \uXXXX); a single quote needs none.
    QString quoted = literal;
    quoted.replace(QStringLiteral("\\'"), QStringLiteral("'"));
    const QJsonDocument document =
        QJsonDocument::fromJson((QStringLiteral("[\"") + quoted + QStringLiteral("\"]")).toUtf8());
    if (document.isArray() && !document.array().isEmpty())
      ids.push_back(document.array().at(0).toString().toStdString());
  }
  return ids;
}

int32_t PortOverride = -1;

bool IsLoopbackAddress(const std::string& Address) {
  return Address == "::1" || Address.rfind("127.", 0) == 0;
}

THttpResponse Plain(int Status, const std::string& Text) {
  THttpResponse response;
  response.Status = Status;
  response.ContentType = "text/plain; charset=utf-8";
  response.Body = Text;
  return response;
}

THttpResponse Json(int Status, std::string Body) {
  THttpResponse response;
  response.Status = Status;
  response.ContentType = "application/json; charset=utf-8";
  response.Body = std::move(Body);
  return response;
}

THttpResponse JsonMessage(int Status, bool Ok, const std::string& Message) {
  return Json(Status,
              JsonText(QJsonObject{{"ok", Ok}, {"message", QString::fromStdString(Message)}}));
}

std::string CookieHeader(const std::string& Id) {
  return std::string(SessionCookie) + "=" + Id + "; Path=/; HttpOnly; SameSite=Strict";
}

bool IsJson(const THttpRequest& Request) {
  const std::string* type = Request.Header("content-type");
  if (!type)
    return false;
  std::string value = type->substr(0, type->find(';'));
  while (!value.empty() && value.back() == ' ')
    value.pop_back();
  for (char& c : value)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "application/json";
}

// The calls that change something, and those that only read.
bool IsChangingCall(const std::string& Path) {
  static const char* const paths[] = {"/api/link",         "/api/link-all",   "/api/unlink",
                                      "/api/connect",      "/api/disconnect", "/api/synchronize",
                                      "/api/auto-connect", "/api/settings",   "/api/logout",
                                      "/api/stream-ticket"};
  for (const char* path : paths)
    if (Path == path)
      return true;
  return false;
}

bool IsReadingCall(const std::string& Path) {
  return Path == "/api/state" || Path == "/api/candidates" || Path == "/api/case-links" ||
         Path == "/api/traffic" || Path == "/api/events";
}

// A ticket for one event stream: EventSource sends no header of ours, so the
// page asks for one with its token and puts it into the stream's address.
struct TStreamTicket {
  std::string Value;
  std::string SessionId;
  std::chrono::steady_clock::time_point Expires;
};
constexpr std::chrono::seconds StreamTicketLifetime{30};
constexpr std::size_t MaxStreamTickets = 32;

// The file that the program's own address is in, beside the secret.
constexpr const char* OpenFileName = "WebPage.html";

} // namespace

// What the connection threads and the main thread share. The server's
// handler and every queued call hold it, so that it outlives them all.
struct TWebService::TShared : std::enable_shared_from_this<TWebService::TShared> {
  // Set at start, read only afterwards.
  std::map<std::string, TStaticFile> Files;
  // Language to the JSON of /api/texts.
  std::map<std::string, std::string> Texts;
  std::chrono::milliseconds AnswerTimeout{5000};
  std::string MachineName;
  TWebAccess Access;

  std::mutex Lock;
  std::condition_variable Answered;
  // Under Lock: where the server listens, and whether the service stops.
  std::vector<std::string> Addresses;
  uint16_t Port = 0;
  bool Stopping = false;
  // Under Lock: the event streams' tickets not yet used, oldest first.
  std::vector<TStreamTicket> Tickets;
  // Main thread only: the page, null once the service stops.
  TWebPage* Page = nullptr;
  // Main thread only: a page call runs, and it changed where the server
  // listens; the restart waits until its answer is out, for the server
  // would cut the answer off. RestartLater starts it (set by the service).
  bool InCall = false;
  bool RestartWanted = false;
  std::function<void()> RestartLater;

  explicit TShared(std::string Secret) : Access(std::move(Secret)) {}

  // Serve, with the headers every answer carries.
  THttpResponse Handle(const THttpRequest& Request);
  THttpResponse Serve(const THttpRequest& Request);
  THttpResponse Login(const THttpRequest& Request);
  THttpResponse TokenLogin(const std::string& Token);
  std::string NewTicket(const std::string& SessionId);
  bool TakeTicket(const std::string& Ticket, const std::string& SessionId);
  THttpResponse OnMainThread(const THttpRequest& Request, const std::string& Language);
  THttpResponse Events(const std::string& Language, const std::string& Session);
};

namespace {

// A call handed to the main thread; the connection's thread waits for Done.
struct TPendingCall {
  TWebCall Call;
  // Under the shared lock. Exactly one of Started and Abandoned is set: the
  // main thread starts the call, or the connection's thread gave up first
  // (answered 503), and then the call is not made at all.
  bool Started = false;
  bool Abandoned = false;
  bool Done = false;
  TWebAnswer Answer;
  // The call changed where the server listens: the restart follows the
  // answer, or comes at once when nobody waits for the answer any more.
  bool Restart = false;
  bool GaveUp = false;
};

} // namespace

THttpResponse TWebService::TShared::Handle(const THttpRequest& Request) {
  THttpResponse response = Serve(Request);
  response.Headers.emplace_back("Cache-Control", "no-store");
  response.Headers.emplace_back("Content-Security-Policy", SecurityPolicy);
  return response;
}

THttpResponse TWebService::TShared::Serve(const THttpRequest& Request) {
  // Before anything else: a name that is not ours is a page of another site
  // that got our address by DNS rebinding.
  const std::string* host = Request.Header("host");
  {
    std::unique_lock lock(Lock);
    if (Stopping)
      return Plain(503, "Service Unavailable");
    if (!host || !HostAllowed(*host, Addresses, Port, MachineName))
      return Plain(421, "Misdirected Request");
  }
  const std::string* origin = Request.Header("origin");
  if (origin && !OriginAllowed(*origin, *host))
    return JsonMessage(403, false, "Forbidden");

  return [&]() -> THttpResponse {
    const std::string& path = Request.Path;
    const bool get = Request.Method == "GET";
    if (path == "/" || path == "/index.html" || path == "/app.js" || path == "/style.css") {
      if (!get) {
        THttpResponse refused = Plain(405, "Method Not Allowed");
        refused.Headers.emplace_back("Allow", "GET");
        return refused;
      }
      // The page itself, with or without the key in its address: its script
      // logs in with the key (a GET changes nothing).
      const auto file = Files.find(path == "/" ? "/index.html" : path);
      if (file == Files.end() || file->second.Body.empty())
        return Plain(404, "Not Found");
      THttpResponse page;
      page.ContentType = file->second.ContentType;
      page.Body = file->second.Body;
      return page;
    }
    if (path.rfind("/api/", 0) != 0)
      return Plain(404, "Not Found");

    const std::string language = PageLanguage(Request.Header("accept-language"));
    if (path == "/api/login")
      return Login(Request);
    if (path == "/api/texts") {
      // Translations only, as app.js holds them: the login asks in them too.
      if (!get) {
        THttpResponse refused = JsonMessage(405, false, "Method Not Allowed");
        refused.Headers.emplace_back("Allow", "GET");
        return refused;
      }
      const auto texts = Texts.find(language);
      return Json(200, texts != Texts.end() ? texts->second : "{}");
    }
    // The cookie alone proves nothing: a browser sends it to every port of
    // this host, to a server of another account too. The session's token,
    // which the page keeps in its origin's storage, must come with it.
    const std::string* cookies = Request.Header("cookie");
    const std::string id = cookies ? CookieValue(*cookies, SessionCookie) : std::string();
    const std::optional<TWebAccess::TSession> session =
        id.empty() ? std::nullopt : Access.Session(id);
    const std::string* csrf = Request.Header("x-csrf-token");
    const bool proven = session && csrf && SameSecret(*csrf, session->Csrf);
    if (path == "/api/session") {
      return Json(200, JsonText(QJsonObject{{"authenticated", proven},
                                            {"passwordRequired", Access.HasPassword()},
                                            {"lang", QString::fromStdString(language)}}));
    }
    if (!session)
      return JsonMessage(401, false, "Not logged in");
    if (IsChangingCall(path)) {
      if (Request.Method != "POST") {
        THttpResponse refused = JsonMessage(405, false, "Method Not Allowed");
        refused.Headers.emplace_back("Allow", "POST");
        return refused;
      }
      if (!proven || !IsJson(Request))
        return JsonMessage(403, false, "Forbidden");
      if (path == "/api/stream-ticket") {
        const std::string ticket = NewTicket(session->Id);
        if (ticket.empty())
          return JsonMessage(503, false, "Service Unavailable");
        return Json(
            200, JsonText(QJsonObject{{"ok", true}, {"ticket", QString::fromStdString(ticket)}}));
      }
      if (path == "/api/logout") {
        Access.Logout(session->Id);
        THttpResponse answer = Json(200, R"({"ok":true})");
        answer.Headers.emplace_back("Set-Cookie", std::string(SessionCookie) +
                                                      "=; Path=/; HttpOnly; SameSite=Strict; "
                                                      "Max-Age=0");
        return answer;
      }
      return OnMainThread(Request, language);
    }
    if (!IsReadingCall(path))
      return JsonMessage(404, false, "Not Found");
    if (!get) {
      THttpResponse refused = JsonMessage(405, false, "Method Not Allowed");
      refused.Headers.emplace_back("Allow", "GET");
      return refused;
    }
    if (path == "/api/events") {
      if (!TakeTicket(Request.QueryValue("ticket"), session->Id))
        return JsonMessage(401, false, "Not logged in");
      return Events(language, session->Id);
    }
    if (!proven)
      return JsonMessage(401, false, "Not logged in");
    return OnMainThread(Request, language);
  }();
}

THttpResponse TWebService::TShared::Login(const THttpRequest& Request) {
  if (Request.Method != "POST") {
    THttpResponse refused = JsonMessage(405, false, "Method Not Allowed");
    refused.Headers.emplace_back("Allow", "POST");
    return refused;
  }
  if (!IsJson(Request))
    return JsonMessage(403, false, "Forbidden");
  {
    // The key of the program's own address, which the page's script found in
    // its address.
    const QJsonObject body =
        QJsonDocument::fromJson(QByteArray::fromStdString(Request.Body)).object();
    if (body.value("token").isString())
      return TokenLogin(body.value("token").toString().toStdString());
  }
  const std::chrono::milliseconds delay = Access.LoginDelay(Request.PeerAddress);
  if (delay.count() > 0) {
    THttpResponse refused = JsonMessage(429, false, "Too Many Requests");
    refused.Headers.emplace_back("Retry-After", std::to_string((delay.count() + 999) / 1000));
    return refused;
  }
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(Request.Body), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    return JsonMessage(400, false, "Bad Request");
  const std::string password = document.object().value("password").toString().toStdString();
  // The slow check, here on the connection's thread.
  const TWebAccess::TLoginResult login = Access.TryPassword(password, Request.PeerAddress);
  const std::optional<TWebAccess::TSession>& session = login.Session;
  if (login.Outcome == TWebAccess::TLoginOutcome::Delayed) {
    THttpResponse refused = JsonMessage(429, false, "Too Many Requests");
    refused.Headers.emplace_back("Retry-After",
                                 std::to_string((login.RetryAfter.count() + 999) / 1000));
    return refused;
  }
  if (!session) {
    // In the browser's language; the catalogue is the main thread's.
    const std::string language = PageLanguage(Request.Header("accept-language"));
    const auto texts = Texts.find(language);
    std::string message = "Wrong password.";
    if (texts != Texts.end()) {
      const QJsonObject table =
          QJsonDocument::fromJson(QByteArray::fromStdString(texts->second)).object();
      message =
          table.value("Wrong password.").toString(QString::fromStdString(message)).toStdString();
    }
    return JsonMessage(403, false, message);
  }
  THttpResponse answer = Json(
      200, JsonText(QJsonObject{{"ok", true}, {"csrf", QString::fromStdString(session->Csrf)}}));
  answer.Headers.emplace_back("Set-Cookie", CookieHeader(session->Id));
  return answer;
}

THttpResponse TWebService::TShared::TokenLogin(const std::string& Token) {
  const std::optional<TWebAccess::TSession> session = Access.LoginWithSecret(Token);
  if (!session)
    return JsonMessage(403, false, "Wrong key");
  THttpResponse answer = Json(
      200, JsonText(QJsonObject{{"ok", true}, {"csrf", QString::fromStdString(session->Csrf)}}));
  answer.Headers.emplace_back("Set-Cookie", CookieHeader(session->Id));
  return answer;
}

std::string TWebService::TShared::NewTicket(const std::string& SessionId) {
  std::string value = RandomToken();
  if (value.empty())
    return {};
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(Lock);
  Tickets.erase(
      std::remove_if(Tickets.begin(), Tickets.end(),
                     [now](const TStreamTicket& ticket) { return ticket.Expires <= now; }),
      Tickets.end());
  if (Tickets.size() >= MaxStreamTickets)
    Tickets.erase(Tickets.begin());
  Tickets.push_back({value, SessionId, now + StreamTicketLifetime});
  return value;
}

bool TWebService::TShared::TakeTicket(const std::string& Ticket, const std::string& SessionId) {
  if (Ticket.empty())
    return false;
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(Lock);
  for (auto it = Tickets.begin(); it != Tickets.end(); ++it) {
    if (!SameSecret(it->Value, Ticket))
      continue;
    const bool valid = it->SessionId == SessionId && it->Expires > now;
    // Used once, whoever tried it.
    Tickets.erase(it);
    return valid;
  }
  return false;
}

THttpResponse TWebService::TShared::OnMainThread(const THttpRequest& Request,
                                                 const std::string& Language) {
  auto pending = std::make_shared<TPendingCall>();
  pending->Call.Method = Request.Method;
  pending->Call.Path = Request.Path;
  pending->Call.Body = Request.Body;
  pending->Call.Language = Language;
  for (const char* name : {"vxm", "roc"})
    pending->Call.Parameters.emplace_back(name, Request.QueryValue(name));
  if (Request.Path == "/api/settings") {
    // The slow hash here, not on the main thread.
    const QJsonObject body =
        QJsonDocument::fromJson(QByteArray::fromStdString(Request.Body)).object();
    const QString password = body.value("password").toString();
    if (!password.isEmpty())
      pending->Call.PasswordHash = HashPassword(password.toStdString());
  }
  // The queued work holds what it needs itself: it may run after this
  // thread gave up waiting, or never (the program ends first).
  MainThread::Queue([self = shared_from_this(), pending] {
    {
      const std::lock_guard lock(self->Lock);
      if (pending->Abandoned)
        return;
      pending->Started = true;
    }
    TWebAnswer answer;
    if (self->Page) {
      self->InCall = true;
      answer = self->Page->Call(pending->Call);
      self->InCall = false;
    } else {
      answer = {503, JsonText(QJsonObject{{"ok", false}, {"message", "Service Unavailable"}})};
    }
    const bool restart = std::exchange(self->RestartWanted, false);
    bool restartNow = false;
    {
      const std::lock_guard lock(self->Lock);
      pending->Done = true;
      pending->Answer = std::move(answer);
      pending->Restart = restart;
      restartNow = restart && pending->GaveUp;
    }
    self->Answered.notify_all();
    if (restartNow && self->RestartLater)
      self->RestartLater();
  });
  std::unique_lock lock(Lock);
  Answered.wait_for(lock, AnswerTimeout, [&] { return pending->Done || Stopping; });
  if (!pending->Done && !pending->Started) {
    pending->Abandoned = true;
    return JsonMessage(503, false, "Service Unavailable");
  }
  // Begun on the main thread, which is busy with it now: its answer follows.
  // A stop from a loop nested inside the call (which joins this thread)
  // ends the wait.
  Answered.wait(lock, [&] { return pending->Done || Stopping; });
  if (!pending->Done) {
    pending->GaveUp = true;
    return JsonMessage(503, false, "Service Unavailable");
  }
  THttpResponse response = Json(pending->Answer.Status, std::move(pending->Answer.Body));
  if (pending->Restart)
    response.Sent = [self = shared_from_this()] {
      MainThread::Queue([self] {
        if (self->RestartLater)
          self->RestartLater();
      });
    };
  return response;
}

THttpResponse TWebService::TShared::Events(const std::string& Language,
                                           const std::string& Session) {
  auto stream = std::make_shared<TWebEventStream>(Language, Session);
  MainThread::Queue([self = shared_from_this(), stream] {
    if (self->Page)
      self->Page->AddStream(stream);
    else
      stream->Close();
  });
  THttpResponse response;
  response.Events = stream;
  return response;
}

void TWebService::SetPortOverride(int32_t Port) {
  PortOverride = Port;
}

TWebService::TWebService(TAppSettings& Settings, TRocControl& Control, TOptions Options)
    : FSettings(Settings), FOptions(std::move(Options)) {
  if (FOptions.Port < 0)
    FOptions.Port = PortOverride;
  // Its files' names reach the user (the headless line, a failure's text):
  // with the system's own separators, as the user writes paths there.
  FOptions.SettingsFolder = NativePath(FOptions.SettingsFolder);
  std::string error;
  std::string secret = LoadOrCreateSecret(JoinPath(FOptions.SettingsFolder, "WebSecret"), error);
  if (secret.empty())
    // The program's own address works for this run alone.
    secret = RandomToken();
  FShared = std::make_shared<TShared>(std::move(secret));
  FShared->AnswerTimeout = FOptions.AnswerTimeout;
  FShared->MachineName = FOptions.MachineName.empty() ? GetMachineName() : FOptions.MachineName;
  FShared->Files["/index.html"] = {"text/html; charset=utf-8",
                                   ReadResource(QStringLiteral(":/web/index.html"))};
  FShared->Files["/app.js"] = {"text/javascript; charset=utf-8",
                               ReadResource(QStringLiteral(":/web/app.js"))};
  FShared->Files["/style.css"] = {"text/css; charset=utf-8",
                                  ReadResource(QStringLiteral(":/web/style.css"))};
  // The page's own texts in both languages, looked up once.
  std::vector<std::string> ids = PageMsgIds(FShared->Files["/app.js"].Body);
  ids.push_back("Wrong password.");
  for (const char* language : {"de", "en"}) {
    const TTranslationScope scope(language);
    QJsonObject texts;
    for (const std::string& id : ids)
      texts[QString::fromStdString(id)] = QString::fromStdString(Translate(id));
    FShared->Texts[language] = JsonText(texts);
  }
  TWebPage::THooks hooks = FOptions.Hooks;
  hooks.WebProblem = [this] { return FProblem; };
  hooks.SessionOpen = [shared = FShared.get()](const std::string& Session) {
    return shared->Access.Session(Session).has_value();
  };
  FPage = std::make_unique<TWebPage>(Settings, Control, std::move(hooks), FOptions.Traffic);
  FShared->Page = FPage.get();
  FShared->RestartLater = [this, life = std::weak_ptr<int>(FLife)] {
    if (!life.expired())
      Restart();
  };
  FServer = std::make_unique<THttpServer>(
      [shared = FShared](const THttpRequest& Request) { return shared->Handle(Request); },
      FOptions.Limits);
  FSettings.OnChanged().Add(TNotifyEvent::Bind<&TWebService::SettingsChanged>(this));
  FStarted = true;
  Restart();
}

TWebService::~TWebService() {
  FSettings.OnChanged().Remove(TNotifyEvent::Bind<&TWebService::SettingsChanged>(this));
  Stop();
  FPage.reset();
}

const std::string& TWebService::Secret() const {
  return FShared->Access.Secret();
}

void TWebService::SettingsChanged(TObject* /*Sender*/) {
  const TWebPageSettings& web = *FSettings.WebPageSettings();
  const TApplied wanted{web.Enabled(), web.Listen(), web.Port(), web.PasswordHash()};
  if (wanted == FApplied || !FStarted || !FServer)
    return;
  // A new password alone needs no new listening.
  if (wanted.Enabled == FApplied.Enabled && wanted.Listen == FApplied.Listen &&
      wanted.Port == FApplied.Port && !WebListenBeyondLoopback(wanted.Listen)) {
    if (!FApplied.PasswordHash.empty())
      FShared->Access.EndSessions();
    FApplied.PasswordHash = wanted.PasswordHash;
    FShared->Access.SetPasswordHash(wanted.PasswordHash);
    FPage->WebChanged();
    return;
  }
  // The change may come from a call of the page itself, whose connection's
  // thread waits for this one to answer: the server, which would cut that
  // answer off when it stops, starts anew once the answer has been written.
  if (FShared->InCall) {
    FShared->RestartWanted = true;
    return;
  }
  if (FRestartQueued)
    return;
  FRestartQueued = true;
  MainThread::Queue([this, life = std::weak_ptr<int>(FLife)] {
    if (life.expired())
      return;
    FRestartQueued = false;
    Restart();
  });
}

void TWebService::Restart() {
  if (!FServer)
    return;
  const TWebPageSettings& web = *FSettings.WebPageSettings();
  const TApplied wanted{web.Enabled(), web.Listen(), web.Port(), web.PasswordHash()};
  // A changed password ends the sessions it let in; so does a move to
  // another port or address: the browser would send the session's cookie,
  // and the page's token kept for the old address, to whoever listens there
  // next.
  if ((wanted.PasswordHash != FApplied.PasswordHash && !FApplied.PasswordHash.empty()) ||
      wanted.Port != FApplied.Port || wanted.Listen != FApplied.Listen)
    FShared->Access.EndSessions();
  FApplied = wanted;
  FShared->Access.SetPasswordHash(wanted.PasswordHash);
  // A connection's thread that waits for the main thread gives up at once:
  // this thread is busy, and the server joins them all.
  {
    const std::lock_guard lock(FShared->Lock);
    FShared->Stopping = true;
  }
  FShared->Answered.notify_all();
  FServer->Stop();
  {
    const std::lock_guard lock(FShared->Lock);
    FShared->Addresses.clear();
    FShared->Port = 0;
    FShared->Stopping = false;
  }
  if (!wanted.Enabled) {
    Restarted(QString());
    return;
  }
  std::vector<std::string> addresses;
  if (wanted.Listen == WebListenLoopback)
    addresses = {"127.0.0.1", "::1"};
  else if (wanted.Listen == WebListenAny)
    addresses = {"0.0.0.0", "::"};
  else
    addresses = {wanted.Listen};
  if (WebListenBeyondLoopback(wanted.Listen) && wanted.PasswordHash.empty()) {
    Restarted(_("The web page listens beyond this computer only with a password: set one, or "
                "listen on loopback."));
    return;
  }
  const uint16_t port = static_cast<uint16_t>(FOptions.Port >= 0 ? FOptions.Port : wanted.Port);
  std::string failed;
  std::error_code error = FServer->Listen(addresses, port, &failed);
  // A host without IPv6 listens on IPv4 alone.
  if (error && addresses.size() == 2 && failed == addresses[1] &&
      (error == std::errc::address_not_available ||
       error == std::errc::address_family_not_supported ||
       error == std::errc::protocol_not_supported)) {
    addresses.pop_back();
    error = FServer->Listen(addresses, port, &failed);
  }
  if (error) {
    Restarted(_("The web page cannot listen on %1 port %2: %3")
                  .arg(QString::fromStdString(failed.empty() ? addresses.front() : failed))
                  .arg(port)
                  .arg(QString::fromStdString(ErrorText(error))));
    return;
  }
  {
    const std::lock_guard lock(FShared->Lock);
    FShared->Addresses = addresses;
    FShared->Port = FServer->Port();
    FShared->Stopping = false;
  }
  Restarted(QString());
}

void TWebService::Stop() {
  if (!FShared)
    return;
  {
    const std::lock_guard lock(FShared->Lock);
    FShared->Stopping = true;
    FShared->Addresses.clear();
    FShared->Port = 0;
  }
  FShared->Answered.notify_all();
  if (FPage)
    FPage->CloseStreams();
  // Joins every connection's thread: none is left in the page afterwards.
  if (FServer)
    FServer->Stop();
  FServer.reset();
  // Calls still queued find no page.
  FShared->Page = nullptr;
  FShared->RestartLater = nullptr;
  // Its address leads nowhere now, or to whoever listens there next.
  RemoveOpenFile();
}

void TWebService::RemoveOpenFile() const {
  if (FOptions.SettingsFolder.empty())
    return;
  std::error_code error;
  std::filesystem::remove(PathFromUTF8(OpenFile()), error);
}

void TWebService::Restarted(const QString& Problem) {
  FProblem = Problem;
  FOpenFileError.clear();
  if (const std::string address = OpenAddress(); !address.empty()) {
    // The address with the key goes to a browser through this file, never
    // on a command line, which every account may read.
    const std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                             "<meta http-equiv=\"refresh\" content=\"0;url=" +
                             address + "\"><title>Trellink</title></head>\n<body><p><a href=\"" +
                             address + "\">" + address + "</a></p></body></html>\n";
    if (!FOptions.SettingsFolder.empty())
      WritePrivateFile(OpenFile(), page, FOpenFileError);
  } else {
    RemoveOpenFile();
  }
  if (FPage)
    FPage->WebChanged();
  if (FOptions.OnRestarted)
    FOptions.OnRestarted(*this);
}

bool TWebService::Listening() const {
  return FServer && FServer->Listening();
}

uint16_t TWebService::Port() const {
  return FServer ? FServer->Port() : 0;
}

std::vector<std::string> TWebService::Addresses() const {
  const std::lock_guard lock(FShared->Lock);
  return FShared->Addresses;
}

std::string TWebService::OpenAddress() const {
  const std::vector<std::string> addresses = Addresses();
  if (addresses.empty() || !Listening())
    return {};
  // Loopback answers on every listen address but a single other one.
  std::string host = "127.0.0.1";
  if (addresses.size() == 1 && addresses[0] == "::1")
    host = "[::1]";
  else if (addresses.size() == 1 && addresses[0] != "0.0.0.0" && !IsLoopbackAddress(addresses[0]))
    host = addresses[0].find(':') != std::string::npos ? "[" + addresses[0] + "]" : addresses[0];
  else if (addresses.size() == 1 && addresses[0] == "::")
    host = "[::1]";
  return "http://" + host + ":" + std::to_string(Port()) + "/?token=" + Secret();
}

std::string TWebService::OpenFile() const {
  return JoinPath(FOptions.SettingsFolder, OpenFileName);
}

std::string TWebService::PlainAddress() const {
  const std::string address = OpenAddress();
  return address.substr(0, address.find('?'));
}

std::vector<std::string> TWebService::OtherAddresses() const {
  std::vector<std::string> others;
  const std::vector<std::string> addresses = Addresses();
  const std::string port = std::to_string(Port());
  for (const std::string& address : addresses) {
    if (IsLoopbackAddress(address))
      continue;
    if (address == "0.0.0.0" || address == "::") {
      if (!FShared->MachineName.empty()) {
        const std::string named = "http://" + FShared->MachineName + ":" + port + "/";
        if (std::find(others.begin(), others.end(), named) == others.end())
          others.push_back(named);
      }
      continue;
    }
    others.push_back("http://" +
                     (address.find(':') != std::string::npos ? "[" + address + "]" : address) +
                     ":" + port + "/");
  }
  return others;
}

void TWebService::ConnectionStateChanged() {
  if (FPage)
    FPage->ConnectionStateChanged();
}

} // namespace trellink
