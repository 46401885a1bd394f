// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The settings tree: the exact file it writes, what loading keeps and
// changes, what a save keeps of a file it does not fully know, the order and
// count of change announcements, and saves that never destroy the previous
// file.
#include "settings/AppSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace trellink {
namespace {

namespace fs = std::filesystem;

// The file is written for editing by hand: an element per line, two spaces
// a level, a final line break.
const std::string kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                 "\n";
// Text of the general group as a new root writes it, in this order. It stands both in expected
// output and in input that tests load, and files are compared byte by byte, so a setting added to
// the group, moved or given another default has to be changed here too.
const std::string kDefaultGeneral = "  <general_settings>\n"
                                    "    <auto_connect>1</auto_connect>\n"
                                    "    <roc_host>localhost</roc_host>\n"
                                    "    <roc_port>8051</roc_port>\n"
                                    "    <roc_speed_multiplier>1</roc_speed_multiplier>\n"
                                    "    <vxm_host>localhost</vxm_host>\n"
                                    "    <vxm_command_port>31285</vxm_command_port>\n"
                                    "    <vxm_event_port>31286</vxm_event_port>\n"
                                    "    <show_notifications>1</show_notifications>\n"
                                    "  </general_settings>\n";
// The web page's settings follow the connection settings.
const std::string kDefaultWebPage = "  <web_page>\n"
                                    "    <enabled>1</enabled>\n"
                                    "    <listen>loopback</listen>\n"
                                    "    <port>8058</port>\n"
                                    "    <password_hash></password_hash>\n"
                                    "  </web_page>\n";
// Tests with id links or window entries append them directly behind this text, which is where a
// new root places those groups.
const std::string kDefaultGroups = kDefaultGeneral + kDefaultWebPage;
// Besides being the expected output of an untouched root, this is loaded as input by the case "all
// seven", which must bring every value of kPrior back to its default.
const std::string kDefaultFile = kDeclaration + "<settings>\n" + kDefaultGroups + "</settings>\n";

// Saves into memory, so the text can be compared without line-end translation or any file being
// involved.
std::string Saved(const TAppSettings& Settings) {
  std::ostringstream stream;
  Settings.SaveToStream(stream);
  return stream.str();
}

// Applies Text on top of whatever Settings already holds; calling it twice on one object is how
// the tests tell a value that was kept from one that was reset. Parse errors reach the caller as
// EXMLError, while LoadFromFile reports them as ESettingsError.
void Load(TAppSettings& Settings, const std::string& Text) {
  std::istringstream stream(Text);
  Settings.LoadFromStream(stream);
}

// Binary mode keeps the line ends as they are on disk. A file that cannot be opened reads as an
// empty string, so comparing against known non-empty content also proves that the file exists.
std::string ReadFile(const fs::path& Path) {
  std::ifstream stream(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Replaces the content of an existing file. The stream is closed when the function returns, so the
// bytes can be read back by the next statement.
void WriteFile(const fs::path& Path, const std::string& Bytes) {
  std::ofstream stream(Path, std::ios::binary);
  stream << Bytes;
}

} // namespace

// GoogleTest finds PrintTo through the namespace of the argument's type, and that lookup does not
// reach into an unnamed namespace. This is why the unnamed namespace is closed before this
// function and opened again after it.
void PrintTo(const TMisplacedIdLink& Link, std::ostream* Stream) {
  *Stream << Link.Markup << " in " << Link.Parent;
}

namespace {

// Counts announcements and records who was served in which order.
class TRecorder : public TObject {
 public:
  // Several recorders may share one log, which is what makes the order between them visible. The
  // log is held by reference and must outlive the recorder.
  explicit TRecorder(std::vector<std::string>& Log, std::string Tag)
      : FLog(Log), FTag(std::move(Tag)) {}

  // Looks at the sender while the announcement is still running, because the Changed flag is down
  // again once the setter has returned. A sender that is no TSettings gives a null cast and leaves
  // ChangedWhileServed false.
  void Changed(TObject* Sender) {
    ++Count;
    LastSender = Sender;
    auto* settings = dynamic_cast<TSettings*>(Sender);
    ChangedWhileServed = settings && settings->Changed();
    FLog.push_back(FTag);
  }
  // The handler is bound to this object's address, so a recorder must stay where it is for as long
  // as it is subscribed.
  TNotifyEvent Handler() { return TNotifyEvent::Bind<&TRecorder::Changed>(this); }

  int Count = 0;
  TObject* LastSender = nullptr;
  // Describes the latest announcement alone; each call overwrites it.
  bool ChangedWhileServed = false;

 private:
  std::vector<std::string>& FLog;
  std::string FTag;
};

// A root with one subscriber on itself and one subscribed later on its
// connection settings, as the tray window and the bridge controller do.
class Notifications : public ::testing::Test {
 protected:
  // One change of a general setting is announced on both objects: SetRocPort(8052) raises both
  // counts by one. Two recorders are therefore needed to tell the child's announcements from the
  // root's.
  Notifications() {
    FSettings.OnChanged().Add(FRoot.Handler());
    General().OnChanged().Add(FGeneral.Handler());
  }
  ~Notifications() override {
    General().OnChanged().Remove(FGeneral.Handler());
    FSettings.OnChanged().Remove(FRoot.Handler());
  }
  // Inside the tests of this fixture this member hides the free function General(Children) further
  // down, so those tests build their XML text from the constants instead.
  TGeneralSettings& General() { return *FSettings.GeneralSettings(); }

  // The order of these members matters. The log is built first because both recorders take a
  // reference to it, and FSettings comes last so that it is destroyed first, while the recorders
  // are still alive.
  std::vector<std::string> FLog;
  TRecorder FRoot{FLog, "root"};
  TRecorder FGeneral{FLog, "general"};
  TAppSettings FSettings;
};

// Compares the whole text, so it also proves that a root without links or window entries writes no
// element for them.
TEST(AppSettingsFile, NewRootWritesTheDefaultFile) {
  TAppSettings settings;
  EXPECT_EQ(kDefaultFile, Saved(settings));
}

TEST(AppSettingsFile, WritesMultiplierAndEmptyHostAsText) {
  TAppSettings settings;
  // 0.25 is exact in binary, so the text is short and the value read back can be compared for
  // equality without a tolerance.
  settings.GeneralSettings()->SetRocSpeedMultiplier(0.25f);
  settings.GeneralSettings()->SetVXMHost("");
  const std::string text = Saved(settings);
  EXPECT_NE(std::string::npos, text.find("<roc_speed_multiplier>0.25</roc_speed_multiplier>"));
  // An empty value is written as a start and an end tag, unlike an unknown empty element, which is
  // saved in the short form with a slash.
  EXPECT_NE(std::string::npos, text.find("<vxm_host></vxm_host>"));
  // An empty host reads back as the one held before, here the default.
  TAppSettings next;
  Load(next, text);
  EXPECT_EQ("localhost", next.GeneralSettings()->VXMHost());
  EXPECT_EQ(0.25f, next.GeneralSettings()->RocSpeedMultiplier());
}

// A snapshot of seven general settings that compares in one step, so a load that disturbs a value
// it should have left alone is noticed too. ShowNotifications is not part of it and has a test of
// its own. Floats are compared exactly, which is why the cases use values such as 2, 0.5 and 1.
struct TValues {
  bool AutoConnect;
  std::string RocHost;
  int32_t RocPort;
  float RocSpeedMultiplier;
  std::string VXMHost;
  int32_t VXMCommandPort;
  int32_t VXMEventPort;
  bool operator==(const TValues&) const = default;
};

// Lets a failed comparison print the values instead of raw bytes; booleans appear as 0 or 1, as
// they do in the file.
std::ostream& operator<<(std::ostream& Stream, const TValues& V) {
  return Stream << V.AutoConnect << " " << V.RocHost << " " << V.RocPort << " "
                << V.RocSpeedMultiplier << " " << V.VXMHost << " " << V.VXMCommandPort << " "
                << V.VXMEventPort;
}

// The values are matched to the fields of TValues by position. Neighbours of the same type, such
// as the two VXM ports, would be swapped without a compile error if the order differed.
TValues ValuesOf(const TGeneralSettings& G) {
  return {G.AutoConnect(), G.RocHost(),        G.RocPort(),     G.RocSpeedMultiplier(),
          G.VXMHost(),     G.VXMCommandPort(), G.VXMEventPort()};
}

// The values every case starts from, all different from the defaults, so
// that "kept" and "reset to the default" cannot be confused.
const TValues kPrior = {false, "prev", 1234, 2.0f, "vprev", 4321, 4322};
// Holds exactly the values of kPrior and must be changed together with it. It has no
// show_notifications and no web_page element, and other tests use it for that reason as the file
// of an older version. It also shows that neither a declaration nor line breaks are required.
const std::string kPriorFile =
    "<settings><general_settings><auto_connect>0</auto_connect>"
    "<roc_host>prev</roc_host><roc_port>1234</roc_port>"
    "<roc_speed_multiplier>2</roc_speed_multiplier>"
    "<vxm_host>vprev</vxm_host><vxm_command_port>4321</vxm_command_port>"
    "<vxm_event_port>4322</vxm_event_port></general_settings></settings>";

// Puts Children into a general group without a declaration or white space. The two start tags take
// 28 characters, on which the tests that cut this text with substr depend.
std::string General(const std::string& Children) {
  return "<settings><general_settings>" + Children + "</general_settings></settings>";
}

// Values is taken by copy, so kPrior itself stays untouched and each case names just the one value
// in which it differs. A lambda passed here must not capture anything, or it would not convert to
// the function pointer.
TValues With(TValues Values, void (*Change)(TValues&)) {
  Change(Values);
  return Values;
}

struct TLoadCase {
  const char* Label;
  std::string File;
  TValues Expected;
};

// Loading is checked under a German locale where one is installed, so that a
// reader depending on the process locale would take "0,5" and miss "0.5".
class LoadCases : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a null name setlocale only reports the current locale. The text it returns may be
    // overwritten by the next call, so it is copied before the loop tries other names. If none of
    // the German names is installed, the test runs under the locale it started with and expects
    // the same results.
    FOldLocale = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
      if (std::setlocale(LC_ALL, name))
        break;
    }
  }
  // The locale belongs to the whole process; left changed, it would affect the number handling of
  // tests that run later.
  void TearDown() override { std::setlocale(LC_ALL, FOldLocale.c_str()); }

 private:
  std::string FOldLocale;
};

TEST_F(LoadCases, ValuesReplaceOnlyWhatReadsWell) {
  // The expected values follow one rule: the last readable value of an element counts, and an
  // unreadable one is passed over. From the prior false, "1 then 0" ends at false, while "1 then
  // yes" ends at true because "yes" is no boolean here. 4294967296 is two to the power of 32 and
  // would become 0 if it were cut to 32 bits, so keeping 1234 shows that the range is checked.
  // Names count by letter case, but the root's name does not matter.
  const std::vector<TLoadCase> cases = {
      {"empty general_settings", General(""), kPrior},
      {"roc_port abc", General("<roc_port>abc</roc_port>"), kPrior},
      {"roc_port 8052", General("<roc_port>8052</roc_port>"),
       With(kPrior, [](TValues& v) { v.RocPort = 8052; })},
      {"roc_port beyond 32 bits", General("<roc_port>4294967296</roc_port>"), kPrior},
      {"multiplier 0,5", General("<roc_speed_multiplier>0,5</roc_speed_multiplier>"), kPrior},
      {"multiplier 0.5", General("<roc_speed_multiplier>0.5</roc_speed_multiplier>"),
       With(kPrior, [](TValues& v) { v.RocSpeedMultiplier = 0.5f; })},
      {"auto_connect 1", General("<auto_connect>1</auto_connect>"),
       With(kPrior, [](TValues& v) { v.AutoConnect = true; })},
      {"auto_connect true", General("<auto_connect>true</auto_connect>"),
       With(kPrior, [](TValues& v) { v.AutoConnect = true; })},
      {"auto_connect TRUE", General("<auto_connect>TRUE</auto_connect>"),
       With(kPrior, [](TValues& v) { v.AutoConnect = true; })},
      {"auto_connect 1 then 0",
       General("<auto_connect>1</auto_connect><auto_connect>0</auto_connect>"), kPrior},
      {"auto_connect 1 then false",
       General("<auto_connect>1</auto_connect><auto_connect>false</auto_connect>"), kPrior},
      {"auto_connect 1 then yes",
       General("<auto_connect>1</auto_connect><auto_connect>yes</auto_connect>"),
       With(kPrior, [](TValues& v) { v.AutoConnect = true; })},
      {"name differing in case", General("<Roc_Port>1</Roc_Port><ROC_PORT>2</ROC_PORT>"), kPrior},
      {"general_settings differing in case",
       "<settings><General_Settings><roc_port>1</roc_port></General_Settings></settings>", kPrior},
      {"root of another name",
       "<config><general_settings><roc_port>7</roc_port></general_settings></config>",
       With(kPrior, [](TValues& v) { v.RocPort = 7; })},
      {"empty hosts", General("<roc_host></roc_host><vxm_host/>"), kPrior},
      {"repeated host", General("<roc_host>a</roc_host><roc_host>b</roc_host>"),
       With(kPrior, [](TValues& v) { v.RocHost = "b"; })},
      {"host text unchanged", General("<vxm_host> sim.local </vxm_host>"),
       With(kPrior, [](TValues& v) { v.VXMHost = " sim.local "; })},
      {"unknown elements and comments",
       General("<!-- note --><unknown>1</unknown><vxm_command_port>1</vxm_command_port>"),
       With(kPrior, [](TValues& v) { v.VXMCommandPort = 1; })},
      {"byte-order mark and line breaks",
       "\xEF\xBB\xBF" + kDeclaration +
           "\r\n<settings>\n  <general_settings>\n    "
           "<vxm_event_port>9</vxm_event_port>\n  "
           "</general_settings>\n</settings>\n",
       With(kPrior, [](TValues& v) { v.VXMEventPort = 9; })},
      {"all seven", kDefaultFile, ValuesOf(TGeneralSettings())},
  };
  for (const TLoadCase& c : cases) {
    // A new object for each case, so that nothing a case changed reaches the next one.
    TAppSettings settings;
    Load(settings, kPriorFile);
    // Checks the starting point. If the prior values had not been loaded, a case that expects them
    // to be kept would prove nothing.
    ASSERT_EQ(kPrior, ValuesOf(*settings.GeneralSettings()));
    Load(settings, c.File);
    EXPECT_EQ(c.Expected, ValuesOf(*settings.GeneralSettings())) << c.Label;
  }
}

// The option came after the first files were written: a file without it
// (and any older reader, which skips it) keeps working.
TEST(AppSettingsLoad, ShowNotificationsIsOnUnlessTheFileTurnsItOff) {
  // kPriorFile lacks the option, so true can only be the default.
  TAppSettings settings;
  Load(settings, kPriorFile);
  EXPECT_TRUE(settings.GeneralSettings()->ShowNotifications());
  // Added to a file without it, it comes last.
  settings.GeneralSettings()->SetShowNotifications(false);
  EXPECT_NE(Saved(settings).find("<vxm_event_port>4322</vxm_event_port>\n"
                                 "    <show_notifications>0</show_notifications>\n"
                                 "  </general_settings>"),
            std::string::npos);
  // Switched on again first, so that the false expected below has to come from the file and not
  // from the setter above.
  settings.GeneralSettings()->SetShowNotifications(true);
  Load(settings, General("<show_notifications>0</show_notifications>"));
  EXPECT_FALSE(settings.GeneralSettings()->ShowNotifications());
  // An unreadable value keeps the one held before, here false; it does not bring back the default,
  // which is true.
  Load(settings, General("<show_notifications>maybe</show_notifications>"));
  EXPECT_FALSE(settings.GeneralSettings()->ShowNotifications());
}

TEST(AppSettingsLoad, MissingPortKeepsTheDefault) {
  TAppSettings settings;
  Load(settings, General("<roc_host>h</roc_host>"));
  EXPECT_EQ(8051, settings.GeneralSettings()->RocPort());
  EXPECT_EQ("h", settings.GeneralSettings()->RocHost());
}

// Loading is not all or nothing. The text is well formed, so values are applied in file order
// until one cannot be read: the port becomes 7, the host holding an element raises, and the
// simulator host behind it is not reached.
TEST(AppSettingsLoad, ValueHoldingElementsRaisesAfterEarlierValues) {
  TAppSettings settings;
  EXPECT_THROW(Load(settings, General("<roc_port>7</roc_port><roc_host><b/></roc_host>"
                                      "<vxm_host>later</vxm_host>")),
               EXMLError);
  EXPECT_EQ(7, settings.GeneralSettings()->RocPort());
  EXPECT_EQ("localhost", settings.GeneralSettings()->RocHost());
  EXPECT_EQ("localhost", settings.GeneralSettings()->VXMHost());
}

TEST(AppSettingsLoad, MalformedTextAppliesNothing) {
  // The first text is cut after 60 characters: 28 for the start tags and 22 for the port put the
  // cut inside the end tag of the group, behind a complete port. That the port still stays at 8051
  // shows that the whole text is parsed before any value is applied. The others are an empty text,
  // a text without markup and one with a mismatched end tag.
  for (const std::string& text : {General("<roc_port>7</roc_port>").substr(0, 60), std::string(),
                                  std::string("roc_port=7"), General("<roc_port>7</roc_pot>")}) {
    TAppSettings settings;
    EXPECT_THROW(Load(settings, text), EXMLError) << text;
    EXPECT_EQ(8051, settings.GeneralSettings()->RocPort()) << text;
  }
}

// kPriorFile changes all seven values from their defaults, yet a load announces none of them. A
// program that saves on every announcement would otherwise write the file again for values it has
// just read from it.
TEST_F(Notifications, LoadingAnnouncesOnlyStoredWindowEntries) {
  Load(FSettings, kPriorFile);
  EXPECT_EQ(0, FRoot.Count);
  EXPECT_EQ(0, FGeneral.Count);
  Load(FSettings,
       "<settings>" + kDefaultGeneral +
           R"(<window_settings name="Debug"/><window_settings name="Main"/></settings>)");
  // Two window entries, two announcements on the root. The general values went back to their
  // defaults in the same load without adding any.
  EXPECT_EQ(2, FRoot.Count);
  EXPECT_EQ(0, FGeneral.Count);
}

const std::string kMainWindow = "  <window_settings name=\"Main\">\n"
                                "    <left>1</left>\n"
                                "    <top>2</top>\n"
                                "    <width>3</width>\n"
                                "    <height>4</height>\n"
                                "    <maximized>0</maximized>\n"
                                "  </window_settings>\n";

TEST(AppSettingsWindows, EntriesAreWrittenBackUnchanged) {
  // Already in the form a save produces, with the entries in order of their names, so input and
  // output can be compared as one text. The negative position has to survive as well, since a
  // window may lie left of or above the main screen.
  const std::string file = kDeclaration + "<settings>\n" + kDefaultGroups +
                           "  <window_settings name=\"Debug\">\n"
                           "    <left>-10</left>\n"
                           "    <top>20</top>\n"
                           "    <width>640</width>\n"
                           "    <height>480</height>\n"
                           "    <maximized>1</maximized>\n"
                           "  </window_settings>\n" +
                           kMainWindow + "</settings>\n";
  TAppSettings settings;
  Load(settings, file);
  EXPECT_EQ(file, Saved(settings));
}

TEST(AppSettingsWindows, LaterEntryOfTheSameNameWinsAndNoNameIsEmpty) {
  // A later entry replaces the earlier one whole and is not merged with it: the left value 1 of
  // the first "Main" is lost and comes out as 0. The entry without a name is kept under the empty
  // name, which sorts first. Its unreadable values have no earlier value to fall back on and
  // become 0.
  TAppSettings settings;
  Load(settings, R"(<settings><window_settings name="Main"><left>1</left></window_settings>)"
                 R"(<window_settings name="Main"><top>2</top></window_settings>)"
                 R"(<window_settings><left>abc</left><maximized>yes</maximized>)"
                 R"(<width>5</width></window_settings></settings>)");
  // Ordered by name; each value where the file had it, the others after.
  EXPECT_EQ(kDeclaration + "<settings>\n" + kDefaultGroups +
                "  <window_settings name=\"\">\n"
                "    <left>0</left>\n"
                "    <maximized>0</maximized>\n"
                "    <width>5</width>\n"
                "    <top>0</top>\n"
                "    <height>0</height>\n"
                "  </window_settings>\n"
                "  <window_settings name=\"Main\">\n"
                "    <top>2</top>\n"
                "    <left>0</left>\n"
                "    <width>0</width>\n"
                "    <height>0</height>\n"
                "    <maximized>0</maximized>\n"
                "  </window_settings>\n"
                "</settings>\n",
            Saved(settings));
}

TEST_F(Notifications, SameValueAnnouncesNothing) {
  // These are the defaults a new root already holds, so no setter finds a difference to announce.
  General().SetRocPort(8051);
  General().SetRocHost("localhost");
  General().SetRocSpeedMultiplier(1.0f);
  General().SetAutoConnect(true);
  EXPECT_TRUE(FLog.empty());
}

TEST_F(Notifications, RootSubscribersAreServedFirst) {
  // The change is made on the child, yet the root's subscriber is served before the child's own.
  // Each subscriber gets the object it subscribed to as the sender, and both flags are still up
  // while the handlers run and down afterwards.
  General().SetRocPort(8052);
  EXPECT_EQ((std::vector<std::string>{"root", "general"}), FLog);
  EXPECT_EQ(&FSettings, FRoot.LastSender);
  EXPECT_EQ(&General(), FGeneral.LastSender);
  EXPECT_TRUE(FRoot.ChangedWhileServed);
  EXPECT_TRUE(FGeneral.ChangedWhileServed);
  EXPECT_FALSE(General().Changed());
  EXPECT_FALSE(FSettings.Changed());
  // Letter case counts for text.
  General().SetRocHost("LOCALHOST");
  EXPECT_EQ(2, FGeneral.Count);
}

TEST_F(Notifications, UpdateBracketsAnnounceOnceAtTheOutermostEnd) {
  // Inside the bracket three changes on two hosts and a port are only remembered; the end of the
  // bracket turns them into one announcement on the child and one on the root.
  General().BeginUpdate();
  General().SetRocHost("a");
  General().SetRocPort(1);
  General().SetVXMHost("b");
  EXPECT_EQ(0, FGeneral.Count);
  General().EndUpdate();
  EXPECT_EQ(1, FGeneral.Count);
  EXPECT_EQ(1, FRoot.Count);

  // Brackets nest and are counted. The first EndUpdate closes the inner one and announces nothing;
  // the second brings the count back to zero and announces.
  General().BeginUpdate();
  General().BeginUpdate();
  General().SetRocPort(2);
  General().EndUpdate();
  EXPECT_EQ(1, FGeneral.Count);
  General().EndUpdate();
  EXPECT_EQ(2, FGeneral.Count);
  EXPECT_EQ(2, FRoot.Count);

  // The port is already 2, so nothing is pending when the bracket ends and both counts stay where
  // they were.
  General().BeginUpdate();
  General().SetRocPort(2);
  General().EndUpdate();
  EXPECT_EQ(2, FGeneral.Count);
  EXPECT_EQ(2, FRoot.Count);
}

TEST_F(Notifications, RootUpdateGathersOnlyTheRootsAnnouncements) {
  // A bracket on the root does not hold back the child. The two changes are announced by the child
  // one by one, while the root gathers them into a single announcement at its own EndUpdate.
  FSettings.BeginUpdate();
  General().SetRocPort(1);
  General().SetVXMCommandPort(2);
  EXPECT_EQ(2, FGeneral.Count);
  EXPECT_EQ(0, FRoot.Count);
  FSettings.EndUpdate();
  EXPECT_EQ(1, FRoot.Count);
}

// Counts before it throws, so Count tells how often it was called although no call ever returns
// normally.
class TThrowingHandler : public TObject {
 public:
  void Changed(TObject*) {
    ++Count;
    throw std::runtime_error("save failed");
  }
  int Count = 0;
};

TEST(AppSettingsNotification, FailingHandlerLeavesNothingPending) {
  TAppSettings settings;
  TThrowingHandler handler;
  settings.OnChanged().Add(TNotifyEvent::Bind<&TThrowingHandler::Changed>(&handler));
  // The exception of a handler passes through the setter to the caller. The Changed flags must
  // come down all the same: if one stayed up, the empty bracket below would announce the change a
  // second time and the count would be 2.
  EXPECT_THROW(settings.GeneralSettings()->SetRocPort(1), std::runtime_error);
  EXPECT_FALSE(settings.Changed());
  EXPECT_FALSE(settings.GeneralSettings()->Changed());
  settings.BeginUpdate();
  settings.EndUpdate();
  EXPECT_EQ(1, handler.Count);
}

// A folder of its own for each test, removed afterwards.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep test runs at the same time out of each other's
    // folders. The folder is removed before it is made because an earlier run that was broken off
    // may have left one of the same name.
    FFolder = fs::temp_directory_path() /
              ("trellink-settings-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(FFolder);
    fs::create_directories(FFolder);
  }
  void TearDown() override {
    // The form with an error code does not throw, so a folder that cannot be removed does not turn
    // into a failure of the test.
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
  }
  // Everything in the folder, so leftovers of a save show.
  std::vector<std::string> Entries(const fs::path& Folder) {
    // Lists the names directly in the folder, without descending. They are sorted because a
    // directory is read in no particular order, and the tests compare the list as a whole.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path FFolder;
};

TEST_F(SettingsFiles, SaveCreatesMissingFoldersAndReplacesTheFile) {
  // Neither "a" nor "b" exists yet; the save has to make both.
  const fs::path file = FFolder / "a" / "b" / "Settings.xml";
  TAppSettings settings;
  settings.SaveToFile(file.string());
  EXPECT_EQ(kDefaultFile, ReadFile(file));

  settings.GeneralSettings()->SetRocPort(9000);
  settings.SaveToFile(file.string());
  TAppSettings reread;
  reread.LoadFromFile(file.string());
  EXPECT_EQ(9000, reread.GeneralSettings()->RocPort());
  // A save writes to a temporary file first. Finding only the settings file shows that no
  // temporary one was left beside it, neither by the first save nor by the one that replaced it.
  EXPECT_EQ((std::vector<std::string>{"Settings.xml"}), Entries(file.parent_path()));
}

TEST_F(SettingsFiles, FailedSaveKeepsThePreviousFile) {
  // The temporary file's longer name exceeds what the system allows.
  const fs::path file = FFolder / std::string(250, 's');
  // The name itself, at 250 characters, can still be created, so there is a previous file to lose
  // and the failure has to come from the save.
  WriteFile(file, kPriorFile);
  TAppSettings settings;
  try {
    settings.SaveToFile(file.string());
    FAIL() << "save did not fail";
  } catch (const ESettingsError& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find(file.string())) << error.what();
  }
  EXPECT_EQ(kPriorFile, ReadFile(file));
}

#ifndef _WIN32
// The file holds the web page's password hash: other accounts must not read
// it, nor a temporary copy of it, nor list the folder made for it.
TEST_F(SettingsFiles, TheFileAndAFolderMadeForItAreTheOwnersAlone) {
  const fs::path file = FFolder / "made" / "Settings.xml";
  TAppSettings settings;
  settings.SaveToFile(file.string());
  // The mask leaves out the set-id and sticky bits, which a folder may inherit from the system and
  // which say nothing about who can read it.
  EXPECT_EQ(fs::perms::owner_all, fs::status(file.parent_path()).permissions() & fs::perms::all);
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(file).permissions() & fs::perms::all);
  // A file that was readable by all before becomes the owner's alone.
  fs::permissions(file, fs::perms::all);
  settings.SaveToFile(file.string());
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(file).permissions() & fs::perms::all);
}
#endif

// Two saves at once (the page and the tray program's own, or two threads)
// each write a temporary file of their own and leave one whole file.
TEST_F(SettingsFiles, TwoSavesAtOnceLeaveASoundFile) {
  const fs::path file = FFolder / "Settings.xml";
  // Both threads count here, so the counter has to be atomic. The threads share nothing else but
  // the path.
  std::atomic<int> failures{0};
  // Each thread works on settings of its own, so what is tested is the meeting of two saves on one
  // path and not access to one object from two threads. Exceptions are caught inside because one
  // leaving a thread's function would end the whole process.
  const auto saveMany = [&](const std::string& Host) {
    TAppSettings settings;
    settings.GeneralSettings()->SetRocHost(Host);
    for (int i = 0; i < 200; ++i) {
      try {
        settings.SaveToFile(file.string());
      } catch (const ESettingsError&) {
        ++failures;
      }
    }
  };
  std::thread first(saveMany, "first.example");
  std::thread second(saveMany, "second.example");
  // Both threads use the path and the counter by reference, so they have to be finished before the
  // results are read and before the test returns.
  first.join();
  second.join();
  EXPECT_EQ(0, failures.load());
  TAppSettings reread;
  reread.LoadFromFile(file.string());
  const std::string host = reread.GeneralSettings()->RocHost();
  // Which save comes last is open. What must not happen is a mixture of both files or a text that
  // no longer parses, which would have raised in the load above.
  EXPECT_TRUE(host == "first.example" || host == "second.example") << host;
  EXPECT_EQ((std::vector<std::string>{"Settings.xml"}), Entries(FFolder));
}

#ifdef _WIN32
// Somebody holds the file open without leave to replace it for longer than
// a save waits (an editor, a backup program): the save gives up after a
// short while, says so naming the file, and leaves the file as it was.
TEST_F(SettingsFiles, ASaveThatCannotReplaceTheFileForLongGivesUpAndSaysSo) {
  const fs::path file = FFolder / "Settings.xml";
  WriteFile(file, kPriorFile);
  // The share mode lets others read and write but leaves out FILE_SHARE_DELETE. Windows therefore
  // refuses to replace or rename the file for as long as this handle is open.
  const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  TAppSettings settings;
  settings.GeneralSettings()->SetRocPort(9000);
  try {
    settings.SaveToFile(file.string());
    // A failure that lets the test go on; FAIL would return at once and leave the handle open, and
    // then the folder could not be removed either.
    ADD_FAILURE() << "the save replaced a file held open";
  } catch (const ESettingsError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find(file.string()), std::string::npos) << text;
    EXPECT_NE(text.find("cannot replace it"), std::string::npos) << text;
  }
  // Has to come before the next save, which would otherwise meet the same refusal.
  CloseHandle(held);
  EXPECT_EQ(kPriorFile, ReadFile(file));
  EXPECT_EQ((std::vector<std::string>{"Settings.xml"}), Entries(FFolder));
  // Let go, the next save goes through.
  settings.SaveToFile(file.string());
  TAppSettings reread;
  reread.LoadFromFile(file.string());
  EXPECT_EQ(9000, reread.GeneralSettings()->RocPort());
}
#endif

TEST_F(SettingsFiles, SaveOverAFolderFailsAndLeavesNoTemporaryFile) {
  const fs::path target = FFolder / "Settings.xml";
  fs::create_directory(target);
  // With something in it the folder cannot give way as an empty one might, and its content shows
  // afterwards whether the save touched it.
  WriteFile(target / "inside", "kept");
  TAppSettings settings;
  EXPECT_THROW(settings.SaveToFile(target.string()), ESettingsError);
  EXPECT_EQ("kept", ReadFile(target / "inside"));
  EXPECT_EQ((std::vector<std::string>{"Settings.xml"}), Entries(FFolder));
}

TEST_F(SettingsFiles, SaveFailsWhenTheFolderCannotBeMade) {
  // "plain" is a file, so no folder can be made below it, whatever rights the user running the
  // test has.
  WriteFile(FFolder / "plain", "x");
  TAppSettings settings;
  EXPECT_THROW(settings.SaveToFile((FFolder / "plain" / "sub" / "Settings.xml").string()),
               ESettingsError);
}

TEST_F(SettingsFiles, LoadFailuresNameTheFile) {
  TAppSettings settings;
  const fs::path missing = FFolder / "missing.xml";
  try {
    settings.LoadFromFile(missing.string());
    FAIL() << "load did not fail";
  } catch (const ESettingsError& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find(missing.string())) << error.what();
  }

  const fs::path broken = FFolder / "broken.xml";
  // Cut after 50 characters, directly behind the end tag of the port: the value is complete and
  // only the closing tags are absent. The port must nevertheless stay at its default.
  WriteFile(broken, General("<roc_port>7</roc_port>").substr(0, 50));
  EXPECT_THROW(settings.LoadFromFile(broken.string()), ESettingsError);
  EXPECT_EQ(8051, settings.GeneralSettings()->RocPort());
}

TEST_F(SettingsFiles, SaveThroughALinkWritesTheLinksTarget) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
  // The user keeps the real file elsewhere (a dotfiles folder) and links it.
  const fs::path kept = FFolder / "dotfiles" / "trellink.xml";
  const fs::path link = FFolder / "Trellink" / "Settings.xml";
  fs::create_directories(kept.parent_path());
  fs::create_directories(link.parent_path());
  WriteFile(kept, kPriorFile);
  // A relative link target is resolved from the folder of the link, here Trellink, and not from
  // the current folder. A save that resolved it differently would write to the wrong place.
  fs::create_symlink("../dotfiles/trellink.xml", link);
  // A link to the link: both stay links.
  const fs::path outer = FFolder / "outer.xml";
  fs::create_symlink(link, outer);

  TAppSettings settings;
  settings.LoadFromFile(outer.string());
  settings.GeneralSettings()->SetRocPort(9000);
  settings.SaveToFile(outer.string());

  // symlink_status looks at the link itself, where status would follow it. A save that simply
  // renamed its temporary file onto the given path would have replaced the link by a plain file.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(outer)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  TAppSettings reread;
  // Read through its real path, so the new port proves that the file at the end of both links was
  // written.
  reread.LoadFromFile(kept.string());
  EXPECT_EQ(9000, reread.GeneralSettings()->RocPort());
  // The temporary file was made beside the target and is gone.
  EXPECT_EQ((std::vector<std::string>{"trellink.xml"}), Entries(kept.parent_path()));
  EXPECT_EQ((std::vector<std::string>{"Settings.xml"}), Entries(link.parent_path()));

  // A link whose target does not exist yet: the target is created.
  fs::remove(kept);
  settings.SaveToFile(link.string());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_TRUE(fs::is_regular_file(kept));

  // A loop of links is refused, naming the file.
  const fs::path loop = FFolder / "loop.xml";
  // The link names itself, so following it leads nowhere.
  fs::create_symlink("loop.xml", loop);
  EXPECT_THROW(settings.SaveToFile(loop.string()), ESettingsError);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(loop)));
#endif
}

TEST_F(SettingsFiles, ABrokenFileIsSetAsideUnderItsBadName) {
  const fs::path file = FFolder / "Settings.xml";
  // 28 characters of start tags and 29 of the host make 57, so the cut falls into the end tag of
  // the group. The text does not parse but still holds the host the user entered.
  const std::string broken = General("<roc_host>pi.local</roc_host>").substr(0, 60);
  WriteFile(file, broken);
  // A file set aside before may be the only copy of what the user wrote:
  // it stays, and the newer one takes the next name.
  WriteFile(FFolder / "Settings.xml.bad", "older");

  TAppSettings settings;
  EXPECT_THROW(settings.LoadFromFile(file.string()), ESettingsError);
  // Loading leaves the broken file in place; this separate call moves it and returns the name it
  // chose. The plain name is taken by the older file, so the number 2 follows.
  EXPECT_EQ(file.string() + ".bad.2", SetAsideSettingsFile(file.string()));
  EXPECT_EQ(broken, ReadFile(FFolder / "Settings.xml.bad.2"));
  EXPECT_EQ("older", ReadFile(FFolder / "Settings.xml.bad"));
  EXPECT_FALSE(fs::exists(file));

  // Saving now writes a new file and leaves the user's text alone.
  settings.GeneralSettings()->SetAutoConnect(false);
  settings.SaveToFile(file.string());
  EXPECT_EQ(broken, ReadFile(FFolder / "Settings.xml.bad.2"));

  // Bounded: with every name taken, the oldest gives way.
  for (int i = 3; i <= 9; ++i)
    WriteFile(FFolder / ("Settings.xml.bad." + std::to_string(i)), "later");
  // All nine names are taken now. Files written in quick succession can carry the same time, so
  // the first is dated an hour before the last; only then is it certain which one counts as the
  // oldest.
  fs::last_write_time(FFolder / "Settings.xml.bad",
                      fs::last_write_time(FFolder / "Settings.xml.bad.9") - std::chrono::hours(1));
  WriteFile(file, "newest");
  EXPECT_EQ(file.string() + ".bad", SetAsideSettingsFile(file.string()));
  EXPECT_EQ("newest", ReadFile(FFolder / "Settings.xml.bad"));
  EXPECT_EQ("later", ReadFile(FFolder / "Settings.xml.bad.9"));

  // A file that cannot be moved raises an error naming both names.
  try {
    // There is no file to move. The message has to hold the new name, and since that contains the
    // old one, finding it covers both.
    SetAsideSettingsFile((FFolder / "missing.xml").string());
    FAIL() << "rename did not fail";
  } catch (const ESettingsError& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("missing.xml.bad")) << error.what();
  }
}

// --- Id links ----------------------------------------------------------------

TEST(AppSettingsIdLinks, RoundTripAfterTheConnectionSettingsAndAnnounceOnChange) {
  // Written as a save writes it, so it can serve as input and as expected output. The ids hold a
  // letter case that differs between the two sides, an ampersand, a quote and spaces at the ends,
  // all of which must come back unchanged.
  const std::string file = kDeclaration + "<settings>\n" + kDefaultGroups +
                           "  <id_links>\n"
                           "    <id_link rocrail=\"W3\" simulator=\"w3\" />\n"
                           "    <id_link rocrail=\"a &amp; b\" simulator=\" A&quot;B \" />\n"
                           "  </id_links>\n" +
                           kMainWindow + "</settings>\n";
  TAppSettings settings;
  Load(settings, file);
  EXPECT_EQ(settings.IdLinks()->Links(), (std::vector<TIdLink>{{"W3", "w3"}, {"a & b", " A\"B "}}));
  EXPECT_TRUE(settings.SkippedIdLinks().empty());
  EXPECT_EQ(file, Saved(settings));

  // Every change is announced on the root, so that it is saved at once;
  // other settings written later keep the links.
  std::vector<std::string> log;
  TRecorder root(log, "root");
  settings.OnChanged().Add(TNotifyEvent::Bind<&TRecorder::Changed>(&root));
  // One of the two links is already there, so the call adds one and announces once.
  settings.IdLinks()->Add({{"W3", "w3"}, {"W4", "w4"}});
  settings.IdLinks()->Remove({"a & b", " A\"B "});
  settings.IdLinks()->Remove({"none", "none"});
  // The add and the first removal count; removing a link that is not there changes nothing and is
  // not announced.
  EXPECT_EQ(root.Count, 2);
  settings.GeneralSettings()->SetRocHost("pi.local");
  TAppSettings reloaded;
  Load(reloaded, Saved(settings));
  EXPECT_EQ(reloaded.IdLinks()->Links(), (std::vector<TIdLink>{{"W3", "w3"}, {"W4", "w4"}}));
  EXPECT_EQ(reloaded.GeneralSettings()->RocHost(), "pi.local");
}

TEST(AppSettingsIdLinks, ALinkWithoutBothIdsIsSkippedAndTheRestKept) {
  TAppSettings settings;
  // The links stand before the general settings, so the host read at the end shows that a bad link
  // does not stop the load.
  Load(settings, kDeclaration + "<settings><id_links>"
                                R"(<id_link rocrail="W1" simulator="w1"/><id_link rocrail="W2"/>)"
                                R"(<id_link rocrail="" simulator="w3"/><other/>)"
                                R"(<id_link rocrail="W4" simulator="w4"/></id_links>)"
                                "<general_settings><roc_host>pi.local</roc_host></general_settings>"
                                "</settings>");
  EXPECT_EQ(settings.IdLinks()->Links(), (std::vector<TIdLink>{{"W1", "w1"}, {"W4", "w4"}}));
  // The skipped links are reported with their markup, so that a message can quote them. An element
  // of another name in the group is no broken link and is not listed.
  EXPECT_EQ(settings.SkippedIdLinks(),
            (std::vector<std::string>{R"(<id_link rocrail="W2"/>)",
                                      R"(<id_link rocrail="" simulator="w3"/>)"}));
  EXPECT_EQ(settings.GeneralSettings()->RocHost(), "pi.local");
  // Without links the file is the one older versions wrote.
  TAppSettings plain;
  EXPECT_EQ(kDefaultFile, Saved(plain));
}

TEST_F(SettingsFiles, LinksComeBackWithABrokenFilePutRightAgain) {
  const fs::path file = FFolder / "Settings.xml";
  // Deliberately ends without the root's end tag: "<broken" behind it makes a text that does not
  // parse, and "</settings>" makes it sound again.
  const std::string good = kDeclaration + "<settings>" + kDefaultGeneral +
                           R"(<id_links><id_link rocrail="W3" simulator="w3"/></id_links>)";
  WriteFile(file, good + "<broken");
  TAppSettings settings;
  EXPECT_THROW(settings.LoadFromFile(file.string()), ESettingsError);
  SetAsideSettingsFile(file.string());
  TAppSettings defaults;
  // Saving is what could destroy the links, since these defaults hold none. It does no harm
  // because the broken file has already been moved to another name.
  defaults.GeneralSettings()->SetAutoConnect(false);
  defaults.SaveToFile(file.string());
  EXPECT_EQ(good + "<broken", ReadFile(FFolder / "Settings.xml.bad"));
  // The user corrects the text and puts it back.
  WriteFile(file, good + "</settings>");
  TAppSettings restored;
  restored.LoadFromFile(file.string());
  EXPECT_EQ(restored.IdLinks()->Links(), (std::vector<TIdLink>{{"W3", "w3"}}));
}

// --- What this version does not know ----------------------------------------

// A file as a later version might write it, edited by hand besides.
const std::string kNewerFile = R"(<!-- Trellink settings -->
<settings version="3">
  <web_settings port="8080"><enabled>1</enabled></web_settings>
  <general_settings profile="home">
    <!-- the Rocrail server -->
    <roc_host>a</roc_host>
    <future_option>5</future_option>
    <roc_port unit="tcp">8051</roc_port>
    <roc_host>b</roc_host>
  </general_settings>
  <id_links sorted="no">
    <id_link rocrail="W1" simulator="w1" note="first"><since>2027</since></id_link>
    <link_group name="yard"/>
    <id_link rocrail="W2" simulator="w2"/>
    <id_link rocrail="W9"/>
    <!-- old -->
    <id_link rocrail="W3" simulator="w3" note="third"/>
  </id_links>
  <id_link rocrail="X" simulator="x"/>
  <window_settings name="Main" screen="2"><dock>left</dock><left>1</left></window_settings>
  <plugins/>
</settings>
<!-- end -->
)";

TEST(AppSettingsKeep, WhatTheFileHeldBeyondTheKnownValuesIsWrittenBackInItsPlace) {
  TAppSettings settings;
  Load(settings, kNewerFile);
  // Two roc_host elements, "a" and then "b"; the last one counts.
  EXPECT_EQ(settings.GeneralSettings()->RocHost(), "b");
  settings.GeneralSettings()->SetRocPort(9000);
  // W2 removed, N added between links the file held, W4 added at the end.
  settings.IdLinks()->SetLinks({{"W1", "w1"}, {"N", "n"}, {"W3", "w3"}, {"W4", "w4"}});
  // Known values are written at their old place and those the file lacked follow at the end of
  // their group. The repeated host becomes one element, at the first place with the value "b".
  // Attributes, comments and unknown elements stay. W2 disappears, W9 stays although it is no
  // usable link, and the new N comes directly before W3, the next link that was already there. The
  // link outside the group is kept too, but not read.
  const std::string expected = kDeclaration + R"(<!-- Trellink settings -->
<settings version="3">
  <web_settings port="8080">
    <enabled>1</enabled>
  </web_settings>
  <general_settings profile="home">
    <!-- the Rocrail server -->
    <roc_host>b</roc_host>
    <future_option>5</future_option>
    <roc_port unit="tcp">9000</roc_port>
    <auto_connect>1</auto_connect>
    <roc_speed_multiplier>1</roc_speed_multiplier>
    <vxm_host>localhost</vxm_host>
    <vxm_command_port>31285</vxm_command_port>
    <vxm_event_port>31286</vxm_event_port>
    <show_notifications>1</show_notifications>
  </general_settings>
  <web_page>
    <enabled>1</enabled>
    <listen>loopback</listen>
    <port>8058</port>
    <password_hash></password_hash>
  </web_page>
  <id_links sorted="no">
    <id_link rocrail="W1" simulator="w1" note="first">
      <since>2027</since>
    </id_link>
    <link_group name="yard" />
    <id_link rocrail="W9" />
    <!-- old -->
    <id_link rocrail="N" simulator="n" />
    <id_link rocrail="W3" simulator="w3" note="third" />
    <id_link rocrail="W4" simulator="w4" />
  </id_links>
  <id_link rocrail="X" simulator="x" />
  <window_settings name="Main" screen="2">
    <dock>left</dock>
    <left>1</left>
    <top>0</top>
    <width>0</width>
    <height>0</height>
    <maximized>0</maximized>
  </window_settings>
  <plugins />
</settings>
<!-- end -->
)";
  EXPECT_EQ(expected, Saved(settings));

  // Read again and saved, the file stays as it is.
  TAppSettings reread;
  // A second round must be stable. If reading and saving moved or added anything, the file would
  // change with every save even though no setting did.
  Load(reread, Saved(settings));
  EXPECT_EQ(reread.IdLinks()->Links(), settings.IdLinks()->Links());
  EXPECT_EQ(reread.GeneralSettings()->RocPort(), 9000);
  EXPECT_EQ(expected, Saved(reread));
}

// The layout window makes a link in place of the ones its Rocrail id had,
// at the end: a link that moves against the others keeps what its element
// held all the same, and each element is written once.
TEST(AppSettingsKeep, ALinkThatMovesKeepsWhatItsElementHeld) {
  TAppSettings settings;
  Load(settings, kDeclaration + "<settings><id_links>"
                                "<id_link rocrail=\"w3\" simulator=\"A\" note=\"x\"/>"
                                "<id_link rocrail=\"sg2\" simulator=\"B\" note=\"keep-me\"/>"
                                "<id_link rocrail=\"w3\" simulator=\"C\"/>"
                                "</id_links></settings>");
  // The links change places and the one to "C" is dropped. Matching elements to links by position,
  // or by the Rocrail id alone, could give a note to the wrong link, because "w3" occurs twice;
  // both ids together decide.
  settings.IdLinks()->SetLinks({{"sg2", "B"}, {"w3", "A"}});
  const std::string saved = Saved(settings);
  EXPECT_NE(saved.find("<id_link rocrail=\"sg2\" simulator=\"B\" note=\"keep-me\""),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find("<id_link rocrail=\"w3\" simulator=\"A\" note=\"x\""), std::string::npos)
      << saved;
  // Searched with its quotes so that only the attribute value can match. The links must come out
  // in the new order, not in the order of the old elements.
  EXPECT_LT(saved.find("sg2"), saved.find("\"A\""));
  EXPECT_EQ(saved.find("\"C\""), std::string::npos) << saved;
  TAppSettings again;
  Load(again, saved);
  EXPECT_EQ(again.IdLinks()->Links(), settings.IdLinks()->Links());
}

// The same across the file's groups of links.
TEST(AppSettingsKeep, ALinkThatMovesIntoAnotherGroupKeepsWhatItsElementHeld) {
  TAppSettings settings;
  Load(settings, kDeclaration + "<settings><id_links>"
                                "<id_link rocrail=\"w3\" simulator=\"A\" note=\"x\"/>"
                                "</id_links><id_links>"
                                "<id_link rocrail=\"sg2\" simulator=\"B\" note=\"keep-me\"/>"
                                "</id_links></settings>");
  // Both groups are read as one list, first w3 and then sg2. In the reversed order each link ends
  // up where the other group's element was, so its element has to be looked for in the whole file
  // and not just in its own group.
  settings.IdLinks()->SetLinks({{"sg2", "B"}, {"w3", "A"}});
  const std::string saved = Saved(settings);
  EXPECT_NE(saved.find("<id_link rocrail=\"sg2\" simulator=\"B\" note=\"keep-me\""),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find("<id_link rocrail=\"w3\" simulator=\"A\" note=\"x\""), std::string::npos)
      << saved;
  TAppSettings again;
  Load(again, saved);
  EXPECT_EQ(again.IdLinks()->Links(), settings.IdLinks()->Links());
}

TEST(AppSettingsKeep, GroupsTheFileLacksComeInTheOrderOfANewFile) {
  struct TCase {
    const char* Label;
    std::string File;
    std::vector<std::string> Order;
  };
  // Two cases traced: with general_settings, x and a window entry in the file, the web page and
  // the links go directly behind general_settings and so before x. With id_links first and
  // general_settings last, the window entry follows the links and the web page follows the general
  // settings. Unknown elements keep their place among the groups the file had.
  const std::vector<TCase> cases = {
      {"only unknown",
       "<settings><extra/></settings>",
       {"extra", "general_settings", "web_page", "id_links", "window_settings"}},
      {"unknown between",
       R"(<settings><general_settings/><x/><window_settings name="B"/></settings>)",
       {"general_settings", "web_page", "id_links", "x", "window_settings"}},
      {"links first",
       R"(<settings><id_links/><y/><general_settings/></settings>)",
       {"id_links", "window_settings", "y", "general_settings", "web_page"}},
      {"windows only",
       R"(<settings><z/><window_settings name="B"/></settings>)",
       {"z", "general_settings", "web_page", "id_links", "window_settings"}},
      {"web page first",
       R"(<settings><web_page/><w/><general_settings/></settings>)",
       {"web_page", "w", "general_settings", "id_links", "window_settings"}},
  };
  for (const TCase& c : cases) {
    TAppSettings settings;
    // A window entry the file lacks comes from another file read before.
    Load(settings, R"(<settings><window_settings name="A"/></settings>)");
    // The second load keeps window entry "A" from the first, as the new file says nothing about
    // it, but takes the layout of the file read last.
    Load(settings, c.File);
    settings.IdLinks()->SetLinks({{"W1", "w1"}});
    TXMLDocument saved;
    saved.LoadFromXML(Saved(settings));
    // Neighbours of the same name are counted once, so two window entries in a row appear as one
    // group.
    std::vector<std::string> order;
    for (IXMLNode child : saved.DocumentElement().ChildNodes())
      if (order.empty() || order.back() != child.NodeName())
        order.emplace_back(child.NodeName());
    EXPECT_EQ(order, c.Order) << c.Label;
    TAppSettings reread;
    Load(reread, Saved(settings));
    EXPECT_EQ(reread.IdLinks()->Links(), (std::vector<TIdLink>{{"W1", "w1"}})) << c.Label;
  }
}

// A repeated group is read wholly, so a save must not leave stale values in
// a later one: they would win over the saved ones on the next load.
TEST(AppSettingsKeep, RepeatedGroupsKeepTheirOwnUnknownsAndNoStaleValues) {
  TAppSettings settings;
  Load(settings, "<settings><general_settings><roc_port>1</roc_port></general_settings>"
                 R"(<id_links><id_link rocrail="A" simulator="a"/></id_links>)"
                 "<general_settings mark=\"2\"><roc_port>2</roc_port><later>x</later>"
                 "</general_settings>"
                 R"(<id_links><o/><id_link rocrail="B" simulator="b"/></id_links></settings>)");
  EXPECT_EQ(settings.GeneralSettings()->RocPort(), 2);
  // The new value goes into the first group, and the second loses its own port. If the old 2
  // stayed there, the next load would take it over the 3.
  settings.GeneralSettings()->SetRocPort(3);
  settings.IdLinks()->SetLinks({{"A", "a"}, {"C", "c"}});
  const std::string saved = Saved(settings);
  EXPECT_NE(
      saved.find("<general_settings mark=\"2\">\n    <later>x</later>\n  </general_settings>"),
      std::string::npos)
      << saved;
  // The first group still has its link, so the new one takes the place of the removed B in the
  // second, behind the unknown element.
  EXPECT_NE(saved.find("<id_links>\n    <o />\n    <id_link rocrail=\"C\" simulator=\"c\" />\n"),
            std::string::npos)
      << saved;
  TAppSettings reread;
  Load(reread, saved);
  EXPECT_EQ(reread.GeneralSettings()->RocPort(), 3);
  EXPECT_EQ(reread.IdLinks()->Links(), (std::vector<TIdLink>{{"A", "a"}, {"C", "c"}}));
}

TEST(AppSettingsKeep, ADeeplyNestedElementIsKeptWithoutExhaustingTheStack) {
  // Deep enough that a reader, writer or destructor calling itself once for each level would run
  // out of stack.
  constexpr size_t kDepth = 100000;
  std::string deep;
  for (size_t i = 0; i < kDepth; ++i)
    deep += "<d>";
  deep += R"(<id_link rocrail="W3" simulator="w3"/>)";
  for (size_t i = 0; i < kDepth; ++i)
    deep += "</d>";
  TAppSettings settings;
  Load(settings, "<settings>" + deep + "</settings>");
  // The search for links in the wrong place has to reach the innermost element as well.
  ASSERT_EQ(settings.MisplacedIdLinks().size(), 1u);
  const std::string saved = Saved(settings);
  // The element must come back exactly as it was, without indentation. At two spaces a level, the
  // start tags of 100000 levels alone would need about ten billion spaces; the bound below leaves
  // 1000 characters for all the rest of the file.
  EXPECT_NE(saved.find(deep), std::string::npos);
  EXPECT_LT(saved.size(), deep.size() + 1000);
}

// Ids are what Rocrail and the simulator call their objects; any text must
// come back as it was, markup characters and spaces included.
TEST(AppSettingsIdLinks, AnyIdTextRoundTripsThroughTheFile) {
  // An XML parser turns a literal tab, line feed or carriage return inside an attribute into a
  // space, so these have to be written as character references. The id "&amp;" must come back as
  // those five characters and not as a single ampersand.
  const std::vector<TIdLink> links = {
      {R"(s"1)", "<w3>"},           {"a&b", "'x'"},        {" lead", "trail "},
      {"tab\there", "line\nbreak"}, {"cr\rhere", "&amp;"}, {"\xC3\xA4\xE2\x82\xAC", "]]>"},
  };
  TAppSettings settings;
  settings.IdLinks()->SetLinks(links);
  TAppSettings reread;
  Load(reread, Saved(settings));
  EXPECT_EQ(reread.IdLinks()->Links(), links);
  EXPECT_TRUE(reread.SkippedIdLinks().empty());
  // And again from a file that held them already.
  TAppSettings again;
  // The first save wrote new elements; this one writes elements that came from a file, which have
  // to be escaped just as well.
  Load(again, Saved(reread));
  EXPECT_EQ(again.IdLinks()->Links(), links);
}

TEST(AppSettingsIdLinks, LinkElementsWhereTheyAreNotReadAreNamedAndKept) {
  struct TCase {
    const char* Label;
    std::string File;
    // Expected reports: the markup found and the name of the element directly around it.
    std::vector<TMisplacedIdLink> Misplaced;
  };
  const std::string link = R"(<id_link rocrail="W3" simulator="w3"/>)";
  // A misplaced group is reported once by its start tag, and the links inside it are not listed
  // again. A link inside another link is reported, while the outer one, which is in its proper
  // place, is read as usual.
  const std::vector<TCase> cases = {
      {"in the root", "<settings>" + link + "</settings>", {{link, "settings"}}},
      {"in general_settings",
       "<settings><general_settings>" + link + "</general_settings></settings>",
       {{link, "general_settings"}}},
      {"links in general_settings",
       "<settings><general_settings><id_links>" + link +
           "</id_links></general_settings></settings>",
       {{"<id_links>", "general_settings"}}},
      {"links in links",
       "<settings><id_links><id_links>" + link + "</id_links></id_links></settings>",
       {{"<id_links>", "id_links"}}},
      {"deep in a window entry",
       "<settings><window_settings name=\"M\"><x>" + link + "</x></window_settings></settings>",
       {{link, "x"}}},
      {"link in a link",
       "<settings><id_links><id_link rocrail=\"A\" simulator=\"a\">" + link +
           "</id_link></id_links></settings>",
       {{link, "id_link"}}},
      {"in place", "<settings><id_links>" + link + "</id_links></settings>", {}},
  };
  for (const TCase& c : cases) {
    TAppSettings settings;
    Load(settings, c.File);
    EXPECT_EQ(settings.MisplacedIdLinks(), c.Misplaced) << c.Label;
    if (c.Misplaced.empty())
      continue;
    // Not read, and still in the file after a save, to be moved by hand.
    EXPECT_EQ(settings.IdLinks()->Links().size(),
              c.Label == std::string("link in a link") ? 1u : 0u)
        << c.Label;
    TAppSettings reread;
    Load(reread, Saved(settings));
    // The same report after a save and a new load shows that the element is still in the file and
    // still under the same parent.
    EXPECT_EQ(reread.MisplacedIdLinks(), c.Misplaced) << c.Label;
  }
  // The root may have any name; the links must still be in an <id_links>.
  TAppSettings settings;
  // The root is not taken for a group because of its name, so its link counts as lying directly in
  // the root.
  Load(settings, "<id_links>" + link + "</id_links>");
  EXPECT_EQ(settings.MisplacedIdLinks(), (std::vector<TMisplacedIdLink>{{link, "id_links"}}));
  EXPECT_TRUE(settings.IdLinks()->Links().empty());
}

TEST_F(SettingsFiles, AParseErrorNamesTheLineOfTheFile) {
  const fs::path file = FFolder / "Settings.xml";
  WriteFile(file, kDeclaration + "<settings>\n  <general_settings>\n    <roc_port>1</roc_pot>\n");
  TAppSettings settings;
  try {
    settings.LoadFromFile(file.string());
    FAIL() << "load did not fail";
  } catch (const ESettingsError& error) {
    EXPECT_NE(std::string(error.what()).find("at line 4, column 18"), std::string::npos)
        << error.what();
    EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
  }
}

// Accepts a few bytes, then fails every write.
class TFailingBuffer : public std::streambuf {
 protected:
  // Takes 16 bytes in all, however they are divided over the calls. Returning less than was asked
  // for is how a buffer tells its stream that a write failed.
  std::streamsize xsputn(const char*, std::streamsize count) override {
    const std::streamsize accepted = std::min(count, 16 - FWritten);
    FWritten += accepted;
    return accepted;
  }
  // Single characters arrive here because the buffer sets up no space of its own; the end-of-file
  // value refuses them.
  int_type overflow(int_type) override { return traits_type::eof(); }

 private:
  std::streamsize FWritten = 0;
};

TEST(AppSettingsFile, StreamFailingMidWriteRaises) {
  TFailingBuffer buffer;
  std::ostream stream(&buffer);
  TAppSettings settings;
  // A standard stream only notes a failed write in its state and throws nothing by default.
  // Without the exception a save cut off after 16 bytes would look like a success.
  EXPECT_THROW(settings.SaveToStream(stream), ESettingsError);
}

// --- The web page ------------------------------------------------------------

struct TWebValues {
  bool Enabled;
  std::string Listen;
  int32_t Port;
  std::string PasswordHash;
  bool operator==(const TWebValues&) const = default;
};

// The hash is put in quotes so that an empty one can be seen in a failure message.
std::ostream& operator<<(std::ostream& Stream, const TWebValues& V) {
  return Stream << V.Enabled << " " << V.Listen << " " << V.Port << " '" << V.PasswordHash << "'";
}

TWebValues WebValuesOf(const TAppSettings& Settings) {
  const TWebPageSettings& w = *Settings.WebPageSettings();
  // Matched to the fields of TWebValues by position, so the order here has to follow the
  // declaration.
  return {w.Enabled(), w.Listen(), w.Port(), w.PasswordHash()};
}

TEST(AppSettingsWebPage, DefaultsRoundTripAndAnnouncements) {
  TAppSettings settings;
  EXPECT_EQ(WebValuesOf(settings), (TWebValues{true, "loopback", 8058, ""}));
  std::vector<std::string> log;
  TRecorder root(log, "root");
  settings.OnChanged().Add(root.Handler());
  TWebPageSettings& web = *settings.WebPageSettings();
  web.SetEnabled(false);
  web.SetListen("fd00::5");
  web.SetPort(9000);
  web.SetPasswordHash("pbkdf2-sha256$600000$c2FsdA$a2V5");
  web.SetPort(9000);
  // Five setters were called, but the second SetPort(9000) finds its value already set and is not
  // announced.
  EXPECT_EQ(root.Count, 4);
  settings.OnChanged().Remove(root.Handler());
  const std::string text = Saved(settings);
  EXPECT_NE(text.find("  </general_settings>\n"
                      "  <web_page>\n"
                      "    <enabled>0</enabled>\n"
                      "    <listen>fd00::5</listen>\n"
                      "    <port>9000</port>\n"
                      "    <password_hash>pbkdf2-sha256$600000$c2FsdA$a2V5</password_hash>\n"
                      "  </web_page>\n"),
            std::string::npos)
      << text;
  TAppSettings reloaded;
  Load(reloaded, text);
  EXPECT_EQ(WebValuesOf(reloaded),
            (TWebValues{false, "fd00::5", 9000, "pbkdf2-sha256$600000$c2FsdA$a2V5"}));
  // A file of an older version, without the group, runs on the defaults and
  // gains it after the connection settings.
  TAppSettings old;
  Load(old, kPriorFile);
  EXPECT_EQ(WebValuesOf(old), WebValuesOf(TAppSettings()));
  EXPECT_NE(Saved(old).find("</general_settings>\n" + kDefaultWebPage), std::string::npos);
}

TEST_F(LoadCases, WebPageValuesReplaceOnlyWhatReadsWell) {
  // Every value differs from its default, so a value that was kept cannot be mistaken for one that
  // was reset.
  const TWebValues prior{false, "192.168.1.2", 9000, "pbkdf2-sha256$1$c2FsdA$a2V5"};
  const std::string priorFile = "<settings><web_page><enabled>0</enabled>"
                                "<listen>192.168.1.2</listen><port>9000</port>"
                                "<password_hash>pbkdf2-sha256$1$c2FsdA$a2V5</password_hash>"
                                "</web_page></settings>";
  const auto web = [](const std::string& Children) {
    return "<settings><web_page>" + Children + "</web_page></settings>";
  };
  // Works like With above, but starts from the web values of this test; the copy leaves prior
  // unchanged for the next case.
  const auto with = [&prior](void (*Change)(TWebValues&)) {
    TWebValues values = prior;
    Change(values);
    return values;
  };
  // Ports are taken from 1 to 65535, and a value outside keeps the earlier 9000. Listen values are
  // stored in one form, without surrounding blanks or brackets and with the keywords in lower
  // case. An empty password_hash is a value that clears the hash, unlike an empty host or listen
  // value, which is passed over.
  const std::vector<std::tuple<const char*, std::string, TWebValues>> cases = {
      {"empty group", web(""), prior},
      {"enabled maybe", web("<enabled>maybe</enabled>"), prior},
      {"enabled true", web("<enabled>true</enabled>"),
       with([](TWebValues& v) { v.Enabled = true; })},
      {"listen any", web("<listen>any</listen>"), with([](TWebValues& v) { v.Listen = "any"; })},
      {"listen Loopback with blanks", web("<listen> Loopback </listen>"),
       with([](TWebValues& v) { v.Listen = "loopback"; })},
      {"listen IPv6 in brackets", web("<listen>[::1]</listen>"),
       with([](TWebValues& v) { v.Listen = "::1"; })},
      {"listen host name", web("<listen>pi.local</listen>"), prior},
      {"listen 256.1.1.1", web("<listen>256.1.1.1</listen>"), prior},
      {"listen empty", web("<listen/>"), prior},
      {"port 0", web("<port>0</port>"), prior},
      {"port 65536", web("<port>65536</port>"), prior},
      {"port abc", web("<port>abc</port>"), prior},
      {"port 65535", web("<port>65535</port>"), with([](TWebValues& v) { v.Port = 65535; })},
      {"empty password_hash is none", web("<password_hash/>"),
       with([](TWebValues& v) { v.PasswordHash = ""; })},
      {"repeated groups, the last value counts",
       "<settings><web_page><port>1</port></web_page><web_page><port>2</port></web_page>"
       "</settings>",
       with([](TWebValues& v) { v.Port = 2; })},
      {"inside general_settings it is not read", General("<web_page><port>1</port></web_page>"),
       prior},
  };
  for (const auto& [label, file, expected] : cases) {
    TAppSettings settings;
    Load(settings, priorFile);
    ASSERT_EQ(WebValuesOf(settings), prior);
    Load(settings, file);
    EXPECT_EQ(WebValuesOf(settings), expected) << label;
  }
}

TEST(AppSettingsWebPage, WhatTheGroupHeldBeyondItsValuesStaysInItsPlace) {
  // The group stands before the general settings here, the reverse of a new file, and must stay
  // there. The port is already present, so only the other three values are added behind what the
  // group held, in their usual order.
  const std::string file = kDeclaration +
                           "<settings>\n"
                           "  <web_page tls=\"no\">\n"
                           "    <!-- the page -->\n"
                           "    <port>9000</port>\n"
                           "    <future>1</future>\n"
                           "  </web_page>\n" +
                           kDefaultGeneral + "</settings>\n";
  TAppSettings settings;
  Load(settings, file);
  settings.WebPageSettings()->SetListen("any");
  EXPECT_EQ(Saved(settings), kDeclaration +
                                 "<settings>\n"
                                 "  <web_page tls=\"no\">\n"
                                 "    <!-- the page -->\n"
                                 "    <port>9000</port>\n"
                                 "    <future>1</future>\n"
                                 "    <enabled>1</enabled>\n"
                                 "    <listen>any</listen>\n"
                                 "    <password_hash></password_hash>\n"
                                 "  </web_page>\n" +
                                 kDefaultGeneral + "</settings>\n");
}

TEST(AppSettingsWebPage, ListenValues) {
  struct TCase {
    const char* Text;
    const char* Value; // as the settings hold it; empty: refused
    // Whether the page could be reached from other machines. It is checked for accepted values
    // only; in the refused rows it has no effect.
    bool BeyondLoopback;
  };
  // An address is checked but not rewritten: "0:0:0:0:0:0:0:1" and capital hex digits stay as
  // typed, and only blanks, brackets and the case of the keywords change. All of 127.x.x.x is
  // loopback, also when mapped into IPv6. Refused are host names, leading zeros, parts above 255,
  // ports, zone names, a second "::" and any wrong number of groups.
  const TCase cases[] = {
      {"loopback", "loopback", false},
      {"LOOPBACK", "loopback", false},
      {"any", "any", true},
      {" Any\t", "any", true},
      {"127.0.0.1", "127.0.0.1", false},
      {"127.1.2.3", "127.1.2.3", false},
      {"0.0.0.0", "0.0.0.0", true},
      {"192.168.178.20", "192.168.178.20", true},
      {"255.255.255.255", "255.255.255.255", true},
      {"::1", "::1", false},
      {"[::1]", "::1", false},
      {"0:0:0:0:0:0:0:1", "0:0:0:0:0:0:0:1", false},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1", true},
      {"::", "::", true},
      {"fe80::1:2", "fe80::1:2", true},
      {"2001:DB8:0:0:1:0:0:1", "2001:DB8:0:0:1:0:0:1", true},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7::", true},
      {"", "", true},
      {"localhost", "", true},
      {"pi.local", "", true},
      {"1.2.3", "", true},
      {"1.2.3.4.5", "", true},
      {"01.2.3.4", "", true},
      {"1.2.3.256", "", true},
      {"1..3.4", "", true},
      {"1.2.3.4:80", "", true},
      {":::", "", true},
      {"1::2::3", "", true},
      {"1:2:3:4:5:6:7:8:9", "", true},
      {"1:2:3:4:5:6:7", "", true},
      {"::1:", "", true},
      {":1::", "", true},
      {"12345::", "", true},
      {"fe80::1%eth0", "", true},
      {"[::1", "", true},
      {"any thing", "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(WebListenValue(c.Text), c.Value);
    // Asked about the stored form and not the typed text: whatever WebListenValue returns must be
    // valid in its own right, and the empty string, its sign of refusal, must not be.
    EXPECT_EQ(IsWebListenValue(c.Value), *c.Value != 0);
    if (*c.Value) {
      EXPECT_EQ(WebListenBeyondLoopback(c.Value), c.BeyondLoopback);
    }
  }
}

} // namespace
} // namespace trellink
