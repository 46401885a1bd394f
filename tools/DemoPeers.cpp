// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tools/DemoPeers.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/Utils.Platform.h"
#include "foundation/Utils.XML.h"
#include "settings/AppSettings.h"

namespace trellink {

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the simulator takes to report a switch or signal it was told to
// set, and how often the scene thread looks for work.
constexpr auto ReportDelay = 300ms;
// Upper limit of one wait in Run, so a due simulator event or a scene step can go out about this
// much late: a report due after 300 ms may leave at 350 ms.
constexpr auto PollSlice = 50ms;

// Must match the cases of PlayStep: 0 to 16 by number, and 17 as its default.
constexpr size_t SceneSteps = 18;

// Strips the tail only. The result points into the caller's text, so it must not outlive that
// text; an empty or all-blank text gives an empty view.
std::string_view Trimmed(std::string_view Text) {
  while (!Text.empty() &&
         (Text.back() == '\0' || Text.back() == '\n' || Text.back() == '\r' || Text.back() == ' '))
    Text.remove_suffix(1);
  return Text;
}

// Empty fields are kept, so the result has at least one element: "305;w1;1" gives "305", "w1",
// "1", while "305;" gives "305" and "", and an empty line gives a single "".
std::vector<std::string> SplitFields(std::string_view Line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t semicolon = Line.find(';'); semicolon != std::string_view::npos;
       semicolon = Line.find(';', start)) {
    fields.emplace_back(Line.substr(start, semicolon - start));
    start = semicolon + 1;
  }
  fields.emplace_back(Line.substr(start));
  return fields;
}

// The words are spelled out because a stream or std::to_string would give 1 or 0.
const char* Bool(bool Value) {
  return Value ? "true" : "false";
}

std::string SwitchXml(const TDemoSwitch& Switch) {
  return "<sw id=\"" + Switch.Id + "\" type=\"" + Switch.Type + "\" swapstraight=\"" +
         Bool(Switch.SwapStraight) + "\" state=\"" + Switch.State + "\"/>";
}

std::string SignalXml(const TDemoSignal& Signal) {
  return "<sg id=\"" + Signal.Id + "\" state=\"" + Signal.State + "\"/>";
}

std::string SensorXml(const TDemoSensor& Sensor) {
  return "<fb id=\"" + Sensor.Id + "\" state=\"" + Bool(Sensor.Occupied) + "\"/>";
}

std::string LocoXml(const TDemoLoco& Loco) {
  return "<lc id=\"" + Loco.Id + "\" V=\"" + std::to_string(Loco.V) + "\" V_mode=\"" + Loco.Mode +
         "\" dir=\"" + Bool(Loco.Forward) + "\" placing=\"true\" fn=\"" + Bool(Loco.Lights) +
         "\"/>";
}

// Rocrail's clock message with the current date and time (UTC).
std::string ClockXml() {
  // The clock is read once and everything below is derived from it, so that date and time cannot
  // fall on different sides of midnight.
  const auto now = std::chrono::system_clock::now();
  const auto today = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date(today);
  // What is left after taking off whole days is the time since midnight; 47142 seconds become 13
  // hours, 5 minutes and 42 seconds.
  const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::seconds>(now - today));
  // The cast gives std::to_string one type to work on, as the values come in as differing chrono
  // counts, unsigned and int. Nothing is padded: five past the hour is "5".
  const auto number = [](auto Value) { return std::to_string(static_cast<long long>(Value)); };
  return "<clock divider=\"1\" hour=\"" + number(time.hours().count()) + "\" minute=\"" +
         number(time.minutes().count()) + "\" wday=\"" +
         number(std::chrono::weekday(today).c_encoding()) + "\" mday=\"" +
         number(unsigned(date.day())) + "\" month=\"" + number(unsigned(date.month())) +
         "\" year=\"" + number(int(date.year())) + "\" time=\"" +
         number(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()) +
         "\" temp=\"20\" bri=\"255\" lux=\"0\" pressure=\"0\" humidity=\"0\" cmd=\"sync\"/>";
}

// The next word in a cycle of a switch's positions.
std::string NextState(const TDemoSwitch& Switch) {
  static const std::vector<std::string> plain = {"straight", "turnout"};
  static const std::vector<std::string> crossing = {"straight", "turnout", "left", "right"};
  static const std::vector<std::string> threeway = {"straight", "left", "right"};
  const std::vector<std::string>& cycle = Switch.Type == "dcrossing"  ? crossing
                                          : Switch.Type == "threeway" ? threeway
                                                                      : plain;
  // After the last word, and for a state that is not in the cycle, the first word follows. A
  // threeway switch goes straight, left, right, straight; "turnout" on it would lead back to
  // "straight".
  const auto it = std::find(cycle.begin(), cycle.end(), Switch.State);
  return it == cycle.end() || it + 1 == cycle.end() ? cycle.front() : *(it + 1);
}

} // namespace

// PlayStep names these ids literally and uses sg2 and sg3 without a null check, so an id renamed
// or removed here must be changed there too.
TDemoLayout DemoLayout() {
  TDemoLayout layout;
  layout.Switches = {
      {"w1", "left", false, "straight"},       {"w2", "right", false, "straight"},
      {"w3", "left", true, "straight"},        {"dk1", "dcrossing", false, "straight"},
      {"dk2", "dcrossing", false, "straight"}, {"tw1", "threeway", false, "straight"},
      {"tw2", "threeway", false, "straight"},
  };
  layout.Signals = {{"sg1", "red"}, {"sg2", "red"}, {"sg3", "red"}, {"sg4", "red"}};
  layout.Sensors = {{"fb1"}, {"fb2"}, {"fb3"}, {"fb4"}, {"fb5"}, {"fb6"}};
  layout.Locos = {{"V200", "kmh", 0, true, false}, {"BR218", "percent", 0, true, false}};
  return layout;
}

// Ports must be the ones really bound, as TDemoPeers::Ports returns them; a 0 that stood for "any
// port" would be written to the file as 0.
std::string WriteDemoSettings(const std::string& FolderName, const TDemoPorts& Ports) {
  TAppSettings settings;
  TGeneralSettings* general = settings.GeneralSettings();
  general->SetAutoConnect(true);
  general->SetRocHost("127.0.0.1");
  general->SetRocPort(Ports.Roc);
  general->SetVXMHost("127.0.0.1");
  general->SetVXMCommandPort(Ports.Command);
  general->SetVXMEventPort(Ports.Event);
  const std::string fileName = JoinPath(JoinPath(FolderName, "Trellink"), "Settings.xml");
  settings.SaveToFile(fileName);
  return fileName;
}

TDemoPeers::TDemoPeers(const TDemoPorts& Ports, TLogFunc Log, std::chrono::milliseconds Step,
                       bool Mismatch)
    : FLog(std::move(Log)), FStep(Step), FMismatch(Mismatch), FLayout(DemoLayout()),
      FRoc(0, Ports.Roc), FSimulator(Ports.Command, Ports.Event) {
  // An endless demo must not keep every line it was sent.
  FSimulator.SetRecording(false);
  // Set before the scene thread starts. The function may be called from another thread from here
  // on, so it may touch only what FSimLock or FLogLock guards, or what stays constant after
  // construction.
  FSimulator.SetReplyFunc([this](const std::string& Line) { return AnswerCommand(Line); });
  // Started last, when each member that Run uses is ready. If a listener throws before this, there
  // is no thread to join.
  FThread = std::thread(&TDemoPeers::Run, this);
}

// The thread has to be joined before the members go, since it uses both peers until Run returns.
// After that FSimulator is destroyed ahead of the lock, the positions and the queue that
// AnswerCommand works on, because it is declared after them.
TDemoPeers::~TDemoPeers() {
  FStopping.store(true);
  FThread.join();
}

// Asks the listeners instead of returning the constructor's argument, where a 0 may have stood for
// a port yet to be chosen.
TDemoPorts TDemoPeers::Ports() const {
  return {FRoc.Port(), FSimulator.CommandPort(), FSimulator.EventPort()};
}

void TDemoPeers::Log(std::string_view Prefix, std::string_view Text) {
  // FLog is not changed after construction, so it can be tested without the lock; without a log
  // function no line is built.
  if (!FLog)
    return;
  std::string line;
  line.reserve(Prefix.size() + Text.size());
  line.append(Prefix).append(Trimmed(Text));
  // Held during the call, because the scene thread and the simulator's connection thread both log.
  // A slow log function therefore holds up both.
  std::lock_guard guard(FLogLock);
  FLog(line);
}

void TDemoPeers::Run() {
  size_t clients = 0;
  bool playing = false; // the current client has asked for the plan
  // Not reset when a client leaves. FLayout keeps its states as well, so the next client gets the
  // plan as it stands and the scene goes on from the step it had reached.
  size_t step = 0;
  auto nextStep = TClock::now();
  while (!FStopping.load()) {
    // A new or a lost client waits for the next plan request.
    const size_t count = FRoc.ClientCount();
    // Comparing counts also notices a client that joins while another is playing: the scene then
    // pauses until one of them asks for the plan.
    if (count != clients || !FRoc.HasClient()) {
      clients = count;
      playing = false;
    }
    for (const auto& message : FRoc.TakeReceived()) {
      if (!HandleRocCommand(message.Payload))
        continue;
      // The client that asked plays from now on, also if it was accepted
      // after the count above was taken.
      clients = FRoc.ClientCount();
      // A repeated plan request while playing gets its answer but does not push the next step
      // back. The first one leaves the client a full FStep to take in the plan.
      if (!playing) {
        playing = true;
        nextStep = TClock::now() + FStep;
      }
    }
    // Runs whether or not the scene plays, so a switch set by command is reported even before a
    // plan request.
    SendDueEvents();
    if (playing && TClock::now() >= nextStep) {
      PlayStep(step);
      step = (step + 1) % SceneSteps;
      // Counted from now, not from the time that was planned, so a delayed step is not followed by
      // a burst of steps catching up.
      nextStep = TClock::now() + FStep;
    }
    FRoc.WaitForReceived(1, PollSlice);
  }
}

// Rocrail side ----------------------------------------------------------

void TDemoPeers::RocSend(const std::string& Xml) {
  // Logged first, so that the log shows it before what it causes.
  Log(DemoRocSent, Xml);
  // An exception leaving the scene thread would end the program, so a failed send is only logged.
  // The layout already holds the new state, and the next plan will carry it.
  try {
    FRoc.SendMessage(Xml);
  } catch (const std::exception& error) {
    Log("rocrail: ", std::string("not sent: ") + error.what());
  }
}

// Built from the current states, not the initial ones: after the scene has thrown w1, a later plan
// shows it as "turnout". Must run on the scene thread, which owns FLayout.
std::string TDemoPeers::PlanXml() const {
  std::string xml = "<plan title=\"Trellink demo\"><swlist>";
  for (const auto& item : FLayout.Switches)
    xml += SwitchXml(item);
  xml += "</swlist><sglist>";
  for (const auto& item : FLayout.Signals)
    xml += SignalXml(item);
  xml += "</sglist><fblist>";
  for (const auto& item : FLayout.Sensors)
    xml += SensorXml(item);
  xml += "</fblist><lclist>";
  for (const auto& item : FLayout.Locos)
    xml += LocoXml(item);
  xml += "</lclist></plan>";
  return xml;
}

// The pointer leads into the vector itself, so changes through it change the layout. It stays
// valid because the layout's vectors do not grow or shrink after construction. Null when no item
// has the id.
template <typename T> T* FindById(std::vector<T>& Items, std::string_view Id) {
  const auto it =
      std::find_if(Items.begin(), Items.end(), [&](const T& item) { return item.Id == Id; });
  return it == Items.end() ? nullptr : &*it;
}

TDemoSwitch* TDemoPeers::FindSwitch(std::string_view Id) {
  return FindById(FLayout.Switches, Id);
}

TDemoSignal* TDemoPeers::FindSignal(std::string_view Id) {
  return FindById(FLayout.Signals, Id);
}

TDemoSensor* TDemoPeers::FindSensor(std::string_view Id) {
  return FindById(FLayout.Sensors, Id);
}

TDemoLoco* TDemoPeers::FindLoco(std::string_view Id) {
  return FindById(FLayout.Locos, Id);
}

// Answers what a client sent as the real server does: it carries the command
// out and reports the object's new state to its clients.
bool TDemoPeers::HandleRocCommand(const std::string& Payload) {
  Log(DemoRocReceived, Payload);
  TXMLDocument document;
  try {
    document.LoadFromXML(Trimmed(Payload));
  } catch (const std::exception&) {
    // Text that does not parse is dropped; it has been logged above, and no answer is sent.
    return false;
  }
  const IXMLNode command = document.DocumentElement();
  const std::string_view name = command.NodeName();
  // A missing id becomes an empty one, which matches no object of the layout, so such a command
  // changes nothing and gets no report.
  const std::string id = GetAttributeString(command, "id", "");
  if (name == "model") {
    if (GetAttributeString(command, "cmd", "") != "plan")
      return false;
    const size_t size = FLayout.Switches.size() + FLayout.Signals.size() + FLayout.Sensors.size() +
                        FLayout.Locos.size();
    // A summary stands in for the full plan, which would swamp the log. The layout has 7 switches,
    // 4 signals, 6 sensors and 2 locomotives, so it reads "with 19 objects".
    Log(DemoRocSent, "<plan title=\"Trellink demo\"> with " + std::to_string(size) + " objects");
    try {
      FRoc.SendPlanAnswer(PlanXml());
    } catch (const std::exception& error) {
      Log("rocrail: ", std::string("plan not sent: ") + error.what());
    }
    // True even if the sending failed: the result tells Run that the plan was asked for, not that
    // it arrived.
    return true;
  }
  if (name == "sw") {
    if (TDemoSwitch* item = FindSwitch(id)) {
      // Without a cmd attribute the state stays as it is, and the report is sent all the same.
      item->State = GetAttributeString(command, "cmd", item->State);
      RocSend(SwitchXml(*item));
    }
  } else if (name == "sg") {
    if (TDemoSignal* item = FindSignal(id)) {
      item->State = GetAttributeString(command, "cmd", item->State);
      RocSend(SignalXml(*item));
    }
  } else if (name == "fb") {
    if (TDemoSensor* item = FindSensor(id)) {
      item->Occupied = GetAttributeBoolean(command, "state", item->Occupied);
      RocSend(SensorXml(*item));
    }
  } else if (name == "fn") {
    // The function's state is not stored, only echoed, so a plan sent later does not show it.
    if (FindLoco(id))
      RocSend("<fn id=\"" + id + "\" fnchanged=\"1\" f1=\"" +
              Bool(GetAttributeBoolean(command, "f1", false)) + "\"/>");
  }
  return false;
}

void TDemoPeers::RocThrow(const std::string& Id, const std::string& State) {
  if (TDemoSwitch* item = FindSwitch(Id)) {
    // An empty State means the next position in the switch's cycle, so each round of the scene
    // moves the switch on from wherever it or a client left it.
    item->State = State.empty() ? NextState(*item) : State;
    Log(DemoSceneStep, "Rocrail sets switch " + Id + " to " + item->State);
    RocSend(SwitchXml(*item));
  }
}

void TDemoPeers::RocSignal(const std::string& Id, const std::string& State) {
  if (TDemoSignal* item = FindSignal(Id)) {
    item->State = State;
    Log(DemoSceneStep, "Rocrail sets signal " + Id + " to " + State);
    RocSend(SignalXml(*item));
  }
}

void TDemoPeers::RocDrive(const std::string& Id, int V, bool Forward, bool Lights) {
  if (TDemoLoco* item = FindLoco(Id)) {
    item->V = V;
    item->Forward = Forward;
    item->Lights = Lights;
    Log(DemoSceneStep, "Rocrail drives " + Id + " at " + std::to_string(V) + " " + item->Mode +
                           (Forward ? " forwards" : " backwards") +
                           (Lights ? ", lights on" : ", lights off"));
    RocSend(LocoXml(*item));
  }
}

// A line of Rocrail's trace, as its clients see it.
void TDemoPeers::RocTrace(const std::string& Text) {
  RocSend(TFakeRocrailServer::ExceptionMessage(Text));
}

void TDemoPeers::RocPressF1(const std::string& Id) {
  Log(DemoSceneStep, "F1 pressed on " + Id + " in Rocrail");
  RocSend("<fn id=\"" + Id + "\" fnchanged=\"1\" f1=\"true\"/>");
}

// Simulator side --------------------------------------------------------

// Runs on the fake simulator's connection thread.
TFakeReply TDemoPeers::AnswerCommand(const std::string& Line) {
  Log(DemoSimReceived, Line);
  // For example "305;w1;1" is answered with "0" at once, and "100;w1;1" follows 300 ms later; a
  // "402" line leads to a "200" event in the same way. Lines with fewer than three fields are only
  // answered.
  const std::vector<std::string> fields = SplitFields(Line);
  // The simulator reports a switch or signal once it has been set; one it
  // does not know is left alone.
  if (fields.size() >= 3 && (fields[0] == "305" || fields[0] == "402") && SimKnows(fields[1])) {
    // Guards the positions and the queue, which the scene thread uses in SimThrow and
    // SendDueEvents.
    std::lock_guard guard(FSimLock);
    if (fields[0] == "305") {
      const auto it = std::find_if(FSimPositions.begin(), FSimPositions.end(),
                                   [&](const auto& item) { return item.first == fields[1]; });
      if (it == FSimPositions.end())
        FSimPositions.emplace_back(fields[1], fields[2]);
      else
        it->second = fields[2];
    }
    const char* event = fields[0] == "305" ? "100;" : "200;";
    // The time is taken under the lock and the delay is the same for each event, so the queue
    // stays sorted by Due. SendDueEvents relies on that when it looks at the front alone.
    FDueEvents.push_back({TClock::now() + ReportDelay, event + fields[1] + ";" + fields[2]});
  }
  return TFakeReply::Line("0");
}

void TDemoPeers::SendDueEvents() {
  for (;;) {
    std::string line;
    {
      // Held only while the event is taken out. Logging and sending happen after its release, so
      // they do not keep AnswerCommand waiting.
      std::lock_guard guard(FSimLock);
      if (FDueEvents.empty() || FDueEvents.front().Due > TClock::now())
        return;
      line = std::move(FDueEvents.front().Line);
      FDueEvents.pop_front();
    }
    SimSend(line);
  }
}

void TDemoPeers::SimSend(const std::string& Line) {
  Log(DemoSimSent, Line);
  if (!FSimulator.SendEvent(Line))
    Log("sim: ", "not sent: no event connection");
}

void TDemoPeers::SimOccupy(const std::string& Loco, const std::string& Sensor, bool Occupied) {
  // The scene does not touch FLayout's sensors here: their state changes only when the client
  // passes it on with an "fb" command.
  Log(DemoSceneStep, "in the simulator " + Loco + (Occupied ? " enters " : " leaves ") + Sensor);
  SimSend((Occupied ? "150;" : "151;") + Loco + ";" + Sensor);
}

// With a mismatch w3 becomes W3 and sg2 becomes SG2; other ids, and all ids without a mismatch,
// are the same on both sides.
std::string TDemoPeers::SimId(const std::string& RocId) const {
  if (FMismatch && RocId == DemoMismatchRocId)
    return std::string(DemoMismatchVXMId);
  if (FMismatch && RocId == DemoMismatchSignalRocId)
    return std::string(DemoMismatchSignalVXMId);
  return RocId;
}

bool TDemoPeers::SimKnows(std::string_view Id) const {
  return !(FMismatch && (Id == DemoMismatchRocId || Id == DemoMismatchSignalRocId));
}

// The user throws a plain switch in the simulator.
void TDemoPeers::SimThrow(const std::string& RocId) {
  const std::string id = SimId(RocId);
  std::string position;
  {
    std::lock_guard guard(FSimLock);
    auto it = std::find_if(FSimPositions.begin(), FSimPositions.end(),
                           [&](const auto& item) { return item.first == id; });
    // A switch not heard of yet is entered as "1" and flipped at once, so its first throw reports
    // "0", the second "1". Under a mismatch W3 always starts this way, as commands for w3 are not
    // recorded.
    if (it == FSimPositions.end())
      it = FSimPositions.emplace(FSimPositions.end(), id, "1");
    it->second = it->second == "0" ? "1" : "0";
    position = it->second;
  }
  Log(DemoSceneStep, "switch " + id + " thrown in the simulator");
  SimSend("100;" + id + ";" + position);
}

// The scene -------------------------------------------------------------

void TDemoPeers::PlayStep(size_t Step) {
  // A round closes on itself: each section that is entered is left again before the round ends,
  // and both locomotives finish at V 0 with their lights off. Keep that when changing steps, or
  // the next round starts from a leftover state.
  switch (Step) {
  case 0:
    RocSignal("sg1", "green");
    break;
  case 1:
    RocTrace("V200 departs from block B1");
    RocDrive("V200", 50, true, true);
    break;
  case 2:
    SimOccupy("V200", "fb1", true);
    break;
  case 3:
    RocPressF1("V200");
    break;
  case 4:
    RocThrow("w1", "");
    break;
  case 5:
    // The old section is reported free before the next one is reported occupied.
    SimOccupy("V200", "fb1", false);
    SimOccupy("V200", "fb2", true);
    break;
  case 6:
    SimThrow("w3");
    break;
  case 7:
    RocThrow("dk1", "");
    RocThrow("tw1", "");
    break;
  case 8:
    RocTrace("BR218 departs from block B3");
    RocDrive("BR218", 60, false, true);
    break;
  case 9:
    SimOccupy("BR218", "fb5", true);
    break;
  case 10:
    RocSignal("sg1", "red");
    // Alternates from round to round: red turns to yellow, and anything else back to red.
    RocSignal("sg2", FindSignal("sg2")->State == "red" ? "yellow" : "red");
    break;
  case 11: {
    // The user sets a signal in the simulator.
    const std::string state = FindSignal("sg3")->State == "red" ? "1" : "0";
    Log(DemoSceneStep, "signal sg3 set in the simulator");
    SimSend("200;sg3;" + state);
    break;
  }
  case 12:
    SimOccupy("V200", "fb2", false);
    SimOccupy("V200", "fb3", true);
    break;
  case 13:
    RocDrive("V200", 0, true, true);
    RocTrace("V200 arrives in block B2");
    Log(DemoSceneStep, "Rocrail's clock ticks");
    RocSend(ClockXml());
    break;
  case 14:
    RocPressF1("BR218");
    break;
  case 15:
    SimOccupy("BR218", "fb5", false);
    break;
  case 16:
    RocDrive("BR218", 0, false, false);
    RocDrive("V200", 0, true, false);
    break;
  default:
    // Step 17, the last one before Run goes back to 0.
    SimOccupy("V200", "fb3", false);
    RocThrow("dk2", "");
    RocThrow("tw2", "");
    break;
  }
}

} // namespace trellink
