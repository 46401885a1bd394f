// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The web page over loopback against a connected controller and the fake
// peers: a real server on a port of the system's choosing, requests from a
// thread of their own while the test serves the main thread. The state and
// the table in the window's words, a link made on the page taking effect
// and landing in the settings file, the settings with the dialog's checks,
// the tray's actions, the event stream; and every refusal with its answer,
// nothing changed by it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "app/LayoutModel.h"
#include "app/LinkTexts.h"
#include "app/SettingsEdit.h"
#include "app/Translation.h"
#include "app/WebPage.h"
#include "app/WebService.h"
#include "bridge/RocControl.h"
#include "bridge/RocTrafficLog.h"
#include "foundation/MainThread.h"
#include "settings/AppSettings.h"
#include "tests/app/WebPageBrowser.h"
#include "tests/fakes/FakePeers.h"
#include "tests/web/HttpTestClient.h"
#include "web/WebAccess.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;
using test::AsBrowser;
using test::JsonOf;
using test::Req;
using test::ServeUntil;
using test::THttpAnswer;
using test::THttpTestClient;
using test::TRequest;

// Every web page of this test program (the tray window's and the headless
// bridge's too) listens on a port the system picks, never on one of the
// host's that might be taken.
class TWebPortEnvironment : public testing::Environment {
 public:
  void SetUp() override { TWebService::SetPortOverride(0); }
  void TearDown() override { TWebService::SetPortOverride(-1); }
};
const testing::Environment* const WebPortEnvironment =
    testing::AddGlobalTestEnvironment(new TWebPortEnvironment);

std::string FileText(const QString& Name) {
  std::ifstream file(Name.toStdString());
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class WebPageTest : public testing::Test, protected test::TWebPageBrowser {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FSettingsFile = FDir.filePath(QStringLiteral("Settings.xml"));
    TGeneralSettings& general = *FSettings.GeneralSettings();
    general.SetAutoConnect(false);
    SetFakePeers(general, FRoc, FVXM);
    FVXM.SetRecording(false);
    FControl = std::make_unique<TRocControl>(&general);
    FControl->SetIdLinkSettings(FSettings.IdLinks());
    FControl->Connect(true);
    ASSERT_EQ(FControl->ConnectionState(), TRocConnectionState::csConnected);
    StartService();
    Login();
  }

  void TearDown() override {
    FService.reset();
    if (FControl)
      FControl->SetIdLinkSettings(nullptr);
    FControl.reset();
    MainThread::ProcessQueued();
  }

  void StartService(THttpLimits Limits = {}) {
    FService.reset();
    TWebService::TOptions options;
    options.SettingsFolder = FDir.path().toStdString();
    options.Port = 0;
    options.MachineName = "trellink-test";
    options.Limits = Limits;
    options.Traffic = FTrafficLog;
    // Saved as the tray program saves after a change.
    options.Hooks.Save = [this] {
      FSettings.SaveToFile(FSettingsFile.toStdString());
      ++FSaves;
      return std::string();
    };
    options.Hooks.SaveProblem = [this] { return FSaveProblem; };
    FService = std::make_unique<TWebService>(FSettings, *FControl, std::move(options));
    ASSERT_TRUE(FService->Listening()) << FService->Problem().toStdString();
  }

  uint16_t PagePort() const override { return FService->Port(); }
  std::string PageSecret() const override { return FService->Secret(); }
  QJsonObject State() { return JsonOf(Get("/api/state").Body); }
  // The count line the layout window would show now, in the language in
  // force.
  QString CountLineNow() const {
    const TWebPage& page = *FService->Page();
    return LayoutCountLine(static_cast<size_t>(page.Model()->rowCount()),
                           page.Model()->NotConfirmed(),
                           static_cast<size_t>(page.UnknownModel()->rowCount()));
  }

  // A ticket for one event stream.
  std::string Ticket() {
    const THttpAnswer answer = Post("/api/stream-ticket");
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    return JsonOf(answer.Body).value("ticket").toString().toStdString();
  }

  // A plan of w3, sw1 and sg2; the simulator knows w3 as W3 and sg2 as SG2
  // and answers what it knows under its own ids.
  void MismatchedPlan() {
    FVXM.SetRecording(true);
    FVXM.SetReplyFunc([this](const std::string& Line) {
      for (const char* known : {";SG2;", ";W3;", ";sw1;"}) {
        const size_t at = Line.find(known);
        if (at != std::string::npos) {
          std::lock_guard guard(FAnswersLock);
          FAnswers.push_back((Line.rfind("305;", 0) == 0 ? "100" : "200") + Line.substr(at));
        }
      }
      return TFakeReply::Line("0");
    });
    FRoc.SendPlanAnswer("<plan><swlist><sw id=\"w3\" state=\"straight\"/>"
                        "<sw id=\"sw1\" state=\"straight\"/></swlist>"
                        "<sglist><sg id=\"sg2\" state=\"red\"/></sglist></plan>");
    ServeUntil([this] {
      Answer();
      FService->Page()->Refresh();
      return FService->Page()->Model()->rowCount() == 3;
    });
    ASSERT_TRUE(FVXM.SendEvent("100;W3;1"));
    ServeUntil([this] {
      Answer();
      FService->Page()->Refresh();
      return FService->Page()->Model()->NotConfirmed() == 2 &&
             FService->Page()->UnknownModel()->RowOf("W3") >= 0;
    });
  }
  // Sends the simulator's answers due so far (from the main thread, as a
  // simulator answers later).
  void Answer() {
    std::vector<std::string> due;
    {
      std::lock_guard guard(FAnswersLock);
      due.swap(FAnswers);
    }
    for (const std::string& line : due)
      EXPECT_TRUE(FVXM.SendEvent(line));
  }

  QTemporaryDir FDir;
  QString FSettingsFile;
  TFakeRocrailServer FRoc;
  TFakeSimulator FVXM;
  TAppSettings FSettings;
  std::unique_ptr<TRocControl> FControl;
  std::unique_ptr<TWebService> FService;
  std::string FSaveProblem;
  int FSaves = 0;
  std::mutex FAnswersLock;
  std::vector<std::string> FAnswers;
  // The traffic the page shows; none unless a test sets one before
  // StartService.
  TRocTrafficLog* FTrafficLog = nullptr;
};

TEST_F(WebPageTest, StateAndTableAreTheWindowsAndALinkTakesEffectAndIsSaved) {
  MismatchedPlan();
  const QJsonObject state = State();
  EXPECT_EQ(state.value("connection").toObject().value("state").toString(), "connected");
  // In the words of the headless lines.
  EXPECT_EQ(state.value("connection").toObject().value("line").toString(),
            ConnectedText(*FSettings.GeneralSettings()));
  EXPECT_EQ(state.value("countLine").toString().toStdString(),
            LayoutCountLine(3, 2, 1).toStdString());
  // Every cell as the layout model words it.
  const TLayoutModel& model = *FService->Page()->Model();
  const QJsonArray rows = state.value("rows").toArray();
  ASSERT_EQ(rows.size(), 3);
  for (const QJsonValue& value : rows) {
    const QJsonObject row = value.toObject();
    const int index = model.RowOf(row.value("id").toString().toStdString());
    ASSERT_GE(index, 0);
    EXPECT_EQ(row.value("status").toString(),
              model.index(index, TLayoutModel::lcStatus).data().toString());
    EXPECT_EQ(row.value("kind").toString(),
              model.index(index, TLayoutModel::lcKind).data().toString());
    EXPECT_EQ(row.value("notConfirmedByVXM").toBool(), row.value("id").toString() != "sw1");
  }
  const QJsonArray unknown = state.value("unknown").toArray();
  ASSERT_EQ(unknown.size(), 1);
  EXPECT_EQ(unknown[0].toObject().value("id").toString(), "W3");
  EXPECT_EQ(unknown[0].toObject().value("suggestion").toString(), "w3");

  // The candidates as the window offers them, both ways.
  EXPECT_EQ(JsonOf(Get("/api/candidates?vxm=W3").Body).value("candidates").toArray().at(0), "w3");
  EXPECT_EQ(JsonOf(Get("/api/candidates?roc=w3").Body).value("candidates").toArray(),
            QJsonArray{"W3"});
  EXPECT_EQ(JsonOf(Get("/api/case-links").Body).value("links").toArray().size(), 1);

  // A link the editor refuses, with the window's words, and nothing saved.
  QJsonObject refused = JsonOf(Post("/api/link", R"({"rocrail":"sg2","simulator":"sw1"})").Body);
  EXPECT_FALSE(refused.value("ok").toBool());
  EXPECT_EQ(refused.value("message").toString(),
            "Rocrail's plan holds sw1 as an object of its own, which keeps that id.");
  EXPECT_EQ(FSaves, 0);

  const QJsonObject linked = JsonOf(Post("/api/link", R"({"rocrail":"w3","simulator":"W3"})").Body);
  EXPECT_TRUE(linked.value("ok").toBool()) << linked.value("message").toString().toStdString();
  EXPECT_EQ(FSettings.IdLinks()->Links(), (std::vector<TIdLink>{{"w3", "W3"}}));
  EXPECT_NE(FileText(FSettingsFile).find(R"(<id_link rocrail="w3" simulator="W3")"),
            std::string::npos)
      << FileText(FSettingsFile);
  // The row turns in step once the simulator answers under W3.
  ServeUntil([this] {
    Answer();
    const QJsonObject now = State();
    for (const QJsonValue& row : now.value("rows").toArray())
      if (row.toObject().value("id") == "w3")
        return row.toObject().value("statusCode").toInt() ==
                   static_cast<int>(TRocObjectStatus::osInStep) &&
               now.value("unknown").toArray().isEmpty();
    return false;
  });
  const QJsonArray links = State().value("links").toArray();
  ASSERT_EQ(links.size(), 1);
  EXPECT_EQ(links[0].toObject().value("simulator").toString(), "W3");
  EXPECT_EQ(links[0].toObject().value("conflict").toString(), "");

  // Removed again by its index.
  EXPECT_TRUE(JsonOf(Post("/api/unlink", R"({"index":0})").Body).value("ok").toBool());
  EXPECT_TRUE(FSettings.IdLinks()->Links().empty());
  EXPECT_EQ(Post("/api/unlink", R"({"index":5})").Status, 400);
  FVXM.SetReplyFunc(nullptr);
}

TEST_F(WebPageTest, SettingsAreCheckedAsTheDialogChecksThemAndSavedAtOnce) {
  const int32_t rocPort = FSettings.GeneralSettings()->RocPort();
  QJsonObject answer = JsonOf(Post("/api/settings", R"({"rocPort":"99999"})").Body);
  EXPECT_FALSE(answer.value("ok").toBool());
  EXPECT_EQ(answer.value("field").toString(), "rocPort");
  EXPECT_FALSE(answer.value("message").toString().isEmpty());
  EXPECT_EQ(FSettings.GeneralSettings()->RocPort(), rocPort);
  EXPECT_EQ(FSaves, 0);

  // Beyond loopback without a password: refused where it was set.
  answer = JsonOf(Post("/api/settings", R"({"webListen":"any"})").Body);
  EXPECT_FALSE(answer.value("ok").toBool());
  EXPECT_EQ(answer.value("field").toString(), "webListen");
  EXPECT_EQ(FSettings.WebPageSettings()->Listen(), "loopback");

  answer = JsonOf(Post("/api/settings", R"({"notifications":false,"multiplier":"2.5"})").Body);
  EXPECT_TRUE(answer.value("ok").toBool()) << answer.value("message").toString().toStdString();
  EXPECT_FALSE(FSettings.GeneralSettings()->ShowNotifications());
  EXPECT_FLOAT_EQ(FSettings.GeneralSettings()->RocSpeedMultiplier(), 2.5f);
  EXPECT_GE(FSaves, 1);
  TAppSettings saved;
  saved.LoadFromFile(FSettingsFile.toStdString());
  EXPECT_FALSE(saved.GeneralSettings()->ShowNotifications());
  const QJsonObject settings = State().value("settings").toObject();
  EXPECT_EQ(settings.value("multiplier").toString(), "2.50");
  // In German with the decimal comma, as the settings dialog shows it.
  const QJsonObject german = JsonOf(Fetch(Req("GET", "/api/state", "", true, true, "",
                                              {"Accept-Language: de-DE,de;q=0.9"}))
                                        .Body)
                                 .value("settings")
                                 .toObject();
  EXPECT_EQ(german.value("multiplier").toString(), "2,50");
  EXPECT_FALSE(settings.value("hasPassword").toBool());

  // While a file is set aside, nothing changes and the page says why.
  FSaveProblem = "The settings file could not be set aside.";
  answer = JsonOf(Post("/api/settings", R"({"notifications":true})").Body);
  EXPECT_FALSE(answer.value("ok").toBool());
  EXPECT_EQ(answer.value("message").toString(), QString::fromStdString(FSaveProblem));
  EXPECT_FALSE(FSettings.GeneralSettings()->ShowNotifications());
  EXPECT_FALSE(State().value("canSave").toBool());
}

TEST_F(WebPageTest, APortChangedOnThePageIsAnsweredThenListenedOn) {
  const uint16_t before = FService->Port();
  // The answer comes before the server starts anew (it would wait for the
  // main thread otherwise, and be refused after the time-out).
  const THttpAnswer answer = Post("/api/settings", R"({"webPort":"8999"})");
  EXPECT_EQ(answer.Status, 200) << answer.Body;
  EXPECT_TRUE(JsonOf(answer.Body).value("ok").toBool()) << answer.Body;
  EXPECT_EQ(FSettings.WebPageSettings()->Port(), 8999);
  ServeUntil([&] { return FService->Listening() && FService->Port() != before; });
  // The move ends the session: its cookie and token would otherwise work for
  // whoever listens on the old port next.
  EXPECT_EQ(Get("/api/state").Status, 401);
  Login();
  EXPECT_EQ(Get("/api/state").Status, 200);

  // A new password alone keeps listening; the sessions it let in end with
  // the next one.
  const uint16_t port = FService->Port();
  EXPECT_TRUE(
      JsonOf(Post("/api/settings", R"({"password":"a good password"})").Body).value("ok").toBool());
  EXPECT_EQ(FService->Port(), port);
  EXPECT_TRUE(State().value("settings").toObject().value("hasPassword").toBool());
  EXPECT_TRUE(JsonOf(Post("/api/settings", R"({"password":"another good password"})").Body)
                  .value("ok")
                  .toBool());
  EXPECT_EQ(Get("/api/state").Status, 401);
}

TEST_F(WebPageTest, APortInUseIsSaidAndNothingListens) {
  TWebService::TOptions options;
  options.SettingsFolder = FDir.path().toStdString();
  options.Port = FService->Port();
  QString told;
  options.OnRestarted = [&told](const TWebService& Service) { told = Service.Problem(); };
  const TWebService second(FSettings, *FControl, std::move(options));
  EXPECT_FALSE(second.Listening());
  EXPECT_TRUE(second.OpenAddress().empty());
  EXPECT_EQ(told, second.Problem());
  EXPECT_TRUE(second.Problem().startsWith(
      QStringLiteral("The web page cannot listen on 127.0.0.1 port %1: ").arg(FService->Port())))
      << second.Problem().toStdString();
  // The first one goes on serving.
  EXPECT_EQ(Get("/api/state").Status, 200);
  EXPECT_EQ(JsonOf(Get("/api/state").Body).value("webProblem").toString(), "");
}

TEST_F(WebPageTest, ActionsAreTheTrayMenus) {
  EXPECT_TRUE(JsonOf(Post("/api/synchronize").Body).value("ok").toBool());
  ASSERT_TRUE(FRoc.WaitForReceived(2));
  EXPECT_TRUE(JsonOf(Post("/api/disconnect").Body).value("ok").toBool());
  EXPECT_EQ(FControl->ConnectionState(), TRocConnectionState::csDisconnected);
  QJsonObject state = State();
  EXPECT_EQ(state.value("connection").toObject().value("state").toString(), "disconnected");
  EXPECT_EQ(state.value("connection").toObject().value("failure").toString(), "");
  EXPECT_FALSE(JsonOf(Post("/api/synchronize").Body).value("ok").toBool());

  EXPECT_TRUE(JsonOf(Post("/api/connect").Body).value("ok").toBool());
  ServeUntil([this] { return FControl->ConnectionState() == TRocConnectionState::csConnected; });
  EXPECT_TRUE(JsonOf(Post("/api/auto-connect", R"({"on":true})").Body).value("ok").toBool());
  EXPECT_TRUE(FSettings.GeneralSettings()->AutoConnect());
  EXPECT_TRUE(State().value("autoConnect").toBool());
}

TEST_F(WebPageTest, TheEventStreamStartsWholeSendsChangesAndStopsWithTheBrowser) {
  // A vanished browser is noticed at the next keep-alive.
  THttpLimits limits;
  limits.EventKeepAlive = 50ms;
  StartService(limits);
  Login();
  std::optional<std::string> first;
  std::optional<std::string> change;
  std::atomic<bool> streaming{false};
  std::atomic<bool> linked{false};
  std::atomic<bool> done{false};
  const std::string ticket = Ticket();
  std::thread browser([&] {
    THttpTestClient client("127.0.0.1", FService->Port());
    client.Send("GET /api/events?ticket=" + ticket + " HTTP/1.1\r\nHost: " + Host() +
                "\r\nCookie: trellink_session=" + FCookie + "\r\n\r\n");
    first = client.ReadUntil("\n\n");
    streaming = true;
    while (!linked)
      std::this_thread::sleep_for(1ms);
    // The next event names the link.
    for (;;) {
      change = client.ReadUntil("\n\n");
      if (!change || change->find("\"simulator\":\"W3\"") != std::string::npos)
        break;
    }
    done = true;
  });
  ServeUntil([&] { return streaming.load(); });
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("event: state\ndata: {"), std::string::npos) << *first;
  EXPECT_EQ(FService->Page()->Streams(), 1u);
  EXPECT_TRUE(FService->Page()->StreamTimerRunning());
  FSettings.IdLinks()->SetLinks({{"w3", "W3"}});
  linked = true;
  ServeUntil([&] { return done.load(); });
  browser.join();
  ASSERT_TRUE(change);
  // Once the browser has gone, the timer stops: nothing costs anything.
  ServeUntil([&] { return !FService->Page()->StreamTimerRunning(); });
  EXPECT_EQ(FService->Page()->Streams(), 0u);
}

TEST_F(WebPageTest, AStreamThatFallsBehindGetsOneWholeStateInPlaceOfWhatItMissed) {
  TWebEventStream stream("en");
  for (size_t i = 0; i < TWebEventStream::MaxQueued; ++i)
    EXPECT_TRUE(stream.Push("event " + std::to_string(i)));
  EXPECT_FALSE(stream.Push("one too many"));
  EXPECT_TRUE(stream.NeedsState());
  EXPECT_EQ(stream.Queued(), 0u);
  stream.Replace("whole state");
  std::string out;
  EXPECT_TRUE(stream.Next(out, std::chrono::steady_clock::now()));
  EXPECT_EQ(out, "whole state");
  stream.Close();
  EXPECT_FALSE(stream.Next(out, std::chrono::steady_clock::now() + 1h));
}

TEST_F(WebPageTest, TextsAndCellsComeInTheBrowsersLanguage) {
  MismatchedPlan();
  const std::string german = "Accept-Language: de-DE,de;q=0.9,en;q=0.8";
  const QJsonObject session =
      JsonOf(Fetch(Req("GET", "/api/session", "", true, true, "", {german})).Body);
  EXPECT_EQ(session.value("lang").toString(), "de");
  const QJsonObject texts =
      JsonOf(Fetch(Req("GET", "/api/texts", "", true, true, "", {german})).Body);
  EXPECT_EQ(texts.value("Connect").toString(), "Verbinden");
  const QJsonObject state =
      JsonOf(Fetch(Req("GET", "/api/state", "", true, true, "", {german})).Body);
  {
    const TTranslationScope scope("de");
    EXPECT_EQ(state.value("countLine").toString(), LayoutCountLine(3, 2, 1));
  }
  EXPECT_NE(state.value("countLine").toString(), State().value("countLine").toString());
  // The program's own language stays.
  EXPECT_EQ(_("Link ids").toStdString(), "Link ids");
  FVXM.SetReplyFunc(nullptr);
}

TEST_F(WebPageTest, EachRequestsLanguageDecidesNotTheSessions) {
  // The session was made without a language (English); the same session
  // then serves a German and an English browser at once, each in its own.
  TRocTrafficLog traffic;
  FTrafficLog = &traffic;
  StartService();
  Login();
  const std::string german = "Accept-Language: de-DE,de;q=0.9";
  const std::string english = "Accept-Language: en-GB,en;q=0.9";
  const QJsonObject session =
      JsonOf(Fetch(Req("GET", "/api/session", "", true, false, "", {german})).Body);
  EXPECT_EQ(session.value("lang").toString(), "de");
  const std::string tickets[2] = {Ticket(), Ticket()};
  const auto request = [&](int Browser, const std::string& Language) {
    return "GET /api/events?ticket=" + tickets[Browser] + " HTTP/1.1\r\nHost: " + Host() +
           "\r\nCookie: trellink_session=" + FCookie + "\r\n" + Language + "\r\n\r\n";
  };
  struct TBrowser {
    std::string First;
    std::string Traffic;
  };
  TBrowser browsers[2];
  std::atomic<int> streaming{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      THttpTestClient client("127.0.0.1", FService->Port());
      client.Send(request(i, i == 0 ? german : english));
      if (auto first = client.ReadUntil("\n\n"))
        browsers[i].First = *first;
      ++streaming;
      for (;;) {
        const std::optional<std::string> event = client.ReadUntil("\n\n");
        // Past the stream's backlog, the line that comes now.
        if (!event || (event->find("event: traffic") != std::string::npos &&
                       event->find("\"backlog\":true") == std::string::npos)) {
          browsers[i].Traffic = event.value_or("");
          break;
        }
      }
      ++done;
    });
  ServeUntil([&] { return streaming == 2; });
  // A line cut short says so in each browser's words.
  traffic.Add(TRocTrafficSide::tsRocrail, TCutText{"<sw id=\"w3\"/>", 1234});
  ServeUntil([&] { return done == 2; });
  for (std::thread& thread : threads)
    thread.join();
  const auto countLine = [](const std::string& Event) {
    const size_t data = Event.find("data: ");
    return data == std::string::npos ? QString()
                                     : JsonOf(Event.substr(data + 6)).value("countLine").toString();
  };
  // The same session's plain calls too, one language after the other.
  const QString germanLine =
      JsonOf(Fetch(Req("GET", "/api/state", "", true, true, "", {german})).Body)
          .value("countLine")
          .toString();
  const QString englishLine =
      JsonOf(Fetch(Req("GET", "/api/state", "", true, true, "", {english})).Body)
          .value("countLine")
          .toString();
  EXPECT_NE(germanLine, englishLine);
  {
    const TTranslationScope scope("de");
    EXPECT_EQ(germanLine, CountLineNow());
  }
  EXPECT_EQ(englishLine, CountLineNow());
  EXPECT_EQ(countLine(browsers[0].First), germanLine);
  EXPECT_EQ(countLine(browsers[1].First), englishLine);
  EXPECT_NE(browsers[0].Traffic.find("1234 Bytes ausgelassen"), std::string::npos)
      << browsers[0].Traffic;
  EXPECT_NE(browsers[1].Traffic.find("1234 bytes left out"), std::string::npos)
      << browsers[1].Traffic;
  FService.reset();
}

TEST_F(WebPageTest, TheMultiplierIsReadInTheNotationOfThePagesLanguage) {
  const std::string german = "Accept-Language: de";
  const std::string english = "Accept-Language: en-US";
  const struct {
    const std::string& Language;
    const char* Multiplier; // JSON
    bool Ok;
    float Value;
  } cases[] = {
      // The language's own notation, as the dialog reads it there.
      {german, R"("2,5")", true, 2.5f},
      {german, R"(" 1,25 ")", true, 1.25f},
      {german, R"("1,500")", true, 1.5f},
      {english, R"("2.5")", true, 2.5f},
      // The other decimal mark where it cannot be a digit group.
      {german, R"("2.5")", true, 2.5f},
      {german, R"("0.75")", true, 0.75f},
      {english, R"("2,5")", true, 2.5f},
      // A number of JSON's own.
      {german, "3.5", true, 3.5f},
      {english, "0.5", true, 0.5f},
      // The dialog's message otherwise.
      {german, R"("1.500")", false, 0},
      {english, R"("1,500")", false, 0},
      {german, R"("2,5.1")", false, 0},
      {english, R"("2.5,1")", false, 0},
      {german, R"("1.2.3")", false, 0},
      {german, R"("zwei")", false, 0},
      {english, R"("")", false, 0},
  };
  for (const auto& c : cases) {
    const std::string body = std::string(R"({"multiplier":)") + c.Multiplier + "}";
    FSettings.GeneralSettings()->SetRocSpeedMultiplier(1);
    const QJsonObject answer =
        JsonOf(Fetch(Req("POST", "/api/settings", body, true, true, "", {c.Language})).Body);
    const std::string what = c.Language + " " + body;
    EXPECT_EQ(answer.value("ok").toBool(), c.Ok)
        << what << ": " << answer.value("message").toString().toStdString();
    if (c.Ok) {
      EXPECT_FLOAT_EQ(FSettings.GeneralSettings()->RocSpeedMultiplier(), c.Value) << what;
      continue;
    }
    EXPECT_FLOAT_EQ(FSettings.GeneralSettings()->RocSpeedMultiplier(), 1.0f) << what;
    EXPECT_EQ(answer.value("field").toString(), "multiplier") << what;
    // The dialog's words in that language and regional setting.
    const bool de = &c.Language == &german;
    const TTranslationScope scope(de ? "de" : "en");
    TAppSettings scratch;
    TSettingsInput input;
    input.RocSpeedMultiplier =
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + std::string(c.Multiplier) + "]"))
            .array()
            .at(0)
            .toString();
    input.Locale = de ? QLocale(QLocale::German, QLocale::Germany)
                      : QLocale(QLocale::English, QLocale::UnitedStates);
    const TSettingsEditResult dialog = ApplySettingsInput(scratch, input);
    ASSERT_FALSE(dialog.Ok) << what;
    EXPECT_EQ(answer.value("message").toString().toStdString(), dialog.Message) << what;
  }
}

TEST(WebPageLanguage, ChoosesGermanOrEnglishByWeight) {
  const struct {
    const char* Header;
    const char* Language;
  } cases[] = {
      {"de-DE,de;q=0.9,en;q=0.8", "de"},
      {"en-GB,de;q=0.5", "en"},
      {"fr,de;q=0.3,en;q=0.7", "en"},
      {"fr-FR", "en"},
      {"DE", "de"},
      {"en;q=0,de;q=0.1", "de"},
  };
  for (const auto& item : cases) {
    const std::string header = item.Header;
    EXPECT_EQ(PageLanguage(&header), item.Language) << item.Header;
  }
  EXPECT_EQ(PageLanguage(nullptr), "en");
}

TEST(WebPageResources, ThePagesFilesAreCompiledInByteForByte) {
  for (const char* name : {"index.html", "app.js", "style.css"}) {
    QFile resource(QStringLiteral(":/web/") + QLatin1String(name));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly)) << name;
    QFile source(QStringLiteral(TRELLINK_WEB_SOURCE_DIR "/") + QLatin1String(name));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << name;
    EXPECT_EQ(resource.readAll(), source.readAll()) << name;
  }
}

// The refusals: each with its answer, and the links, the settings and the
// connection as they were.
struct TRefusal {
  const char* Name;
  TRequest Request;
  int Status;
};

class WebPageRefusalTest : public WebPageTest, public testing::WithParamInterface<TRefusal> {};

TEST_P(WebPageRefusalTest, IsAnsweredAndChangesNothing) {
  TRequest request = GetParam().Request;
  // The port the service got, where a refusal names it.
  if (const size_t at = request.Host.find("PORT"); at != std::string::npos)
    request.Host.replace(at, 4, std::to_string(FService->Port()));
  for (std::string& header : request.Headers)
    if (const size_t at = header.find("PORT"); at != std::string::npos)
      header.replace(at, 4, std::to_string(FService->Port()));
  const THttpAnswer answer = Fetch(request);
  EXPECT_EQ(answer.Status, GetParam().Status) << answer.Body;
  // A refusal is not kept either.
  if (answer.Status != 413) {
    ASSERT_NE(answer.Header("cache-control"), nullptr);
    EXPECT_EQ(*answer.Header("cache-control"), "no-store");
  }
  if (answer.Status == 405) {
    ASSERT_NE(answer.Header("allow"), nullptr);
  }
  EXPECT_TRUE(FSettings.IdLinks()->Links().empty());
  EXPECT_FALSE(FSettings.GeneralSettings()->AutoConnect());
  EXPECT_EQ(FControl->ConnectionState(), TRocConnectionState::csConnected);
  EXPECT_EQ(FSaves, 0);
}

const std::string LinkBody = R"({"rocrail":"w3","simulator":"W3"})";

INSTANTIATE_TEST_SUITE_P(
    Refusals, WebPageRefusalTest,
    testing::Values(
        TRefusal{"NoCsrfToken", Req("POST", "/api/link", LinkBody, true, false), 403},
        TRefusal{"WrongCsrfToken",
                 Req("POST", "/api/auto-connect", R"({"on":true})", true, false, "",
                     {"X-CSRF-Token: forged"}),
                 403},
        TRefusal{"GetToAChangingCall", Req("GET", "/api/auto-connect?on=true"), 405},
        TRefusal{"ForeignHost", Req("POST", "/api/link", LinkBody, true, true, "evil.example:PORT"),
                 421},
        TRefusal{"RebindingHostOnState", Req("GET", "/api/state", "", true, true, "evil.example"),
                 421},
        TRefusal{
            "CrossOriginCall",
            Req("POST", "/api/link", LinkBody, true, true, "", {"Origin: http://evil.example"}),
            403},
        TRefusal{"CrossOriginEventStream",
                 Req("GET", "/api/events", "", true, false, "", {"Origin: http://evil.example"}),
                 403},
        TRefusal{"NoSession", Req("POST", "/api/disconnect", "{}", false, true), 401},
        TRefusal{"NoSessionForState", Req("GET", "/api/state", "", false, false), 401},
        TRefusal{"MalformedJson", Req("POST", "/api/link", "{nope", true, true), 400},
        TRefusal{"Oversized", Req("POST", "/api/link", std::string(70 * 1024, ' '), true, true),
                 413},
        TRefusal{"UnknownCall", Req("GET", "/api/nothing"), 404}),
    [](const testing::TestParamInfo<TRefusal>& Info) { return std::string(Info.param.Name); });

// The browser sends the cookie to a server of another account on another
// port of this computer too: with the cookie alone, nothing is read, changed
// or streamed, and the token is not handed out.
TEST_F(WebPageTest, TheCookieAloneGetsNothing) {
  MismatchedPlan();
  // The program's own address changes nothing by itself: no session.
  THttpAnswer answer = Fetch(Req("GET", "/?token=" + FService->Secret(), "", false, false));
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Header("set-cookie"), nullptr);
  EXPECT_EQ(Fetch(Req("POST", "/api/login", R"({"token":"not the key"})", false, false)).Status,
            403);

  const QJsonObject session = JsonOf(Fetch(Req("GET", "/api/session", "", true, false)).Body);
  EXPECT_FALSE(session.value("authenticated").toBool());
  EXPECT_FALSE(session.contains("csrf"));
  for (const char* read :
       {"/api/state", "/api/traffic", "/api/case-links", "/api/candidates?vxm=W3"})
    EXPECT_EQ(Fetch(Req("GET", read, "", true, false)).Status, 401) << read;
  EXPECT_EQ(Fetch(Req("GET", "/api/state", "", true, false, "", {"X-CSRF-Token: forged"})).Status,
            401);
  for (const char* change : {"/api/auto-connect", "/api/disconnect", "/api/stream-ticket"})
    EXPECT_EQ(Fetch(Req("POST", change, R"({"on":true})", true, false)).Status, 403) << change;
  // The event stream needs a ticket got with the token, used once, by the
  // session it was got for.
  const auto stream = [this](const std::string& Target) {
    return Fetch(Req("GET", Target, "", true, false)).Status;
  };
  EXPECT_EQ(stream("/api/events"), 401);
  EXPECT_EQ(stream("/api/events?ticket=forged"), 401);
  const std::string ticket = Ticket();
  const std::string ownCookie = FCookie;
  Login();
  EXPECT_EQ(stream("/api/events?ticket=" + ticket), 401);
  FCookie = ownCookie;
  EXPECT_EQ(stream("/api/events?ticket=" + ticket), 401);

  EXPECT_FALSE(FSettings.GeneralSettings()->AutoConnect());
  EXPECT_EQ(FControl->ConnectionState(), TRocConnectionState::csConnected);
  EXPECT_EQ(FSaves, 0);
  EXPECT_EQ(FService->Page()->Streams(), 0u);
}

TEST_F(WebPageTest, AWrongPasswordIsRefusedAndThenDelayed) {
  FSettings.WebPageSettings()->SetPasswordHash(HashPassword("right password", 1000));
  ASSERT_TRUE(FService->Listening());
  EXPECT_TRUE(JsonOf(Fetch(Req("GET", "/api/session", "", false, false)).Body)
                  .value("passwordRequired")
                  .toBool());
  const TRequest wrong =
      Req("POST", "/api/login", R"({"password":"wrong password"})", false, false);
  THttpAnswer answer = Fetch(wrong);
  EXPECT_EQ(answer.Status, 403);
  EXPECT_EQ(JsonOf(answer.Body).value("message").toString(), "Wrong password.");
  EXPECT_EQ(answer.Header("set-cookie"), nullptr);
  answer = Fetch(wrong);
  EXPECT_EQ(answer.Status, 429);
  EXPECT_NE(answer.Header("retry-after"), nullptr);
  EXPECT_EQ(Fetch(Req("GET", "/api/state", "", false, false)).Status, 401);
}

TEST_F(WebPageTest, ManyIdleConnectionsDoNotKeepABrowserOut) {
  THttpLimits limits;
  limits.MaxConnections = 4;
  limits.MaxConnectionsPerAddress = 4;
  StartService(limits);
  Login();
  std::vector<std::unique_ptr<THttpTestClient>> idle;
  for (size_t i = 0; i < limits.MaxConnections; ++i) {
    idle.push_back(std::make_unique<THttpTestClient>("127.0.0.1", FService->Port()));
    ASSERT_TRUE(idle.back()->Connected());
  }
  const THttpAnswer answer = Get("/api/session");
  if (answer.Status == 200) {
    // An idle one gave way.
    ServeUntil([&] {
      for (const auto& client : idle)
        if (!client->Open())
          return true;
      return false;
    });
  } else {
    EXPECT_EQ(answer.Status, 503);
  }
}

TEST_F(WebPageTest, AnAnswerTheMainThreadDoesNotGiveInTimeIs503AndStopEndsTheWait) {
#ifdef TRELLINK_TESTS_EMULATED
  GTEST_SKIP() << "its time-out of 100 ms is too short for an emulated processor";
#endif
  const auto waitFor = [this](const std::function<void()>& WhileWaiting) {
    std::atomic<int> status{0};
    std::thread browser([&] {
      THttpTestClient client("127.0.0.1", FService->Port());
      client.Send("GET /api/state HTTP/1.1\r\nHost: " + Host() + "\r\nCookie: trellink_session=" +
                  FCookie + "\r\nX-CSRF-Token: " + FCsrf + "\r\n\r\n");
      if (auto answer = client.Read())
        status = answer->Status;
      else
        status = -1;
    });
    // Nobody serves the main thread while the browser waits.
    WhileWaiting();
    browser.join();
    return status.load();
  };
  // Too late: the connection's thread gives up by itself.
  FService.reset();
  TWebService::TOptions options;
  options.SettingsFolder = FDir.path().toStdString();
  options.Port = 0;
  options.MachineName = "trellink-test";
  options.AnswerTimeout = 100ms;
  FService = std::make_unique<TWebService>(FSettings, *FControl, std::move(options));
  ASSERT_TRUE(FService->Listening());
  Login();
  EXPECT_EQ(waitFor([] {}), 503);
  // The queued call finds itself abandoned and is not made.
  MainThread::ProcessQueued();
  // A stop ends a wait that would last long: the call is queued, the
  // service stops, and the queued work later finds no page.
  StartService();
  Login();
  MainThread::ProcessQueued();
  EXPECT_EQ(waitFor([&] {
              while (!MainThread::WaitForQueued(1h)) {
              }
              FService->Stop();
            }),
            503);
  MainThread::ProcessQueued();
}

// A stream ends with its session: logged out, or ended by a new password.
TEST_F(WebPageTest, AStreamEndsWithItsSession) {
  const std::vector<std::function<void()>> endings = {
      [this] { Post("/api/logout"); },
      [this] {
        FSettings.WebPageSettings()->SetPasswordHash(HashPassword("first", 1000));
        FSettings.WebPageSettings()->SetPasswordHash(HashPassword("second", 1000));
      },
  };
  for (size_t i = 0; i < endings.size(); ++i) {
    SCOPED_TRACE(i);
    FSettings.WebPageSettings()->SetPasswordHash("");
    StartService();
    Login();
    std::atomic<bool> streaming{false};
    std::atomic<bool> ended{false};
    const std::string ticket = Ticket();
    std::thread browser([&] {
      THttpTestClient client("127.0.0.1", FService->Port());
      client.Send("GET /api/events?ticket=" + ticket + " HTTP/1.1\r\nHost: " + Host() +
                  "\r\nCookie: trellink_session=" + FCookie + "\r\n\r\n");
      client.ReadUntil("\n\n");
      streaming = true;
      while (client.ReadUntil("\n\n")) {
      }
      ended = true;
    });
    ServeUntil([&] { return streaming.load(); });
    ASSERT_EQ(FService->Page()->Streams(), 1u);
    endings[i]();
    FService->Page()->ServeStreams();
    EXPECT_EQ(FService->Page()->Streams(), 0u);
    // (Ends the browser's wait when the stream outlived its session.)
    FService->Page()->CloseStreams();
    ServeUntil([&] { return ended.load(); });
    browser.join();
  }
  FSettings.WebPageSettings()->SetPasswordHash("");
}

// A stream starts with the last lines of traffic up to where its events go
// on: a line comes once, none falls between (a second browser too, while
// the first one's stream runs).
TEST_F(WebPageTest, AStreamsTrafficStartsWithTheLinesBeforeItNoneTwiceNoneLost) {
  TRocTrafficLog traffic;
  FTrafficLog = &traffic;
  StartService();
  Login();
  const auto line = [&traffic](const char* Text) {
    traffic.Add(TRocTrafficSide::tsRocrail, TCutText{Text, 0});
  };
  std::vector<std::unique_ptr<THttpTestClient>> clients;
  const auto open = [&] {
    std::optional<std::string> backlog;
    const std::string ticket = Ticket();
    AsBrowser([&] {
      clients.push_back(std::make_unique<THttpTestClient>("127.0.0.1", FService->Port()));
      clients.back()->Send("GET /api/events?ticket=" + ticket + " HTTP/1.1\r\nHost: " + Host() +
                           "\r\nCookie: trellink_session=" + FCookie + "\r\n\r\n");
      clients.back()->ReadUntil("\n\n");
      backlog = clients.back()->ReadUntil("\n\n");
    });
    return backlog.value_or("");
  };
  const auto next = [&](THttpTestClient& Client) {
    std::optional<std::string> event;
    AsBrowser([&] {
      do
        event = Client.ReadUntil("\n\n");
      while (event && event->find("event: traffic") == std::string::npos);
    });
    return event.value_or("");
  };
  line("one");
  const std::string first = open();
  EXPECT_NE(first.find("\"backlog\":true"), std::string::npos) << first;
  EXPECT_NE(first.find("\"text\":\"one\""), std::string::npos) << first;
  line("two");
  const std::string second = next(*clients[0]);
  EXPECT_NE(second.find("\"text\":\"two\""), std::string::npos) << second;
  EXPECT_EQ(second.find("\"text\":\"one\""), std::string::npos) << second;
  // The next browser, while the streams run.
  const std::string other = open();
  EXPECT_NE(other.find("\"text\":\"one\""), std::string::npos) << other;
  EXPECT_NE(other.find("\"text\":\"two\""), std::string::npos) << other;
  line("three");
  for (const auto& client : clients) {
    const std::string event = next(*client);
    EXPECT_NE(event.find("\"text\":\"three\""), std::string::npos) << event;
    EXPECT_EQ(event.find("\"text\":\"two\""), std::string::npos) << event;
  }
  FService.reset();
}

// A browser that falls behind loses the traffic events it had queued: the
// next traffic event says how many lines it missed.
TEST_F(WebPageTest, TrafficLostWhenAStreamFallsBehindIsCounted) {
  TWebEventStream stream("en");
  EXPECT_TRUE(stream.Push("traffic of 3", 3));
  EXPECT_TRUE(stream.Push("traffic of 2", 2));
  for (size_t i = 2; i < TWebEventStream::MaxQueued; ++i)
    EXPECT_TRUE(stream.Push("rows"));
  EXPECT_FALSE(stream.Push("traffic of 4", 4));
  EXPECT_FALSE(stream.Push("traffic of 1", 1));
  stream.Replace("whole state");
  std::string out;
  ASSERT_TRUE(stream.Next(out, std::chrono::steady_clock::now()));
  EXPECT_EQ(out, "whole state");
  out.clear();
  ASSERT_TRUE(stream.Next(out, std::chrono::steady_clock::now()));
  EXPECT_EQ(out, "event: traffic\ndata: {\"lines\":[],\"dropped\":10}\n\n");
  // Counted once.
  stream.Replace("whole state");
  out.clear();
  ASSERT_TRUE(stream.Next(out, std::chrono::steady_clock::now()));
  EXPECT_EQ(stream.Queued(), 0u);
}

// Two browsers (or a browser and the layout window): the table of one is
// stale by one removal. It removes "the second link" by its index and the
// ids it showed: the link it did not choose stays; a link gone meanwhile is
// refused as such.
TEST_F(WebPageTest, AStaleIndexDoesNotRemoveAnotherLink) {
  FSettings.IdLinks()->SetLinks({{"a", "A"}, {"b", "B"}, {"c", "C"}});
  // Browser 2 removes a.
  ASSERT_TRUE(JsonOf(Post("/api/unlink", R"({"index":0})").Body).value("ok").toBool());
  // Browser 1 still shows a, b, c and removes b (index 1 in its table).
  EXPECT_EQ(Post("/api/unlink", R"({"index":1,"rocrail":"b","simulator":"B"})").Status, 200);
  EXPECT_EQ(FSettings.IdLinks()->Links(), (std::vector<TIdLink>{{"c", "C"}}))
      << "the page removed a link the user did not choose";
  // Browser 1 removes a, which is gone: c stays.
  const THttpAnswer gone = Post("/api/unlink", R"({"index":0,"rocrail":"a","simulator":"A"})");
  EXPECT_EQ(gone.Status, 409);
  EXPECT_EQ(JsonOf(gone.Body).value("message").toString(),
            _("The links have changed meanwhile: look at them again."));
  EXPECT_EQ(FSettings.IdLinks()->Links(), (std::vector<TIdLink>{{"c", "C"}}));
}

// The main thread answers late: the browser is told 503 "Service
// Unavailable", and the change is not made afterwards either.
TEST_F(WebPageTest, AChangeAnswered503IsNotMadeAfterwards) {
  FService.reset();
  TWebService::TOptions options;
  options.SettingsFolder = FDir.path().toStdString();
  options.Port = 0;
  options.MachineName = "trellink-test";
  options.AnswerTimeout = 100ms;
  options.Hooks.Save = [this] {
    FSettings.SaveToFile(FSettingsFile.toStdString());
    ++FSaves;
    return std::string();
  };
  FService = std::make_unique<TWebService>(FSettings, *FControl, std::move(options));
  ASSERT_TRUE(FService->Listening());
  Login();
  std::string text =
      "POST /api/auto-connect HTTP/1.1\r\nHost: " + Host() +
      "\r\nCookie: trellink_session=" + FCookie + "\r\nX-CSRF-Token: " + FCsrf +
      "\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"on\":true}";
  int status = 0;
  // The main thread is busy (a modal box, a long save) while the browser waits.
  std::thread browser([&] {
    THttpTestClient client("127.0.0.1", FService->Port());
    if (client.Send(text))
      if (auto answer = client.Read())
        status = answer->Status;
  });
  browser.join();
  EXPECT_EQ(status, 503);
  MainThread::ProcessQueued();
  EXPECT_FALSE(FSettings.GeneralSettings()->AutoConnect())
      << "told 503, yet auto connect was turned on";
  EXPECT_EQ(FSaves, 0) << "told 503, yet the settings file was saved";
}

// The page's texts are in the browser's language: the program's own lines
// (the journal, the tray), written while a call changes something, stay in
// the program's.
TEST_F(WebPageTest, AGermanBrowserDoesNotTurnTheProgramsLinesGerman) {
  struct TLineCatcher : TObject {
    QString Line;
    void Changed(TObject* /*Sender*/) { Line = _("Trellink (connecting...)"); }
  } catcher;
  QString& lineInCall = catcher.Line;
  FControl->SetOnConnectionStateChanged(TNotifyEvent::Bind<&TLineCatcher::Changed>(&catcher));
  const THttpAnswer answer =
      Fetch(Req("POST", "/api/disconnect", "{}", true, true, "", {"Accept-Language: de"}));
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(lineInCall, _("Trellink (connecting...)"))
      << "a line the program wrote while serving the page: " << lineInCall.toStdString();
  FControl->SetOnConnectionStateChanged({});
}

} // namespace
} // namespace trellink
