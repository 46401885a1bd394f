// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The traffic log: texts laid out and cut, the bound in bytes with the drops
// counted, reading after a line across drops, two writers and a reader at
// once, and attaching to a controller whose traffic flows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/RocControl.h"
#include "bridge/RocTrafficLog.h"
#include "settings/AppSettings.h"
#include "tests/fakes/FakePeers.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;

constexpr size_t All = std::numeric_limits<size_t>::max();
constexpr size_t Rocrail = static_cast<size_t>(TRocTrafficSide::tsRocrail);
constexpr size_t Simulator = static_cast<size_t>(TRocTrafficSide::tsSimulator);

TVXMEvent Event(int32_t ID, std::vector<std::string> Params = {}) {
  TVXMEvent event;
  event.ID = ID;
  event.Params = std::move(Params);
  return event;
}

void AddEvents(TRocTrafficLog& Log, int From, int To, const std::string& Payload = {}) {
  for (int i = From; i <= To; ++i)
    Log.VXMEvent(nullptr, Event(i, {Payload}));
}

std::vector<std::string> Texts(const std::vector<TRocTrafficLine>& Lines) {
  std::vector<std::string> texts;
  for (const TRocTrafficLine& line : Lines)
    texts.push_back(line.Text);
  return texts;
}

TEST(TrafficText, RocrailMessagesAreLaidOutOneElementToALine) {
  struct TCase {
    const char* Message;
    const char* Shown;
  };
  const TCase cases[] = {
      {"<a/>", "<a/>"},
      {"<sw id=\"x\"/>", "<sw id=\"x\"/>"},
      {"<plan><swlist><sw id=\"a&gt;b\"/><sw id=\"c\"/></swlist><lclist/></plan>",
       "<plan>\n  <swlist>\n    <sw id=\"a>b\"/>\n    <sw id=\"c\"/>\n  </swlist>\n"
       "  <lclist/>\n</plan>"},
      // Text stays on the line of its element.
      {"<exception><text>Gleis 3 &lt;belegt&gt;</text></exception>",
       "<exception>\n  <text>Gleis 3 &lt;belegt&gt;</text>\n</exception>"},
      {"<a><b x='1' y=\"a/>b\"/><c>1</c></a>", "<a>\n  <b x=\"1\" y=\"a/>b\"/>\n  <c>1</c>\n</a>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TXMLDocument document;
    document.LoadFromXML(c.Message);
    const TCutText text = FormatXMLForDisplay(document.DocumentElement(), 1000);
    EXPECT_EQ(text.Text, c.Shown);
    EXPECT_EQ(text.LeftOut, 0u);
  }
  EXPECT_EQ(FormatXMLForDisplay(IXMLNode(), 1000).Text, "");
}

TEST(TrafficText, LongTextsAreCutAtALineOrCharacterBoundary) {
  // Many elements: the cut falls before a line break, and what is left out
  // is counted in bytes of the message.
  std::string plan = "<plan><swlist>";
  for (int i = 0; i < 1000; ++i)
    plan += "<sw id=\"switch" + std::to_string(i) + "\" state=\"straight\"/>";
  plan += "</swlist></plan>";
  TXMLDocument document;
  document.LoadFromXML(plan);
  const TCutText cut = FormatXMLForDisplay(document.DocumentElement(), 4096);
  ASSERT_LE(cut.Text.size(), 4096u);
  EXPECT_GT(cut.Text.size(), 4000u);
  EXPECT_TRUE(cut.Text.ends_with("\"straight\"/>")) << cut.Text.substr(cut.Text.size() - 40);
  // Every line shown is one element of the message; the rest is counted.
  size_t shown = 0;
  std::istringstream lines(cut.Text);
  for (std::string line; std::getline(lines, line);)
    shown += line.size() - line.find_first_not_of(' ');
  EXPECT_EQ(cut.LeftOut, plan.size() - shown);

  // One long line: cut at a character boundary, never inside "ä".
  const TCutText line = CutText(std::string(9, 'x') + "\xC3\xA4yz", 10);
  EXPECT_EQ(line.Text, std::string(9, 'x'));
  EXPECT_EQ(line.LeftOut, 4u);
  EXPECT_EQ(CutText("short", 10).LeftOut, 0u);
}

TEST(TrafficLog, TextsAreBuiltOnTheAddingThreadAndNumbered) {
  TRocTrafficLog log;
  EXPECT_EQ(log.LastSeq(), 0u);
  TXMLDocument document;
  document.LoadFromXML(R"(<sw id="sw 1" state="turnout"><x/></sw>)");
  log.RocMessage(nullptr, document.DocumentElement());
  log.VXMEvent(nullptr, Event(7, {"a", "b"}));
  log.Add(TRocTrafficSide::tsSimulator, TCutText{"first\r\nsecond\rthird", 5});
  // A text over the limit is cut as the handlers cut theirs, and what was
  // left out before counts too.
  log.Add(TRocTrafficSide::tsSimulator,
          TCutText{std::string(TRocTrafficLog::MaxTextBytes + 10, 'x'), 3});

  uint64_t dropped = 99;
  const std::vector<TRocTrafficLine> lines = log.Since(0, All, dropped);
  EXPECT_EQ(dropped, 0u);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(log.LastSeq(), 4u);
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].Seq, i + 1);
  EXPECT_EQ(lines[0].Side, TRocTrafficSide::tsRocrail);
  EXPECT_EQ(lines[0].Text, "<sw id=\"sw 1\" state=\"turnout\">\n  <x/>\n</sw>");
  EXPECT_EQ(lines[1].Side, TRocTrafficSide::tsSimulator);
  EXPECT_EQ(lines[1].Text, "7;a;b");
  EXPECT_EQ(lines[2].Text, "first\nsecond\nthird");
  EXPECT_EQ(lines[2].LeftOut, 5u);
  EXPECT_EQ(lines[3].Text.size(), TRocTrafficLog::MaxTextBytes);
  EXPECT_EQ(lines[3].LeftOut, 13u);
}

TEST(TrafficLog, HoldsItsBoundInBytesAndCountsWhatItDropped) {
  constexpr size_t bound = 64 * 1024;
  TRocTrafficLog log(bound);
  const std::string payload(500, 'p');
  for (int i = 1; i <= 2000; ++i) {
    log.VXMEvent(nullptr, Event(i, {payload}));
    ASSERT_LE(log.HeldBytes(), bound);
  }
  EXPECT_GT(log.HeldBytes(), bound / 2);
  EXPECT_LE(log.HeldCapacity(), bound);

  uint64_t dropped = 0;
  const std::vector<TRocTrafficLine> lines = log.Since(0, All, dropped);
  ASSERT_FALSE(lines.empty());
  // The newest are kept, without a gap, and the rest are counted.
  EXPECT_EQ(lines.back().Seq, 2000u);
  EXPECT_EQ(lines.back().Text, "2000;" + payload);
  EXPECT_EQ(dropped + lines.size(), 2000u);
  EXPECT_EQ(lines.front().Seq, dropped + 1);

  // What counts is the buffer: a short text in a large one moves into a
  // buffer of its size, so that a log of such texts keeps more than one.
  std::string roomy = "short";
  roomy.reserve(bound);
  log.Add(TRocTrafficSide::tsRocrail, TCutText{std::move(roomy), 0});
  log.Add(TRocTrafficSide::tsRocrail, TCutText{"newest", 0});
  EXPECT_EQ(Texts(log.Since(log.LastSeq() - 2, All, dropped)),
            (std::vector<std::string>{"short", "newest"}));
  EXPECT_LE(log.HeldCapacity(), bound);

  // A text larger than the bound allows is cut to half of it: the newest
  // line always stays, and within the bound.
  TRocTrafficLog small(1000);
  small.Add(TRocTrafficSide::tsSimulator, TCutText{std::string(5000, 'y'), 0});
  const std::vector<TRocTrafficLine> cut = small.Since(0, All, dropped);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].Text.size(), 500u);
  EXPECT_EQ(cut[0].LeftOut, 4500u);
  EXPECT_LE(small.HeldBytes(), 1000u);
}

TEST(TrafficLog, SinceReadsAfterALineAcrossDrops) {
  // 100 lines of which the oldest 40 are gone: each text holds about a
  // fortieth of the bound.
  const std::string payload(3000, 'q');
  const size_t perLine = payload.size() + 8 + TRocTrafficLog::LineOverhead;
  TRocTrafficLog log(60 * perLine + perLine / 2);
  AddEvents(log, 1, 100, payload);
  uint64_t dropped = 0;
  ASSERT_EQ(log.Since(0, All, dropped).front().Seq, 41u) << "the fixture's arithmetic";

  struct TCase {
    uint64_t Seq;
    size_t MaxLines;
    uint64_t FirstSeq; // 0: no line
    size_t Count;
    uint64_t Dropped;
  };
  const TCase cases[] = {
      {0, All, 41, 60, 40}, {0, 5, 41, 5, 40},    {25, All, 41, 60, 15}, {39, 3, 41, 3, 1},
      {40, All, 41, 60, 0}, {41, All, 42, 59, 0}, {90, All, 91, 10, 0},  {95, 2, 96, 2, 0},
      {99, All, 100, 1, 0}, {100, All, 0, 0, 0},  {500, All, 0, 0, 0},   {0, 0, 0, 0, 40},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "after " << c.Seq << ", at most " << c.MaxLines);
    dropped = 12345;
    const std::vector<TRocTrafficLine> lines = log.Since(c.Seq, c.MaxLines, dropped);
    EXPECT_EQ(dropped, c.Dropped);
    ASSERT_EQ(lines.size(), c.Count);
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].Seq, c.FirstSeq + i);
      EXPECT_TRUE(lines[i].Text.starts_with(std::to_string(lines[i].Seq) + ";"));
    }
  }
  // The newest N lines, as a page that starts with the last lines asks.
  const std::vector<TRocTrafficLine> last = log.Since(log.LastSeq() - 10, 10, dropped);
  ASSERT_EQ(last.size(), 10u);
  EXPECT_EQ(last.front().Seq, 91u);
  EXPECT_EQ(last.back().Seq, 100u);
}

TEST(TrafficLog, ACursorCountsTheDropsOfEachSide) {
  const std::string payload(3000, 'r');
  const size_t perLine = payload.size() + 8 + TRocTrafficLog::LineOverhead;
  TRocTrafficLog log(10 * perLine + perLine / 2);
  // Lines 1 to 4: two of each side; the reader takes them all.
  for (int i = 1; i <= 4; ++i)
    log.Add(i % 2 ? TRocTrafficSide::tsRocrail : TRocTrafficSide::tsSimulator,
            TCutText{std::to_string(i) + ";" + payload, 0});
  TRocTrafficCursor cursor;
  std::array<uint64_t, 2> dropped{};
  EXPECT_EQ(log.Since(cursor, All, dropped).size(), 4u);
  EXPECT_EQ(cursor.Seq, 4u);
  EXPECT_EQ(cursor.RocrailLines, 2u);
  EXPECT_EQ(dropped, (std::array<uint64_t, 2>{0, 0}));

  // Lines 5 to 30: Rocrail's are 5 to 9 and every third after; 20 lines are
  // dropped, of which 1 to 4 the reader had.
  for (int i = 5; i <= 30; ++i)
    log.Add(i < 10 || i % 3 == 0 ? TRocTrafficSide::tsRocrail : TRocTrafficSide::tsSimulator,
            TCutText{std::to_string(i) + ";" + payload, 0});
  uint64_t total = 0;
  ASSERT_EQ(log.Since(0, All, total).front().Seq, 21u) << "the fixture's arithmetic";
  // Dropped after 4: 5..20, Rocrail's 5..9, 12, 15, 18 (8), the simulator's 8.
  std::vector<TRocTrafficLine> lines = log.Since(cursor, 3, dropped);
  EXPECT_EQ(dropped, (std::array<uint64_t, 2>{8, 8}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.front().Seq, 21u);
  EXPECT_EQ(cursor.Seq, 23u);
  // 21 is Rocrail's; the rest follow without drops.
  lines = log.Since(cursor, All, dropped);
  EXPECT_EQ(dropped, (std::array<uint64_t, 2>{0, 0}));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines.front().Seq, 24u);
  EXPECT_EQ(cursor.Seq, 30u);
  EXPECT_EQ(cursor.RocrailLines, 2u + 5 + 7); // 1, 3; 5..9; 12..30 by 3
  EXPECT_TRUE(log.Since(cursor, All, dropped).empty());

  // A reader that fell behind by more than the log holds gets only drops
  // first, then the lines.
  TRocTrafficCursor late;
  lines = log.Since(late, 0, dropped);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(dropped, (std::array<uint64_t, 2>{10, 10}));
  EXPECT_EQ(late.Seq, 20u);
  EXPECT_EQ(log.Since(late, All, dropped).size(), 10u);
  EXPECT_EQ(dropped, (std::array<uint64_t, 2>{0, 0}));
  EXPECT_EQ(late.RocrailLines, cursor.RocrailLines);
}

TEST(TrafficLog, TwoWritersAndAReaderAtOnce) {
  // Two reader threads of a controller add while a reader of the log reads
  // as fast as it can: every line is read or counted as dropped, in the
  // order each writer added it, and the bound holds throughout.
  constexpr int perWriter = 20000;
  constexpr size_t bound = 32 * 1024;
  TRocTrafficLog log(bound);
  // Relaxed, so that the count orders nothing between the writers.
  std::atomic<int> wakeUps{0};
  const auto watch = std::make_shared<const TRocTrafficLog::TAddedFunc>(
      [&] { wakeUps.fetch_add(1, std::memory_order_relaxed); });
  log.Watch(watch);
  std::atomic<int> writing{2};
  const auto writer = [&](TRocTrafficSide Side) {
    for (int i = 1; i <= perWriter; ++i) {
      if (Side == TRocTrafficSide::tsSimulator) {
        log.VXMEvent(nullptr, Event(i));
      } else {
        TXMLDocument document;
        document.LoadFromXML("<sw id=\"" + std::to_string(i) + "\"/>");
        log.RocMessage(nullptr, document.DocumentElement());
      }
    }
    --writing;
  };
  std::thread rocrail(writer, TRocTrafficSide::tsRocrail);
  std::thread simulator(writer, TRocTrafficSide::tsSimulator);

  TRocTrafficCursor cursor;
  std::array<uint64_t, 2> dropped{};
  std::array<uint64_t, 2> seen{};
  std::array<uint64_t, 2> lost{};
  std::array<int, 2> lastNumber{};
  uint64_t lastSeq = 0;
  bool inOrder = true;
  size_t reads = 0;
  for (;;) {
    const bool done = writing == 0;
    const std::vector<TRocTrafficLine> lines = log.Since(cursor, 100, dropped);
    for (const TRocTrafficLine& line : lines) {
      const size_t side = static_cast<size_t>(line.Side);
      const int number = side == Rocrail ? std::stoi(line.Text.substr(8)) : std::stoi(line.Text);
      inOrder = inOrder && line.Seq > lastSeq && number > lastNumber[side];
      lastSeq = line.Seq;
      lastNumber[side] = number;
      ++seen[side];
    }
    lost[Rocrail] += dropped[Rocrail];
    lost[Simulator] += dropped[Simulator];
    if (done && cursor.Seq == log.LastSeq())
      break;
    // Walking the lines holds the log's lock: now and then only, or the
    // writers would mostly wait.
    if (lines.empty()) {
      std::this_thread::yield();
    } else if (++reads % 16 == 0) {
      EXPECT_LE(log.HeldBytes(), bound);
    }
  }
  rocrail.join();
  simulator.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(log.LastSeq(), 2u * perWriter);
  EXPECT_EQ(seen[Rocrail] + lost[Rocrail], static_cast<uint64_t>(perWriter));
  EXPECT_EQ(seen[Simulator] + lost[Simulator], static_cast<uint64_t>(perWriter));
  // A writer that finished first may see its last lines pushed out by the
  // other's: then they were counted as dropped.
  for (const size_t side : {Rocrail, Simulator})
    EXPECT_TRUE(lastNumber[side] == perWriter || lost[side] > 0) << side;
  EXPECT_TRUE(lastNumber[Rocrail] == perWriter || lastNumber[Simulator] == perWriter);
  EXPECT_EQ(wakeUps, 2 * perWriter);
}

TEST(TrafficLog, AWatcherThatWentIsNotCalled) {
  TRocTrafficLog log;
  int first = 0, second = 0;
  auto watchFirst = std::make_shared<const TRocTrafficLog::TAddedFunc>([&] { ++first; });
  auto watchSecond = std::make_shared<const TRocTrafficLog::TAddedFunc>([&] { ++second; });
  log.Watch(watchFirst);
  log.Watch(watchSecond);
  AddEvents(log, 1, 2);
  watchFirst.reset();
  AddEvents(log, 3, 3);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 3);
}

// Wakes a waiting test whenever a log takes a line.
class TLineWaiter {
 public:
  explicit TLineWaiter(TRocTrafficLog& Log)
      : FLog(Log), FWatch(std::make_shared<const TRocTrafficLog::TAddedFunc>([this] {
          { const std::lock_guard guard(FLock); }
          FAdded.notify_all();
        })) {
    FLog.Watch(FWatch);
  }
  // Whether the log has a line after Seq.
  bool WaitBeyond(uint64_t Seq) {
    std::unique_lock guard(FLock);
    return FAdded.wait_for(guard, 10s, [&] { return FLog.LastSeq() > Seq; });
  }

 private:
  TRocTrafficLog& FLog;
  std::mutex FLock;
  std::condition_variable FAdded;
  std::shared_ptr<const TRocTrafficLog::TAddedFunc> FWatch;
};

TEST(TrafficLog, AttachesToAControllerAndDetachesWhileTrafficFlows) {
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  simulator.SetRecording(false);
  TAppSettings settings;
  TGeneralSettings* general = settings.GeneralSettings();
  general->SetAutoConnect(false);
  SetFakePeers(*general, roc, simulator);
  TRocControl control(general);
  control.Connect(true);
  ASSERT_EQ(control.ConnectionState(), TRocConnectionState::csConnected);

  // Both peers send until the test has done its rounds.
  std::atomic<bool> stop{false};
  std::thread rocrail([&] {
    const std::vector<std::string> batch(20, "<sw id=\"sw1\" state=\"straight\"/>");
    try {
      while (!stop)
        roc.SendMessages(batch);
    } catch (const std::exception&) {
      // The bridge went first.
    }
  });
  std::thread events([&] {
    while (!stop && simulator.SendEvent("100;x")) {
    }
  });

  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto log = std::make_unique<TRocTrafficLog>();
    TLineWaiter waiter(*log);
    log->Attach(&control);
    EXPECT_EQ(log->Control(), &control);
    ASSERT_TRUE(waiter.WaitBeyond(0));
    if (round % 2) {
      // Going while attached detaches on the way (AddressSanitizer and
      // ThreadSanitizer watch the reader threads).
      log.reset();
      EXPECT_FALSE(control.OnRocMessage());
      EXPECT_FALSE(control.OnVXMEvent());
      continue;
    }
    log->Detach();
    EXPECT_EQ(log->Control(), nullptr);
    const uint64_t last = log->LastSeq();
    // Traffic goes on, into another log, and no longer into this one.
    TRocTrafficLog next;
    TLineWaiter nextWaiter(next);
    next.Attach(&control);
    ASSERT_TRUE(nextWaiter.WaitBeyond(0));
    next.Detach();
    EXPECT_EQ(log->LastSeq(), last);
  }

  // Detaching leaves an observer set since in place.
  TRocTrafficLog log;
  log.Attach(&control);
  TRocTrafficLog other;
  control.SetOnVXMEvent(TVXMEventFunc::Bind<&TRocTrafficLog::VXMEvent>(&other));
  log.Detach();
  EXPECT_TRUE(control.OnVXMEvent());
  EXPECT_FALSE(control.OnRocMessage());
  control.SetOnVXMEvent({});

  stop = true;
  control.Disconnect();
  rocrail.join();
  events.join();
}

} // namespace
} // namespace trellink
