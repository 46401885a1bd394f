// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the web page shows and does, as JSON: the layout window's tables over
// the same read-only view of the controller (its own TLayoutModel and
// TUnknownIdsModel, every cell text from their data()), the links with their
// conflicts and the link operations through TRocLinkEditor as the window
// has them, the connection state in the words of the headless lines, the
// tray menu's actions, and the settings. Texts in the language each browser
// asks for.
//
// Live: event streams for the browsers that have the page open, fed by a
// timer that runs only while one is open and sends only what changed. Each
// stream holds a few events at most: one whose browser falls behind gets
// one whole state in place of what it missed.
//
// Main thread only, except TWebEventStream, whose Next and Close the
// server's connection threads call.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include "app/Translation.h"
#include "bridge/RocControl.h"
#include "bridge/RocLinkEditor.h"
#include "foundation/Common.Classes.h"
#include "web/HttpServer.h"

namespace trellink {

class TAppSettings;
class TLayoutModel;
class TRocTrafficLog;
struct TRocTrafficLine;
class TUnknownIdsModel;
class TWindowTimer;

// One browser's event stream: a short queue of whole events that the main
// thread fills and the connection's thread empties.
class TWebEventStream : public THttpEventStream {
 public:
  // Events held at most; one more replaces them all by the next whole state.
  static constexpr size_t MaxQueued = 8;

  // Session: the id of the session the stream was opened in; the stream
  // ends with it.
  explicit TWebEventStream(std::string Language, std::string Session = {})
      : FLanguage(std::move(Language)), FSession(std::move(Session)) {}

  const std::string& Language() const { return FLanguage; }
  const std::string& Session() const { return FSession; }
  // Queues one event (main thread), holding TrafficLines lines of traffic.
  // False when the queue was full: it is emptied, and the stream waits for a
  // whole state (NeedsState). The traffic lines lost so are counted.
  bool Push(std::string Event, size_t TrafficLines = 0);
  // Replaces whatever waits by one event (a whole state), followed by a
  // traffic event that says how many lines of traffic were lost, if any.
  void Replace(std::string Event);
  bool NeedsState() const;
  bool Closed() const;
  size_t Queued() const;

  bool Next(std::string& Out, std::chrono::steady_clock::time_point Deadline) override;
  void Close() override;

 private:
  // Under FLock: the traffic lines of the queued events lost from the queue.
  void DropQueueLocked();

  const std::string FLanguage;
  const std::string FSession;
  mutable std::mutex FLock;
  std::condition_variable FReady;
  // Each event with the lines of traffic it holds.
  std::deque<std::pair<std::string, size_t>> FQueue;
  // Lines of traffic lost since the last traffic event the stream holds.
  size_t FLostTraffic = 0;
  bool FNeedsState = false;
  bool FClosed = false;
};

// A call of the page's API as the main thread gets it: copied from the
// request, so that nothing refers to the connection's objects.
struct TWebCall {
  std::string Method;
  std::string Path;
  std::string Body;
  std::string Language;
  // The query parameters the page reads, percent-decoded.
  std::vector<std::pair<std::string, std::string>> Parameters;
  // The hash of a new password the call carries, made on the connection's
  // thread.
  std::string PasswordHash;
  // A parameter's value; empty when absent.
  std::string Parameter(const std::string& Name) const;
};

struct TWebAnswer {
  int Status = 200;
  std::string Body;
};

// "de" or "en" from an Accept-Language header: of the two, the one with the
// higher weight, the earlier on a tie; "en" when it names neither.
std::string PageLanguage(const std::string* AcceptLanguage);

// An event in the event-stream format: "event: <name>\ndata: <json>\n\n".
std::string EventText(const char* Name, const QJsonObject& Data);
// The same with JSON text on one line.
std::string EventText(const char* Name, std::string_view Json);
std::string JsonText(const QJsonObject& Object);

class TWebPage {
 public:
  // What the program around the page decides.
  struct THooks {
    // Saves the settings file now, after a change; what went wrong in words,
    // empty when it was saved (or when the program saves every change
    // itself).
    std::function<std::string()> Save;
    // Why the settings cannot be saved this run; empty when they can.
    std::function<std::string()> SaveProblem;
    // Why the web page does not listen where the settings say; empty when it
    // does.
    std::function<QString()> WebProblem;
    // Whether the session of this id is still open; no hook: every one is.
    std::function<bool(const std::string& Session)> SessionOpen;
  };

  // How often the streams are served while one is open.
  static constexpr uint32_t StreamInterval = 250;

  // Lines of traffic a browser gets at first, and in one event at most.
  static constexpr size_t TrafficBacklog = 500;

  // None is owned; all outlive the page. Traffic may be null (none shown).
  TWebPage(TAppSettings& Settings, TRocControl& Control, THooks Hooks,
           const TRocTrafficLog* Traffic = nullptr);
  ~TWebPage();
  TWebPage(const TWebPage&) = delete;
  TWebPage& operator=(const TWebPage&) = delete;

  // The program around the page tells it each change of the connection
  // state (the controller has one listener: the program's).
  void ConnectionStateChanged();
  // The web service's problem changed.
  void WebChanged() { Changed(); }

  // Takes what changed in the controller's view now.
  void Refresh();
  // Answers a call of the API (not the stream).
  TWebAnswer Call(const TWebCall& Call);
  // The whole state in a language, as GET /api/state gives it.
  QJsonObject State(const std::string& Language);
  // Starts serving a stream: its first event is the whole state.
  void AddStream(std::shared_ptr<TWebEventStream> Stream);
  // Serves the open streams with what changed (the timer does so); drops
  // the closed ones.
  void ServeStreams();
  size_t Streams() const { return FStreams.size(); }
  bool StreamTimerRunning() const;
  // Ends every stream.
  void CloseStreams();

  // The page's version: grows with every change a browser would see.
  uint64_t Version() const { return FVersion; }
  TLayoutModel* Model() const { return FModel.get(); }
  TUnknownIdsModel* UnknownModel() const { return FUnknownModel.get(); }
  const TRocLinkEditor& LinkEditor() const { return FLinkEditor; }
  // True while a changing call of a browser runs: the page saves what it
  // changed itself and tells the browser the outcome.
  bool InCall() const { return FInCall; }

 private:
  TWebAnswer Act(const TWebCall& Call);
  // The texts of the answer in the browser's language (the program's own
  // lines, written while the call changes something, stay in the
  // program's).
  TTranslationScope AnswerTexts() const { return TTranslationScope(FCallLanguage); }
  TWebAnswer Link(const QJsonObject& Body);
  TWebAnswer LinkAll(const QJsonObject& Body);
  TWebAnswer Unlink(const QJsonObject& Body);
  TWebAnswer ChangeSettings(const QJsonObject& Body, const std::string& PasswordHash,
                            const std::string& Language);
  // Saves after a change; the problem in words.
  QString Save();

  // A row of the layout table as JSON, appended to Out.
  void AppendRow(std::string& Out, int Row) const;
  // The whole state's JSON text.
  std::string StateText(const std::string& Language);
  QJsonArray Unknown() const;
  QJsonArray Links() const;
  QJsonObject Connection() const;
  QJsonObject SettingsJson(const std::string& Language) const;
  // {"lines":[...]} and, with Dropped, "dropped":N.
  static std::string TrafficText(const std::vector<TRocTrafficLine>& Lines,
                                 const uint64_t* Dropped);
  QString CountLine() const;
  // Everything a rows event carries besides the rows.
  void AddHead(QJsonObject& Event) const;
  std::vector<std::string> VXMCandidates(const std::string& RocId) const;
  std::vector<std::string> RocCandidates(const std::string& VXMId) const;
  void SettingsChanged(TObject* Sender);
  void Changed();

  TAppSettings& FSettings;
  TRocControl& FControl;
  THooks FHooks;
  std::unique_ptr<TLayoutModel> FModel;
  std::unique_ptr<TUnknownIdsModel> FUnknownModel;
  TRocLinkEditor FLinkEditor;
  uint64_t FControlVersion = 0;
  uint64_t FVersion = 1;
  // What the streams were sent last: the version, and the rows changed
  // since (all of them after a change of the rows' set).
  uint64_t FSentVersion = 0;
  std::set<int> FChangedRows;
  bool FRowsReset = true;
  // What went wrong while not connected, kept as the facts so that each
  // language words it in its own way.
  enum class TProblem { None, Failure, Loss };
  TProblem FProblem = TProblem::None;
  TRocControl::TConnectFailure FFailure;
  TRocControl::TLinkLoss FLoss;
  TRocConnectionState FLastState = TRocConnectionState::csDisconnected;
  const TRocTrafficLog* FTraffic;
  // The last line of traffic the streams were sent.
  uint64_t FTrafficSeq = 0;
  bool FInCall = false;
  std::string FCallLanguage;
  std::vector<std::shared_ptr<TWebEventStream>> FStreams;
  std::unique_ptr<TWindowTimer> FStreamTimer;
};

} // namespace trellink
