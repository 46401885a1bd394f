// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/WebPage.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QObject>

#include "app/LayoutModel.h"
#include "app/LinkTexts.h"
#include "app/SettingsEdit.h"
#include "app/Translation.h"
#include "bridge/RocTrafficLog.h"
#include "foundation/MainThread.h"
#include "settings/AppSettings.h"
#include "web/JsonText.h"

namespace trellink {

namespace {

// So many ids are offered for one link, near matches first, as the layout
// window's menu has them.
constexpr size_t CandidateLimit = 12;

QString Utf8(const std::string& Text) {
  return QString::fromStdString(Text);
}

// A status of 200 stands unless the caller names another; the body is the compact text from
// JsonText.
TWebAnswer JsonAnswer(const QJsonObject& Object, int Status = 200) {
  return {Status, JsonText(Object)};
}

// The body has the same members as the one from Done, so a reader of ok and message can treat both
// alike; what differs is the HTTP status.
TWebAnswer Refused(int Status, const QString& Message) {
  return JsonAnswer(QJsonObject{{"ok", false}, {"message", Message}}, Status);
}

// A failure still goes out with status 200: the request was understood, and ok is false with the
// reason in message.
TWebAnswer Done(bool Ok, const QString& Message) {
  return JsonAnswer(QJsonObject{{"ok", Ok}, {"message", Message}});
}

// A text of the page's as a JSON string.
void AppendText(std::string& Out, const QString& Text) {
  // The bytes need a named variable: the string_view below points into them and must not outlive
  // them.
  const QByteArray utf8 = Text.toUtf8();
  AppendJsonString(Out, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

QJsonArray IdArray(const std::vector<std::string>& Ids) {
  QJsonArray array;
  for (const std::string& id : Ids)
    array.append(Utf8(id));
  return array;
}

// The notation of numbers in the page's language, as the dialog has it in
// that regional setting.
QLocale PageLocale(const std::string& Language) {
  // English in the notation of the United States also serves for a language other than "de".
  return Language == "de" ? QLocale(QLocale::German, QLocale::Germany)
                          : QLocale(QLocale::English, QLocale::UnitedStates);
}

} // namespace

// --- TWebEventStream --------------------------------------------------------

void TWebEventStream::DropQueueLocked() {
  // The caller holds FLock. The line counts of the dropped events are added to FLostTraffic first,
  // so that Replace can report them later.
  for (const auto& entry : FQueue)
    FLostTraffic += entry.second;
  FQueue.clear();
}

// False asks the caller to follow up with Replace, because the event was not queued. TrafficLines
// is the number of traffic lines inside the event, 0 for other events, and is remembered in case
// the event is dropped later.
bool TWebEventStream::Push(std::string Event, size_t TrafficLines) {
  {
    const std::lock_guard lock(FLock);
    // A closed stream answers true, which keeps the caller from building a whole state for nobody.
    if (FClosed)
      return true;
    // Once a state is due, later events are refused until Replace brings it: they would change a
    // picture the browser does not have. Their traffic lines still count as lost.
    if (FNeedsState) {
      FLostTraffic += TrafficLines;
      return false;
    }
    // With queued events of 3, 0 and 5 lines and a refused one of 2, FLostTraffic grows by 8 in
    // DropQueueLocked and by 2 here, so the browser is later told of 10.
    if (FQueue.size() >= MaxQueued) {
      // The browser does not keep up: what it missed comes as one state.
      DropQueueLocked();
      FLostTraffic += TrafficLines;
      FNeedsState = true;
      return false;
    }
    FQueue.emplace_back(std::move(Event), TrafficLines);
  }
  // Notified after the lock is released, so that the woken reader does not have to wait for it
  // again.
  FReady.notify_all();
  return true;
}

// The new state stands for whatever was queued before it, so the queue is emptied first and the
// state becomes its first entry. This also ends the refusals in Push.
void TWebEventStream::Replace(std::string Event) {
  {
    const std::lock_guard lock(FLock);
    if (FClosed)
      return;
    // This has to come before FLostTraffic is looked at, since it may add the lines of events not
    // yet read.
    DropQueueLocked();
    FQueue.emplace_back(std::move(Event), 0);
    // The state holds no traffic: the browser is told how much it lost.
    if (FLostTraffic > 0)
      FQueue.emplace_back("event: traffic\ndata: {\"lines\":[],\"dropped\":" +
                              std::to_string(FLostTraffic) + "}\n\n",
                          0);
    // The loss is now in the queue as an event of its own; without the reset the next Replace
    // would report the same lines again.
    FLostTraffic = 0;
    FNeedsState = false;
  }
  FReady.notify_all();
}

// Stays true from the overflow in Push until Replace, so ServeStreams can catch up on it in a
// later round.
bool TWebEventStream::NeedsState() const {
  const std::lock_guard lock(FLock);
  return FNeedsState;
}

bool TWebEventStream::Closed() const {
  const std::lock_guard lock(FLock);
  return FClosed;
}

size_t TWebEventStream::Queued() const {
  const std::lock_guard lock(FLock);
  return FQueue.size();
}

// There are three outcomes: false when the stream is closed, true with one event appended to Out,
// and true with Out unchanged when the deadline passed without an event. The caller tells the last
// two apart by looking at Out.
bool TWebEventStream::Next(std::string& Out, std::chrono::steady_clock::time_point Deadline) {
  std::unique_lock lock(FLock);
  // The condition is checked before waiting as well, so an event queued earlier is returned at
  // once, and a wakeup without cause does not end the wait.
  FReady.wait_until(lock, Deadline, [this] { return FClosed || !FQueue.empty(); });
  if (FClosed)
    return false;
  if (FQueue.empty())
    return true;
  // One event is taken per call and appended, which leaves intact what the caller already has in
  // Out.
  Out += FQueue.front().first;
  FQueue.pop_front();
  return true;
}

// Ends the stream for good: nothing sets FClosed back. A reader waiting in Next is woken and gets
// false, and later calls of Push and Replace have no effect.
void TWebEventStream::Close() {
  {
    const std::lock_guard lock(FLock);
    FClosed = true;
    FQueue.clear();
  }
  FReady.notify_all();
}

// --- helpers ----------------------------------------------------------------

std::string TWebCall::Parameter(const std::string& Name) const {
  // The first parameter of that name counts. A missing one and an empty one look the same to the
  // caller: both give an empty text.
  for (const auto& [name, value] : Parameters)
    if (name == Name)
      return value;
  return {};
}

// Picks "de" or "en" from the browser's Accept-Language header by the highest weight. For "fr,
// de-AT;q=0.8, en;q=0.5", "fr" is passed over, "de" is taken with 0.8, and "en" with 0.5 does not
// beat it.
std::string PageLanguage(const std::string* AcceptLanguage) {
  if (!AcceptLanguage)
    return "en";
  std::string best = "en";
  // Below every weight that can be accepted, so the first supported language replaces the default
  // "en", however small its weight is.
  double bestWeight = -1;
  size_t start = 0;
  const std::string& text = *AcceptLanguage;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos)
      end = text.size();
    std::string item = text.substr(start, end - start);
    // For the last item this lies past the end of the text, which ends the loop.
    start = end + 1;
    // An item without a q value has the full weight, as HTTP defines it.
    double weight = 1;
    if (const size_t semicolon = item.find(';'); semicolon != std::string::npos) {
      const size_t q = item.find("q=", semicolon);
      // A q value that cannot be read becomes 0 by strtod, and the test for a weight above 0 then
      // leaves the item out, just as it does for "q=0".
      if (q != std::string::npos)
        weight = std::strtod(item.c_str() + q + 2, nullptr);
      // Cut off only after the weight was read from it; what stays is the language tag.
      item.resize(semicolon);
    }
    // An item of blanks alone is emptied here: nothing is found, so the whole text is erased. The
    // next line then gets npos + 1, which is 0, and is harmless on an empty text.
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    // The region does not matter: "de-AT" becomes "de". Without a hyphen the whole item is taken.
    std::string language = item.substr(0, item.find('-'));
    // The parameter is an unsigned char because tolower is undefined for negative values, which
    // bytes outside ASCII would give where char is signed.
    std::transform(language.begin(), language.end(), language.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    // With equal weights the earlier item wins, since a later one has to be greater: "en,de" gives
    // "en".
    if ((language == "de" || language == "en") && weight > bestWeight && weight > 0) {
      best = language;
      bestWeight = weight;
    }
  }
  return best;
}

std::string JsonText(const QJsonObject& Object) {
  return QJsonDocument(Object).toJson(QJsonDocument::Compact).toStdString();
}

std::string EventText(const char* Name, const QJsonObject& Data) {
  // Compact JSON holds no line break: one data line.
  return EventText(Name, JsonText(Data));
}

// Writes one server-sent event: its name, one data line and the empty line that ends it. Json must
// not hold a line break, or the data would be cut there.
std::string EventText(const char* Name, std::string_view Json) {
  std::string text;
  // The fixed parts take 16 characters, which leaves 16 for the name before the text has to grow.
  text.reserve(Json.size() + 32);
  text += "event: ";
  text += Name;
  text += "\ndata: ";
  text += Json;
  text += "\n\n";
  return text;
}

// --- TWebPage ---------------------------------------------------------------

TWebPage::TWebPage(TAppSettings& Settings, TRocControl& Control, THooks Hooks,
                   const TRocTrafficLog* Traffic)
    : FSettings(Settings), FControl(Control), FHooks(std::move(Hooks)),
      FModel(std::make_unique<TLayoutModel>()), FUnknownModel(std::make_unique<TUnknownIdsModel>()),
      FLinkEditor(Settings.IdLinks(),
                  [this](std::string_view Id) { return FModel->RowOf(std::string(Id)) >= 0; }),
      FTraffic(Traffic) {
  // Taken before the first Refresh, so that a state already present when the page is made does not
  // count as a change.
  FLastState = FControl.ConnectionState();
  FSettings.OnChanged().Add(TNotifyEvent::Bind<&TWebPage::SettingsChanged>(this));
  // A changed row is sent by itself; a changed set of rows with the whole
  // state.
  QObject::connect(FModel.get(), &QAbstractItemModel::dataChanged, FModel.get(),
                   [this](const QModelIndex& TopLeft, const QModelIndex& BottomRight) {
                     // The row numbers are gathered until the next round of ServeStreams, so a row
                     // that changes several times in between is sent once.
                     for (int row = TopLeft.row(); row <= BottomRight.row(); ++row)
                       FChangedRows.insert(row);
                     Changed();
                   });
  const auto rowsReset = [this] {
    // Row numbers gathered before may now mean other rows, so ServeStreams sends the whole state
    // instead of single rows.
    FRowsReset = true;
    Changed();
  };
  QObject::connect(FModel.get(), &QAbstractItemModel::modelReset, FModel.get(), rowsReset);
  QObject::connect(FModel.get(), &QAbstractItemModel::layoutChanged, FModel.get(), rowsReset);
  QObject::connect(FModel.get(), &QAbstractItemModel::rowsInserted, FModel.get(), rowsReset);
  QObject::connect(FModel.get(), &QAbstractItemModel::rowsRemoved, FModel.get(), rowsReset);
  // The unknown ids have no list of changed rows: AddHead puts the full list into both the state
  // and the rows event, so a new version is enough.
  const auto unknownChanged = [this] { Changed(); };
  QObject::connect(FUnknownModel.get(), &QAbstractItemModel::modelReset, FUnknownModel.get(),
                   unknownChanged);
  QObject::connect(FUnknownModel.get(), &QAbstractItemModel::rowsInserted, FUnknownModel.get(),
                   unknownChanged);
  QObject::connect(FUnknownModel.get(), &QAbstractItemModel::rowsRemoved, FUnknownModel.get(),
                   unknownChanged);
  QObject::connect(FUnknownModel.get(), &QAbstractItemModel::dataChanged, FUnknownModel.get(),
                   unknownChanged);
  // Created switched off; AddStream switches it on with the first browser that listens.
  FStreamTimer = std::make_unique<TWindowTimer>([this] { ServeStreams(); }, StreamInterval);
  FStreamTimer->SetEnabled(false);
}

TWebPage::~TWebPage() {
  // The timer must still exist here, since CloseStreams switches it off. It goes next, as its
  // callback uses this object, and so must the settings handler, which is bound to it too.
  CloseStreams();
  FStreamTimer.reset();
  FSettings.OnChanged().Remove(TNotifyEvent::Bind<&TWebPage::SettingsChanged>(this));
}

void TWebPage::Changed() {
  // ServeStreams compares this number with FSentVersion, so many changes between two rounds lead
  // to one event.
  ++FVersion;
}

void TWebPage::SettingsChanged(TObject* /*Sender*/) {
  Changed();
}

void TWebPage::ConnectionStateChanged() {
  // Kept before FLastState is overwritten: only the step from one state to the next tells a failed
  // attempt from a lost link.
  const TRocConnectionState previous = FLastState;
  const TRocConnectionState state = FControl.ConnectionState();
  FLastState = state;
  // As the tray keeps it for its hint.
  if (state == TRocConnectionState::csConnected) {
    FProblem = TProblem::None;
  } else if (state == TRocConnectionState::csDisconnected) {
    // Connecting to disconnected is a failed attempt, connected to disconnected a lost link.
    // Disconnected to disconnected leaves the problem as it was, and so does the start of a new
    // attempt.
    if (previous == TRocConnectionState::csConnecting) {
      FProblem = TProblem::Failure;
      FFailure = FControl.LastConnectFailure();
    } else if (previous == TRocConnectionState::csConnected) {
      FProblem = TProblem::Loss;
      FLoss = FControl.LastLinkLoss();
    }
  }
  Changed();
}

// Brings both models up to date with what the control reports. Their signals do the rest: they
// note changed rows and raise the version, so whoever needs current data calls this first, as
// Call, AddStream and ServeStreams do.
void TWebPage::Refresh() {
  const TRocLayoutChanges changes = FControl.LayoutChanges(FControlVersion);
  // The next call asks from this version on and so gets just what came after it.
  FControlVersion = changes.Version;
  FModel->Apply(changes);
  FUnknownModel->Apply(changes);
  // Suggestions are worked out for unknown ids, so without such ids the work is spared. Both
  // models must have the changes by now, as one is matched against the other.
  if (FUnknownModel->rowCount() > 0)
    FUnknownModel->SetSuggestions(TRocSuggestions(FModel->NotConfirmedByVXM()));
  // Catches a change of state that was not announced to the page. ConnectionStateChanged updates
  // FLastState, so the same change is not counted twice.
  if (FControl.ConnectionState() != FLastState)
    ConnectionStateChanged();
}

QString TWebPage::CountLine() const {
  return LayoutCountLine(static_cast<size_t>(FModel->rowCount()), FModel->NotConfirmed(),
                         static_cast<size_t>(FUnknownModel->rowCount()));
}

// Writes one object row at the end of Out. The cell texts are read from the model while the
// caller's translation scope is in force; id and statusCode do not depend on the language, so a
// page can go by them.
void TWebPage::AppendRow(std::string& Out, int Row) const {
  TJsonObjectWriter row(Out);
  const auto text = [&](const char* Name, int Column) {
    AppendText(row.Member(Name), FModel->index(Row, Column).data().toString());
  };
  const TRocObjectStatus status = FModel->StatusAt(Row);
  row.String("id", FModel->ViewAt(Row).Id);
  text("kind", TLayoutModel::lcKind);
  text("idText", TLayoutModel::lcId);
  text("rocrail", TLayoutModel::lcRocrail);
  text("sent", TLayoutModel::lcSentToVXM);
  text("reported", TLayoutModel::lcReportedByVXM);
  text("changed", TLayoutModel::lcChanged);
  text("changedBy", TLayoutModel::lcChangedBy);
  text("status", TLayoutModel::lcStatus);
  row.Number("statusCode", static_cast<int>(status));
  row.Bool("notConfirmedByVXM", status == TRocObjectStatus::osNotConfirmedByVXM);
  row.End();
}

QJsonArray TWebPage::Unknown() const {
  QJsonArray rows;
  for (int row = 0; row < FUnknownModel->rowCount(); ++row) {
    const TRocUnknownId& unknown = FUnknownModel->RowAt(row);
    const auto text = [&](int Column) {
      return FUnknownModel->index(row, Column).data().toString();
    };
    // The count goes out as a number, not as the text of the cell, unlike the event and the time.
    rows.append(QJsonObject{
        {"id", Utf8(unknown.Id)},
        {"event", text(TUnknownIdsModel::ucEvent)},
        {"count", FUnknownModel->index(row, TUnknownIdsModel::ucCount).data().toLongLong()},
        {"last", text(TUnknownIdsModel::ucLastTime)},
        {"suggestion", Utf8(FUnknownModel->SuggestionFor(unknown.Id))},
    });
  }
  return rows;
}

QJsonArray TWebPage::Links() const {
  QJsonArray links;
  // The position in this list goes out as index. Unlink accepts it back, with both ids beside it
  // as a check.
  const std::vector<TRocLinkState> states = FLinkEditor.States();
  // Before Rocrail's plan is known, no link can be judged, as the window
  // says.
  const bool planKnown = FModel->Facts().PlanKnown;
  for (size_t i = 0; i < states.size(); ++i)
    links.append(QJsonObject{
        {"index", static_cast<qint64>(i)},
        {"rocrail", Utf8(states[i].Link.Rocrail)},
        {"simulator", Utf8(states[i].Link.Simulator)},
        {"conflict",
         planKnown ? LinkConflictText(states[i]) : _("not checked yet: no plan from Rocrail")},
    });
  return links;
}

QJsonObject TWebPage::Connection() const {
  const TGeneralSettings& general = *FSettings.GeneralSettings();
  const TRocConnectionState state = FControl.ConnectionState();
  QString name;
  QString line;
  switch (state) {
  case TRocConnectionState::csConnected:
    name = QStringLiteral("connected");
    line = ConnectedText(general);
    // A second line of the same text; the line break is escaped in the JSON and does not disturb
    // the event's single data line.
    if (FControl.RocReadOnly())
      line += QLatin1Char('\n') + RocReadOnlyText(general);
    break;
  case TRocConnectionState::csConnecting:
    name = QStringLiteral("connecting");
    line = ConnectingText(general);
    break;
  case TRocConnectionState::csDisconnected:
    name = QStringLiteral("disconnected");
    line = DisconnectedText(general);
    break;
  }
  QString failure;
  // The last problem is also shown during a new attempt, since FProblem is kept until a connection
  // succeeds or the user disconnects through the page.
  if (state != TRocConnectionState::csConnected) {
    if (FProblem == TProblem::Failure)
      failure = ConnectFailureText(general, FFailure);
    else if (FProblem == TProblem::Loss)
      failure = LinkLossText(general, FLoss);
  }
  return QJsonObject{{"state", name}, {"line", line}, {"failure", failure}};
}

QJsonObject TWebPage::SettingsJson(const std::string& Language) const {
  const TGeneralSettings& general = *FSettings.GeneralSettings();
  // The multiplier in the notation the page's language reads it in.
  QLocale locale = PageLocale(Language);
  // Without this a value of 1234.5 would carry a group mark, "1.234,50" in German, instead of
  // "1234,50".
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  const TWebPageSettings& web = *FSettings.WebPageSettings();
  // Of the password the page learns just whether one is set; the hash itself is not among the
  // members.
  return QJsonObject{
      {"rocHost", Utf8(general.RocHost())},
      {"rocPort", general.RocPort()},
      {"vxmHost", Utf8(general.VXMHost())},
      {"vxmCommandPort", general.VXMCommandPort()},
      {"vxmEventPort", general.VXMEventPort()},
      {"multiplier", locale.toString(static_cast<double>(general.RocSpeedMultiplier()), 'f', 2)},
      {"autoConnect", general.AutoConnect()},
      {"notifications", general.ShowNotifications()},
      {"webListen", Utf8(web.Listen())},
      {"webPort", web.Port()},
      {"hasPassword", !web.PasswordHash().empty()},
  };
}

// Dropped may be null, and the member is then left out. One short line from Rocrail with a Dropped
// of 0 gives {"lines":[{"side":"rocrail","text":"..."}],"dropped":0}.
std::string TWebPage::TrafficText(const std::vector<TRocTrafficLine>& Lines,
                                  const uint64_t* Dropped) {
  std::string out = "{\"lines\":[";
  std::string text;
  for (const TRocTrafficLine& line : Lines) {
    // The address tells the first line from the others, which is why the loop has to go by
    // reference.
    if (&line != Lines.data())
      out += ',';
    TJsonObjectWriter object(out);
    object.String("side", line.Side == TRocTrafficSide::tsRocrail ? "rocrail" : "simulator");
    // The note on the missing bytes is translated, so the text depends on the language in force
    // and cannot be shared between languages.
    if (line.LeftOut > 0) {
      text = line.Text;
      text += '\n';
      text += _("[... %1 bytes left out]").arg(line.LeftOut).toStdString();
      object.String("text", text);
    } else {
      object.String("text", line.Text);
    }
    object.End();
  }
  out += ']';
  if (Dropped)
    out += ",\"dropped\":" + std::to_string(*Dropped);
  out += '}';
  return out;
}

// The members that the state and the rows event have in common. They are sent in full in both, so
// a browser can replace its own without merging.
void TWebPage::AddHead(QJsonObject& Event) const {
  Event["version"] = static_cast<qint64>(FVersion);
  Event["connection"] = Connection();
  Event["countLine"] = CountLine();
  Event["unknown"] = Unknown();
  Event["links"] = Links();
}

namespace {

// An object's compact JSON text with more members appended by the caller:
// "{...," (or "{" when it has none), and the caller closes it.
std::string OpenJsonObject(const QJsonObject& Object) {
  std::string text = JsonText(Object);
  // Takes off the closing brace: {"a":1} becomes {"a":1, and an empty object becomes a lone
  // opening brace.
  text.pop_back();
  if (!Object.isEmpty())
    text += ',';
  return text;
}

} // namespace

std::string TWebPage::StateText(const std::string& Language) {
  // Must stand before the first text is built: the connection, the links and the rows are all
  // worded below it.
  const TTranslationScope scope(Language);
  QJsonObject state;
  AddHead(state);
  state["autoConnect"] = FSettings.GeneralSettings()->AutoConnect();
  // An empty text means that saving is possible; a hook that is not set counts the same.
  const std::string saveProblem = FHooks.SaveProblem ? FHooks.SaveProblem() : std::string();
  state["canSave"] = saveProblem.empty();
  state["saveProblem"] = Utf8(saveProblem);
  state["settings"] = SettingsJson(Language);
  state["webProblem"] = FHooks.WebProblem ? FHooks.WebProblem() : QString();
  // The rows, most of it, written directly.
  std::string text = OpenJsonObject(state);
  const int rows = FModel->rowCount();
  // A rough size per row, to spare repeated copying while the text grows. A longer row is still
  // written in full.
  text.reserve(text.size() + static_cast<size_t>(rows) * 256);
  text += "\"rows\":[";
  for (int row = 0; row < rows; ++row) {
    if (row > 0)
      text += ',';
    AppendRow(text, row);
  }
  // Closes the list of rows and the object that OpenJsonObject left open.
  text += "]}";
  return text;
}

// Reads the text from StateText back into an object, so the two cannot differ in content.
QJsonObject TWebPage::State(const std::string& Language) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(StateText(Language))).object();
}

void TWebPage::AddStream(std::shared_ptr<TWebEventStream> Stream) {
  Refresh();
  // Done before the pointer is moved into the list; after that the stream is reached through
  // FStreams.back().
  Stream->Replace(EventText("state", StateText(Stream->Language())));
  FStreams.push_back(std::move(Stream));
  // With the timer already running the pending changes are left alone, because the older streams
  // still need them. The new stream then gets them a second time, which does no harm, as rows and
  // states are sent whole.
  if (!FStreamTimer->Enabled()) {
    // The traffic before this the browser reads at /api/traffic.
    FTrafficSeq = FTraffic ? FTraffic->LastSeq() : 0;
    // What the new stream got is what the others are sent from now on.
    FSentVersion = FVersion;
    FChangedRows.clear();
    FRowsReset = false;
    // The notes of changed rows were just cleared, so another stream in the list would miss them
    // unless it gets the state as well.
    for (const auto& stream : FStreams)
      if (stream != FStreams.back())
        stream->Replace(EventText("state", StateText(stream->Language())));
    FStreamTimer->SetEnabled(true);
  }
  // The last lines of traffic up to where the streams go on from: none
  // falls between these and the stream's next ones, none comes twice.
  if (FTraffic) {
    // The start is held at 0 because the numbers are unsigned: with a backlog of 200 and
    // FTrafficSeq at 50, the subtraction would wrap round to a huge number.
    uint64_t dropped = 0;
    std::vector<TRocTrafficLine> lines = FTraffic->Since(
        FTrafficSeq > TrafficBacklog ? FTrafficSeq - TrafficBacklog : 0, TrafficBacklog, dropped);
    // Lines logged after FTrafficSeq are left to ServeStreams, which goes on from that number;
    // kept here, they would reach this browser twice.
    lines.erase(
        std::remove_if(lines.begin(), lines.end(),
                       [this](const TRocTrafficLine& Line) { return Line.Seq > FTrafficSeq; }),
        lines.end());
    const TTranslationScope scope(FStreams.back()->Language());
    std::string text = TrafficText(lines, nullptr);
    // The closing brace becomes a comma to make room for one more member: {"lines":[]} ends up as
    // {"lines":[],"backlog":true}.
    text.back() = ',';
    text += "\"backlog\":true}";
    // The result needs no look: if the event were refused, NeedsState would be true and the next
    // round of ServeStreams would send a state.
    FStreams.back()->Push(EventText("traffic", text), lines.size());
  }
}

bool TWebPage::StreamTimerRunning() const {
  return FStreamTimer->Enabled();
}

void TWebPage::CloseStreams() {
  // Closing comes before the list is cleared, so that a reader waiting in Next is woken and does
  // not stay there until its deadline.
  for (const auto& stream : FStreams)
    stream->Close();
  FStreams.clear();
  if (FStreamTimer)
    FStreamTimer->SetEnabled(false);
}

// One round of the timer: ended streams go first, then the models are refreshed, then changes go
// out, then new traffic. Texts are built once per language and pushed to each stream that uses it.
void TWebPage::ServeStreams() {
  // A stream ends with its session (logged out, ended by a new password,
  // expired).
  if (FHooks.SessionOpen)
    for (const auto& stream : FStreams)
      if (!FHooks.SessionOpen(stream->Session()))
        stream->Close();
  // This also removes streams that were closed elsewhere since the last round.
  FStreams.erase(std::remove_if(FStreams.begin(), FStreams.end(),
                                [](const auto& Stream) { return Stream->Closed(); }),
                 FStreams.end());
  if (FStreams.empty()) {
    // Nobody watches: the page costs nothing until the next browser comes.
    FStreamTimer->SetEnabled(false);
    return;
  }
  Refresh();
  const bool changed = FVersion != FSentVersion;
  // Each event once per language in use.
  std::map<std::string, std::string> events;
  // An empty text means not built yet, as a finished event is never empty. References into a
  // std::map stay valid when other keys are added, so a rows text held below survives a call of
  // this function.
  const auto whole = [&](const std::string& Language) -> const std::string& {
    std::string& text = events["state:" + Language];
    if (text.empty())
      text = EventText("state", StateText(Language));
    return text;
  };
  for (const auto& stream : FStreams) {
    // The state already holds the changes of this round, so such a stream needs no rows event.
    if (stream->NeedsState()) {
      stream->Replace(whole(stream->Language()));
      continue;
    }
    if (!changed)
      continue;
    if (FRowsReset) {
      // Push is tried before Replace because it keeps what is still queued; Replace would drop
      // waiting traffic and report it as lost.
      if (!stream->Push(whole(stream->Language())))
        stream->Replace(whole(stream->Language()));
      continue;
    }
    std::string& text = events["rows:" + stream->Language()];
    if (text.empty()) {
      const TTranslationScope scope(stream->Language());
      QJsonObject head;
      AddHead(head);
      std::string json = OpenJsonObject(head);
      // The list of removed rows is written empty: removed rows set FRowsReset, and that case was
      // handled above with a whole state.
      json += "\"removed\":[],\"rows\":[";
      // A flag, not the row number, decides on the comma, since the changed rows need not start at
      // 0 and one may be skipped.
      bool first = true;
      for (const int row : FChangedRows) {
        // The number was noted when the row changed; one past the present end has no row to read.
        if (row >= FModel->rowCount())
          continue;
        if (!first)
          json += ',';
        first = false;
        AppendRow(json, row);
      }
      json += "]}";
      text = EventText("rows", json);
    }
    if (!stream->Push(text))
      stream->Replace(whole(stream->Language()));
  }
  // Set after the loop, when all streams have had the changes. Earlier, the later streams in the
  // list would find no rows left to send.
  FSentVersion = FVersion;
  FChangedRows.clear();
  FRowsReset = false;
  if (FTraffic && FTraffic->LastSeq() != FTrafficSeq) {
    uint64_t dropped = 0;
    const std::vector<TRocTrafficLine> lines =
        FTraffic->Since(FTrafficSeq, TrafficBacklog, dropped);
    // Goes on from the last line really received, not from LastSeq, as more may have been logged
    // in the meantime. Without lines the place stays the same.
    if (!lines.empty())
      FTrafficSeq = lines.back().Seq;
    // The lines in each language in use (a line cut short says so).
    std::map<std::string, std::string> traffic;
    for (const auto& stream : FStreams) {
      std::string& text = traffic[stream->Language()];
      if (text.empty()) {
        const TTranslationScope scope(stream->Language());
        text = EventText("traffic", TrafficText(lines, &dropped));
      }
      // The number of lines goes along, so that a refused or later dropped event is counted and
      // Replace can tell the browser of the loss.
      if (!stream->Push(text, lines.size()))
        stream->Replace(whole(stream->Language()));
    }
  }
}

// An id that is not among the unknown ones gets no candidates. The event it was reported with is
// handed on, so the editor can take it into account.
std::vector<std::string> TWebPage::RocCandidates(const std::string& VXMId) const {
  const int row = FUnknownModel->RowOf(VXMId);
  if (row < 0)
    return {};
  return FLinkEditor.RocCandidates(VXMId, FUnknownModel->RowAt(row).Event, FModel->LinkCandidates(),
                                   CandidateLimit);
}

// The same question from the other side: the object's kind is compared with what the simulator
// reported.
std::vector<std::string> TWebPage::VXMCandidates(const std::string& RocId) const {
  const int row = FModel->RowOf(RocId);
  if (row < 0)
    return {};
  return FLinkEditor.VXMCandidates(RocId, FModel->ViewAt(row).Record.Kind, FUnknownModel->Reports(),
                                   CandidateLimit);
}

// An empty text means no problem, also when no hook is set. Callers use isEmpty as their sign of
// success.
QString TWebPage::Save() {
  if (!FHooks.Save)
    return {};
  return Utf8(FHooks.Save());
}

// Answers one request. GET reads and is worded in the caller's language throughout; another method
// goes to Act, where the language is set piece by piece around the texts of the answer.
TWebAnswer TWebPage::Call(const TWebCall& Call) {
  Refresh();
  const std::string& path = Call.Path;
  // Kept in a member because Link, LinkAll and Unlink are handed the body alone.
  FCallLanguage = Call.Language;
  if (Call.Method == "GET") {
    // Reading changes nothing: all of it is the answer's.
    const TTranslationScope scope = AnswerTexts();
    if (path == "/api/state")
      return {200, StateText(Call.Language)};
    if (path == "/api/traffic") {
      // The same hold at 0 as in AddStream, against wrapping round with fewer lines than the
      // backlog.
      const uint64_t last = FTraffic ? FTraffic->LastSeq() : 0;
      const uint64_t after = last > TrafficBacklog ? last - TrafficBacklog : 0;
      uint64_t dropped = 0;
      return {200, TrafficText(FTraffic ? FTraffic->Since(after, TrafficBacklog, dropped)
                                        : std::vector<TRocTrafficLine>(),
                               nullptr)};
    }
    if (path == "/api/candidates") {
      // If both parameters are given, vxm decides and roc is ignored.
      const std::string vxm = Call.Parameter("vxm");
      const std::string roc = Call.Parameter("roc");
      return JsonAnswer(QJsonObject{
          {"candidates", IdArray(!vxm.empty() ? RocCandidates(vxm) : VXMCandidates(roc))}});
    }
    if (path == "/api/case-links") {
      // Merely lists what could be linked. LinkAll works the list out again when it is called, as
      // it may have changed by then.
      QJsonArray links;
      for (const TIdLink& link :
           FLinkEditor.CaseLinks(FUnknownModel->Reports(), FModel->LinkCandidates()))
        links.append(
            QJsonObject{{"rocrail", Utf8(link.Rocrail)}, {"simulator", Utf8(link.Simulator)}});
      return JsonAnswer(QJsonObject{{"links", links}});
    }
    return Refused(404, _("There is no such page."));
  }
  // The page saves what it changes itself: the program around it leaves
  // saving (and the boxes of a failed save) to it meanwhile.
  FInCall = true;
  TWebAnswer answer;
  // An exception becomes an ordinary answer with ok false. It is caught here so that FInCall is
  // set back below in that case too.
  try {
    answer = Act(Call);
  } catch (const std::exception& error) {
    answer = Done(false, Utf8(error.what()));
  }
  FInCall = false;
  return answer;
}

TWebAnswer TWebPage::Act(const TWebCall& Call) {
  // An empty body counts as an empty object, so calls such as /api/connect need not send one;
  // error then keeps its initial value of no error.
  QJsonParseError error{};
  const QJsonDocument document =
      Call.Body.empty() ? QJsonDocument(QJsonObject())
                        : QJsonDocument::fromJson(QByteArray::fromStdString(Call.Body), &error);
  // Valid JSON is not enough: a list such as [1] is refused as well, since the members are looked
  // up by name.
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    const TTranslationScope scope = AnswerTexts();
    return Refused(400, _("The request is not understood."));
  }
  const QJsonObject body = document.object();
  const std::string& path = Call.Path;
  TGeneralSettings& general = *FSettings.GeneralSettings();
  if (path == "/api/link")
    return Link(body);
  if (path == "/api/link-all")
    return LinkAll(body);
  if (path == "/api/unlink")
    return Unlink(body);
  if (path == "/api/settings")
    return ChangeSettings(body, Call.PasswordHash, Call.Language);
  if (path == "/api/connect") {
    // As the tray menu does, without waiting: the state follows.
    if (FControl.ConnectionState() == TRocConnectionState::csDisconnected)
      FControl.Connect(false);
    // Says that the request was taken, not that the connection stands. A call while connected or
    // connecting gets the same answer and starts nothing.
    return Done(true, QString());
  }
  if (path == "/api/disconnect") {
    if (FControl.ConnectionState() != TRocConnectionState::csDisconnected) {
      // Off first, or the periodic check would connect again right away.
      general.SetAutoConnect(false);
      // The problem is cleared after this call, not before: a change of state noted during it
      // would set a failure or a loss again.
      FControl.Disconnect();
      // The user's choice: the attempt it ended is no problem to show.
      FProblem = TProblem::None;
      Changed();
    }
    // Here ok speaks of the disconnecting; a problem with saving comes in the message.
    return Done(true, Save());
  }
  if (path == "/api/synchronize") {
    // As the tray menu offers it: only while connected.
    if (FControl.ConnectionState() != TRocConnectionState::csConnected) {
      const TTranslationScope scope = AnswerTexts();
      return Done(false, DisconnectedText(general));
    }
    try {
      FControl.Resync();
    } catch (const std::system_error& failure) {
      return Done(false, Utf8(failure.what()));
    }
    return Done(true, QString());
  }
  if (path == "/api/auto-connect") {
    // A member that is missing or not a boolean reads as false and switches the automatic
    // connection off.
    general.SetAutoConnect(body.value("on").toBool());
    const QString problem = Save();
    return Done(problem.isEmpty(), problem);
  }
  const TTranslationScope scope = AnswerTexts();
  return Refused(404, _("There is no such page."));
}

TWebAnswer TWebPage::Link(const QJsonObject& Body) {
  const std::string roc = Body.value("rocrail").toString().toStdString();
  const std::string vxm = Body.value("simulator").toString().toStdString();
  // Called outside a translation scope, so that what the program writes about the change stays in
  // its own language.
  const TRocLinkCheck linked = FLinkEditor.Link(roc, vxm);
  {
    // The block ends this scope before Save for the same reason; a second scope words the success.
    const TTranslationScope scope = AnswerTexts();
    if (const QString why = LinkProblemText(linked, roc, vxm); !why.isEmpty())
      return Done(false, why);
  }
  const QString problem = Save();
  if (!problem.isEmpty())
    return Done(false, problem);
  const TTranslationScope scope = AnswerTexts();
  return Done(true, _("Rocrail's %1 with the simulator's %2").arg(Utf8(roc), Utf8(vxm)));
}

TWebAnswer TWebPage::LinkAll(const QJsonObject& Body) {
  // Worked out afresh from the present models, so that a browser's outdated list cannot bring in a
  // link that no longer fits.
  const std::vector<TIdLink> allowed =
      FLinkEditor.CaseLinks(FUnknownModel->Reports(), FModel->LinkCandidates());
  // The links listed to the user and still allowed; all of them when the
  // call names none.
  std::vector<TIdLink> links;
  // The presence of the member decides, not its content: an empty list links nothing, while a call
  // without the member links all that are allowed.
  if (Body.contains("links")) {
    for (const QJsonValue& value : Body.value("links").toArray()) {
      const TIdLink link{value.toObject().value("rocrail").toString().toStdString(),
                         value.toObject().value("simulator").toString().toStdString()};
      if (std::find(allowed.begin(), allowed.end(), link) != allowed.end())
        links.push_back(link);
    }
  } else {
    links = allowed;
  }
  // Nothing to link is no error: ok is true with a count of 0, and nothing is saved.
  if (links.empty()) {
    const TTranslationScope scope = AnswerTexts();
    return JsonAnswer(QJsonObject{
        {"ok", true},
        {"linked", 0},
        {"message",
         _("No unknown id differs from a Rocrail object only in letter case or spaces.")}});
  }
  const size_t linked = FLinkEditor.LinkAll(links);
  const QString problem = Save();
  const TTranslationScope scope = AnswerTexts();
  return JsonAnswer(
      QJsonObject{{"ok", problem.isEmpty()},
                  {"linked", static_cast<qint64>(linked)},
                  {"message", problem.isEmpty() ? _("%1 ids linked.").arg(linked) : problem}});
}

TWebAnswer TWebPage::Unlink(const QJsonObject& Body) {
  const std::vector<TIdLink>& links = FSettings.IdLinks()->Links();
  if (Body.contains("index")) {
    // A value that is no whole number becomes -1, and a negative index is turned into
    // links.size(), which the range checks below recognise as no link.
    const int index = Body.value("index").toInt(-1);
    size_t at = index < 0 ? links.size() : static_cast<size_t>(index);
    // The link the browser showed there, by its ids: another browser (or
    // the layout window) may have changed the links since.
    if (Body.contains("rocrail") || Body.contains("simulator")) {
      const TIdLink shown{Body.value("rocrail").toString().toStdString(),
                          Body.value("simulator").toString().toStdString()};
      // The index is tried first and the search is the fallback. If the browser showed a link at 2
      // and the one at 0 has since been removed, links[2] no longer matches, and the search finds
      // the link at 1.
      if (at >= links.size() || !(links[at] == shown))
        at = static_cast<size_t>(std::find(links.begin(), links.end(), shown) - links.begin());
      if (at >= links.size()) {
        const TTranslationScope scope = AnswerTexts();
        return Refused(409, _("The links have changed meanwhile: look at them again."));
      }
    }
    // Reached with a bad index when the call named no ids to compare with.
    if (at >= links.size()) {
      const TTranslationScope scope = AnswerTexts();
      return Refused(400, _("There is no such link."));
    }
    FLinkEditor.RemoveAt(at);
  } else {
    // Without an index the call means every link of this Rocrail object, not a single one.
    const std::string roc = Body.value("rocrail").toString().toStdString();
    if (!FLinkEditor.HasLinks(roc)) {
      const TTranslationScope scope = AnswerTexts();
      return Refused(400, _("There is no such link."));
    }
    FLinkEditor.RemoveLinksOf(roc);
  }
  const QString problem = Save();
  return Done(problem.isEmpty(), problem);
}

namespace {

// A decimal number as the user typed it: in the language's notation, as
// the dialog reads it; else with the other decimal mark when that cannot be
// a digit group ("2.5" in German, "2,5" in English, but not "1.500"), given
// back in the language's notation. Anything else stays as it is, for the
// dialog's check to word.
QString PageDecimal(const QString& Typed, const QLocale& Locale) {
  // What the language's own notation can read is taken as typed; the other decimal mark is
  // considered after that fails.
  try {
    StrToFloat(Typed, Locale);
    return Typed;
  } catch (const EConvertError&) {
  }
  const QString text = Typed.trimmed();
  const QChar decimal = Locale.decimalPoint().at(0);
  const QChar other = decimal == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
  const qsizetype at = text.indexOf(other);
  // Two of the other mark, or both kinds in one text as in "1.234,5", leave it open what was
  // meant, so nothing is changed.
  if (at < 0 || text.indexOf(other, at + 1) >= 0 || text.contains(decimal))
    return Typed;
  const QString after = text.mid(at + 1);
  // Three digits after the mark could be a group: "1.500" in German stays as typed, while "2.5"
  // has one digit there and goes on to become "2,5".
  const bool group = after.size() == 3 && std::all_of(after.begin(), after.end(), [](QChar C) {
                       return C >= QLatin1Char('0') && C <= QLatin1Char('9');
                     });
  if (group)
    return Typed;
  QString read = text;
  read[at] = decimal;
  // Tried once more, so that a replaced text is given back only if it is a number; "a.b" returns
  // as it was typed.
  try {
    StrToFloat(read, Locale);
    return read;
  } catch (const EConvertError&) {
    return Typed;
  }
}

} // namespace

TWebAnswer TWebPage::ChangeSettings(const QJsonObject& Body, const std::string& PasswordHash,
                                    const std::string& Language) {
  // A file that could not be set aside is not saved over: nothing changes.
  {
    const TTranslationScope scope = AnswerTexts();
    if (const std::string problem = FHooks.SaveProblem ? FHooks.SaveProblem() : std::string();
        !problem.empty())
      return JsonAnswer(QJsonObject{{"ok", false}, {"message", Utf8(problem)}, {"field", ""}});
  }
  TSettingsInput input;
  // Numbers as the page sends them, or as text typed.
  const auto text = [&Body](const char* Name) -> std::optional<QString> {
    const QJsonValue value = Body.value(QLatin1String(Name));
    // A missing member or one of another type gives nullopt, which differs from an empty text that
    // the user sent on purpose.
    if (value.isString())
      return value.toString();
    // 17 digits keep a double exact. A whole port number comes out plain, and a fraction stays
    // visible for the check to judge.
    if (value.isDouble())
      return QString::number(value.toDouble(), 'g', 17);
    return std::nullopt;
  };
  const auto flag = [&Body](const char* Name) -> std::optional<bool> {
    const QJsonValue value = Body.value(QLatin1String(Name));
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
  };
  input.RocHost = text("rocHost");
  // The locale has to be set before the multiplier, whose text is written and read with it below.
  input.RocPort = text("rocPort");
  // The multiplier as the dialog reads it in the page's language.
  input.Locale = PageLocale(Language);
  input.Locale.setNumberOptions(QLocale::OmitGroupSeparator);
  // A number is put into the language's notation, since the check reads text: 2.5 becomes "2,5" in
  // German. Typed text goes through PageDecimal instead.
  if (const QJsonValue multiplier = Body.value("multiplier"); multiplier.isDouble())
    input.RocSpeedMultiplier = input.Locale.toString(multiplier.toDouble(), 'g', 17);
  else if (multiplier.isString())
    input.RocSpeedMultiplier = PageDecimal(multiplier.toString(), input.Locale);
  input.VXMHost = text("vxmHost");
  input.VXMCommandPort = text("vxmCommandPort");
  input.VXMEventPort = text("vxmEventPort");
  input.AutoConnect = flag("autoConnect");
  input.ShowNotifications = flag("notifications");
  input.WebListen = text("webListen");
  input.WebPort = text("webPort");
  input.NewPassword = Body.value("password").toString();
  // The hash arrives with the call, next to the password as typed; it is not computed here.
  input.NewPasswordHash = PasswordHash;
  input.ClearPassword = Body.value("clearPassword").toBool();
  // The dialog's checks in the browser's language; the change itself, with
  // whatever the program writes of it, in the program's.
  {
    const TTranslationScope scope = AnswerTexts();
    // The answer names the field at fault, so the page can point to it; the settings have not been
    // touched at this point.
    const TSettingsEditResult checked = CheckSettingsInput(FSettings, input);
    if (!checked.Ok)
      return JsonAnswer(QJsonObject{{"ok", false},
                                    {"message", Utf8(checked.Message)},
                                    {"field", QLatin1String(SettingsFieldName(checked.Field))}});
  }
  // Applying gives a result of its own, which is looked at as well, so nothing is saved after a
  // failure at this step.
  const TSettingsEditResult result = ApplySettingsInput(FSettings, input);
  if (!result.Ok)
    return JsonAnswer(QJsonObject{{"ok", false},
                                  {"message", Utf8(result.Message)},
                                  {"field", QLatin1String(SettingsFieldName(result.Field))}});
  const QString problem = Save();
  const TTranslationScope scope = AnswerTexts();
  return JsonAnswer(QJsonObject{{"ok", problem.isEmpty()},
                                {"message", problem.isEmpty() ? _("Saved.") : problem},
                                {"field", ""}});
}

} // namespace trellink
