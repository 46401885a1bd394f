// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The mirrored layout objects: state translations both ways, command texts,
// locomotive speed conversion, change notification and the echo window.
#include "bridge/RocObjects.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Utils.Platform.h"
#include "foundation/Utils.XML.h"

namespace trellink {
namespace {

// The clock of these tests, moved by hand. The objects read it through TestTickCount once SetUp
// has installed that function. It starts at 100000, far more than 1000 ms after the stamp 0 of a
// new object, so a fresh object takes updates from both sides unless a test sets the count lower.
uint32_t GTickCount = 100000;
uint32_t TestTickCount() {
  return GTickCount;
}

// Records every change with the commands the controller would send for it,
// taken inside the callback as the controller does.
class TChangeRecorder : public TObject {
 public:
  struct TChange {
    TObject* Sender;
    int StateIndex;
    std::string VXMCommand;
    std::string RocCommand;
  };

  // The binding holds a plain pointer to this recorder, so the recorder must outlive the object.
  // The fixture's recorder does, because the objects are locals of the test body. Changes made
  // before the call are not recorded.
  void Attach(TRocObject& Object) {
    Object.SetOnChanged(TRocObjectChangeEvent::Bind<&TChangeRecorder::Changed>(this));
  }

  void Changed(TObject* Sender, int StateIndex) {
    auto* object = dynamic_cast<TRocObject*>(Sender);
    // A fatal assertion leaves only this callback, not the test that triggered it. The test goes
    // on with one change too few in the list.
    ASSERT_NE(object, nullptr);
    Changes.push_back(
        {Sender, StateIndex, object->GetVXMCommand(StateIndex), object->GetRocCommand(StateIndex)});
    // Thrown after the change has been recorded, so a failed send still counts in Changes. The
    // exception travels back through the setter to whoever called the update.
    if (FailSends)
      throw std::runtime_error("Send failed");
  }

  // Grows through a whole test and is not cleared in between, so later counts include the earlier
  // changes. Sender is valid only as long as the recorded object lives, while the command texts
  // are copies from the moment of the change.
  std::vector<TChange> Changes;
  bool FailSends = false;
};

class RocObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTickCount = 100000;
    // The source is set outside the fixture and would outlast it, which is why TearDown takes it
    // away again. Tests move GTickCount freely, so it is reset here first.
    SetTickCountSource(&TestTickCount);
  }
  void TearDown() override { SetTickCountSource(nullptr); }

  // Parses one element; the node is valid until the next call.
  IXMLNode Element(const std::string& Xml) {
    FDocument.LoadFromXML(Xml);
    return FDocument.DocumentElement();
  }

  static TVXMEvent Event(int32_t ID, std::vector<std::string> Params) {
    return TVXMEvent{ID, std::move(Params)};
  }

  // The objects keep a pointer to these settings, so they must live longer than the objects. Left
  // untouched, speeds come out as with a multiplier of 1: 75 percent gives 56.25 either way.
  TRocSettings FSettings;
  TChangeRecorder FRecorder;

 private:
  // Owns the nodes that Element returns; loading the next text replaces them.
  TXMLDocument FDocument;
};

// --- Switches ----------------------------------------------------------------

struct TSwitchCase {
  const char* Attributes; // type and swapstraight as written in the element
  // The input in the first table and the expected word in the second; Position has the opposite
  // role.
  const char* Rocrail;    // Rocrail's word
  const char* Position;   // the simulator's position
};

// Found by GoogleTest through the argument's type, so a failed case shows its values. The position
// is quoted to make an empty or padded one visible.
void PrintTo(const TSwitchCase& c, std::ostream* os) {
  *os << "[" << c.Attributes << "] " << c.Rocrail << " <-> \"" << c.Position << "\"";
}

class SwitchRocToVXMTest : public RocObjectsTest,
                           public ::testing::WithParamInterface<TSwitchCase> {};

TEST_P(SwitchRocToVXMTest, TranslatesRocrailStateToPosition) {
  const TSwitchCase& c = GetParam();
  TRocSwitch sw("sw1", &FSettings);
  FRecorder.Attach(sw);
  sw.UpdateFromRoc(
      Element(std::string("<sw id=\"sw1\" ") + c.Attributes + " state=\"" + c.Rocrail + "\"/>"));
  EXPECT_EQ(sw.State(), c.Position);
  // A new switch has an empty state, so whatever position results is a change. Type and swapping
  // come in the same element but raise no change of their own.
  ASSERT_EQ(FRecorder.Changes.size(), 1u);
  EXPECT_EQ(FRecorder.Changes[0].StateIndex, 0);
  EXPECT_EQ(FRecorder.Changes[0].VXMCommand, std::string("305;sw1;") + c.Position);
  EXPECT_EQ(sw.LastUpdateSource(), TRocUpdateSource::rsRoc);
}

// Swapping affects only the plain switch: a double crossing with swapstraight set still gives 2
// for right. The three-way switch has three positions for four words, so turnout and left both
// become 2. Words and type names match in either letter case.
INSTANTIATE_TEST_SUITE_P(
    Table1, SwitchRocToVXMTest,
    ::testing::Values(
        // Plain switch: "1" is the straight route.
        TSwitchCase{"", "straight", "1"}, TSwitchCase{"", "turnout", "0"},
        TSwitchCase{"", "right", "0"}, TSwitchCase{"", "left", "0"},
        TSwitchCase{"", "STRAIGHT", "1"}, TSwitchCase{"type=\"default\"", "straight", "1"},
        TSwitchCase{"swapstraight=\"false\"", "straight", "1"},
        // Swapped plain switch.
        TSwitchCase{"swapstraight=\"true\"", "straight", "0"},
        TSwitchCase{"swapstraight=\"true\"", "turnout", "1"},
        TSwitchCase{"swapstraight=\"1\"", "right", "1"},
        TSwitchCase{"swapstraight=\"TRUE\"", "left", "1"},
        // Double crossing.
        TSwitchCase{"type=\"dcrossing\"", "straight", "0"},
        TSwitchCase{"type=\"dcrossing\"", "turnout", "1"},
        TSwitchCase{"type=\"dcrossing\"", "right", "2"},
        TSwitchCase{"type=\"dcrossing\"", "left", "3"},
        TSwitchCase{"type=\"DCrossing\" swapstraight=\"true\"", "Right", "2"},
        // Three-way switch.
        TSwitchCase{"type=\"threeway\"", "straight", "0"},
        TSwitchCase{"type=\"threeway\"", "turnout", "2"},
        TSwitchCase{"type=\"threeway\"", "right", "1"},
        TSwitchCase{"type=\"threeway\"", "left", "2"},
        TSwitchCase{"type=\"ThreeWay\" swapstraight=\"true\"", "straight", "0"}));

// A missing state counts as straight, which is 1 for a plain switch that is not swapped.
TEST_F(RocObjectsTest, SwitchWithoutStateTakesStraight) {
  TRocSwitch sw("sw1", &FSettings);
  sw.UpdateFromRoc(Element("<sw id=\"sw1\"/>"));
  EXPECT_EQ(sw.State(), "1");
}

class SwitchVXMToRocTest : public RocObjectsTest,
                           public ::testing::WithParamInterface<TSwitchCase> {};

TEST_P(SwitchVXMToRocTest, TranslatesReportedPositionToRocrailWord) {
  const TSwitchCase& c = GetParam();
  TRocSwitch sw("sw1", &FSettings);
  // Sets type and swapping; the state it gives is replaced below.
  sw.UpdateFromRoc(Element(std::string("<sw id=\"sw1\" ") + c.Attributes + " state=\"none\"/>"));
  FRecorder.Attach(sw);
  sw.UpdateFromVXM(Event(100, {"sw1", c.Position}));
  // The position is stored as it was reported, even "7" or "x". It is turned into a Rocrail word
  // only when the command is built, using the type and swapping known at that time.
  EXPECT_EQ(sw.State(), c.Position);
  EXPECT_EQ(sw.GetRocCommand(0), std::string("<sw id=\"sw1\" cmd=\"") + c.Rocrail + "\" />");
}

// Each type ends in a catch-all. A plain switch compares with "0" only: that is turnout, or
// straight when swapped, and other text gives the opposite word. A double crossing knows 0, 1 and
// 2, a three-way switch 0 and 1, and the rest is left. The way back is therefore not exact: a
// three-way turnout goes out as 2 and returns as left.
INSTANTIATE_TEST_SUITE_P(
    Table2, SwitchVXMToRocTest,
    ::testing::Values(TSwitchCase{"", "turnout", "0"}, TSwitchCase{"", "straight", "1"},
                      TSwitchCase{"", "straight", "2"}, TSwitchCase{"", "straight", "7"},
                      TSwitchCase{"swapstraight=\"true\"", "straight", "0"},
                      TSwitchCase{"swapstraight=\"true\"", "turnout", "1"},
                      TSwitchCase{"swapstraight=\"true\"", "turnout", "2"},
                      TSwitchCase{"swapstraight=\"true\"", "turnout", "x"},
                      TSwitchCase{"type=\"dcrossing\"", "straight", "0"},
                      TSwitchCase{"type=\"dcrossing\"", "turnout", "1"},
                      TSwitchCase{"type=\"dcrossing\"", "right", "2"},
                      TSwitchCase{"type=\"dcrossing\"", "left", "3"},
                      TSwitchCase{"type=\"dcrossing\"", "left", "7"},
                      TSwitchCase{"type=\"threeway\"", "straight", "0"},
                      TSwitchCase{"type=\"threeway\"", "right", "1"},
                      TSwitchCase{"type=\"threeway\"", "left", "2"},
                      TSwitchCase{"type=\"threeway\"", "left", "3"},
                      // Exact comparison: padded or empty text is "any other text".
                      TSwitchCase{"", "straight", " 0"},
                      TSwitchCase{"type=\"dcrossing\"", "left", ""}));

TEST_F(RocObjectsTest, SwitchKeepsTypeAndSwappingWhenAttributesAbsentOrEmpty) {
  TRocSwitch sw("sw1", &FSettings);
  EXPECT_EQ(sw.Type(), TRocSwitchType::stDefault);
  EXPECT_FALSE(sw.SwapStraight());

  // Both values differ from the defaults, so the steps below can tell a value that was kept from
  // one that was reset.
  sw.UpdateFromRoc(Element("<sw id=\"sw1\" type=\"dcrossing\" swapstraight=\"true\"/>"));
  EXPECT_EQ(sw.Type(), TRocSwitchType::stDoubleCrossing);
  EXPECT_TRUE(sw.SwapStraight());

  sw.UpdateFromRoc(Element("<sw id=\"sw1\" state=\"left\"/>"));
  EXPECT_EQ(sw.Type(), TRocSwitchType::stDoubleCrossing);
  EXPECT_TRUE(sw.SwapStraight());
  // The 3 shows that the kept type is really used: a swapped plain switch would give 1 for left.
  EXPECT_EQ(sw.State(), "3");

  sw.UpdateFromRoc(Element("<sw id=\"sw1\" type=\"\" swapstraight=\"\" state=\"right\"/>"));
  EXPECT_EQ(sw.Type(), TRocSwitchType::stDoubleCrossing);
  EXPECT_TRUE(sw.SwapStraight());
  EXPECT_EQ(sw.State(), "2");

  // An unreadable Boolean takes the default, false.
  sw.UpdateFromRoc(Element("<sw id=\"sw1\" type=\"crossing\" swapstraight=\"yes\"/>"));
  // A type that is present but unknown resets to the default, unlike an empty one, which keeps the
  // type.
  EXPECT_EQ(sw.Type(), TRocSwitchType::stDefault);
  EXPECT_FALSE(sw.SwapStraight());

  sw.UpdateFromRoc(Element("<sw id=\"sw1\" type=\"THREEWAY\"/>"));
  EXPECT_EQ(sw.Type(), TRocSwitchType::stThreeWaySwitch);
}

TEST_F(RocObjectsTest, SwitchTakesOnlyCompleteOwnEvents) {
  TRocSwitch sw("sw1", &FSettings);
  FRecorder.Attach(sw);
  // Four events that must leave the switch alone: one without a position, one without parameters,
  // one with the number signals use, and one with the number sensors use, where the id comes
  // second.
  sw.UpdateFromVXM(Event(100, {"sw1"}));
  sw.UpdateFromVXM(Event(100, {}));
  sw.UpdateFromVXM(Event(200, {"sw1", "1"}));
  sw.UpdateFromVXM(Event(150, {"x", "sw1"}));
  EXPECT_EQ(sw.State(), "");
  EXPECT_TRUE(FRecorder.Changes.empty());

  // Extra parameters are allowed; the text is stored as it came.
  sw.UpdateFromVXM(Event(100, {"sw1", "Diverging", "extra"}));
  EXPECT_EQ(sw.State(), "Diverging");
  ASSERT_EQ(FRecorder.Changes.size(), 1u);
  EXPECT_EQ(FRecorder.Changes[0].RocCommand, "<sw id=\"sw1\" cmd=\"straight\" />");
}

// --- Signals -----------------------------------------------------------------

TEST_F(RocObjectsTest, SignalTranslatesBothWays) {
  struct TCase {
    const char* Element;
    const char* State;
  };
  // Only red and a missing state give 0. An empty state is not a missing one: it falls under any
  // other text and gives 1, like yellow and green.
  for (const TCase& c :
       {TCase{"<sg id=\"sg1\" state=\"red\"/>", "0"}, TCase{"<sg id=\"sg1\" state=\"RED\"/>", "0"},
        TCase{"<sg id=\"sg1\"/>", "0"}, TCase{"<sg id=\"sg1\" state=\"yellow\"/>", "1"},
        TCase{"<sg id=\"sg1\" state=\"green\"/>", "1"},
        TCase{"<sg id=\"sg1\" state=\"\"/>", "1"}}) {
    SCOPED_TRACE(c.Element);
    TRocSignal sg("sg1", &FSettings);
    sg.UpdateFromRoc(Element(c.Element));
    EXPECT_EQ(sg.State(), c.State);
    EXPECT_EQ(sg.GetVXMCommand(0), std::string("402;sg1;") + c.State);
  }

  struct TBack {
    const char* State;
    const char* Word;
  };
  // Only the exact text "0" is red. The comparison is not numeric, so "00" is green.
  for (const TBack& c :
       {TBack{"0", "red"}, TBack{"1", "green"}, TBack{"2", "green"}, TBack{"00", "green"}}) {
    SCOPED_TRACE(c.State);
    TRocSignal sg("sg1", &FSettings);
    sg.UpdateFromVXM(Event(200, {"sg1", c.State}));
    EXPECT_EQ(sg.State(), c.State);
    EXPECT_EQ(sg.GetRocCommand(0), std::string("<sg id=\"sg1\" cmd=\"") + c.Word + "\" />");
  }
}

TEST_F(RocObjectsTest, SignalYellowGoesBackAsGreen) {
  TRocSignal sg("sg1", &FSettings);
  sg.UpdateFromRoc(Element("<sg id=\"sg1\" state=\"yellow\"/>"));
  EXPECT_EQ(sg.State(), "1");
  // Yellow and green share position 1, so the word Rocrail sent cannot be recovered from the
  // state.
  EXPECT_EQ(sg.GetRocCommand(0), "<sg id=\"sg1\" cmd=\"green\" />");
}

TEST_F(RocObjectsTest, SignalIgnoresIncompleteAndForeignEvents) {
  TRocSignal sg("sg1", &FSettings);
  FRecorder.Attach(sg);
  sg.UpdateFromVXM(Event(200, {"sg1"}));
  sg.UpdateFromVXM(Event(100, {"sg1", "1"}));
  EXPECT_TRUE(FRecorder.Changes.empty());
  EXPECT_EQ(sg.State(), "");
}

// --- Feedback sensors --------------------------------------------------------

TEST_F(RocObjectsTest, FeedbackFollowsSimulatorOnly) {
  TRocFeedback fb("fb1", &FSettings);
  FRecorder.Attach(fb);

  // Rocrail only registers the sensor.
  fb.UpdateFromRoc(Element("<fb id=\"fb1\" state=\"true\"/>"));
  EXPECT_EQ(fb.State(), "");

  fb.UpdateFromVXM(Event(150, {"x", "fb1"}));
  fb.UpdateFromVXM(Event(150, {"x", "fb1"}));
  fb.UpdateFromVXM(Event(100, {"fb1", "0"}));
  fb.UpdateFromVXM(Event(151, {}));

  // The first report makes the sensor true and the second repeats it without a change. The two
  // events after them add just one change between them, to false.
  ASSERT_EQ(FRecorder.Changes.size(), 2u);
  EXPECT_EQ(FRecorder.Changes[0].RocCommand, "<fb id=\"fb1\" state=\"true\" />");
  EXPECT_EQ(FRecorder.Changes[1].RocCommand, "<fb id=\"fb1\" state=\"false\" />");
  // There is no command for the simulator, since a sensor's state comes from there.
  EXPECT_EQ(FRecorder.Changes[0].VXMCommand, "");
  EXPECT_EQ(fb.State(), "false");
}

// --- Locomotives -------------------------------------------------------------

struct TLocoCase {
  const char* Attributes;
  float Multiplier;
  const char* Speed;
};

void PrintTo(const TLocoCase& c, std::ostream* os) {
  *os << "[" << c.Attributes << "] x" << c.Multiplier << " -> " << c.Speed;
}

class LocoSpeedTest : public RocObjectsTest, public ::testing::WithParamInterface<TLocoCase> {};

TEST_P(LocoSpeedTest, ConvertsRocrailSpeed) {
  const TLocoCase& c = GetParam();
  FSettings.SetSpeedMultiplier(c.Multiplier);
  TRocLoco lc("lc1", &FSettings);
  FRecorder.Attach(lc);
  lc.UpdateFromRoc(Element(std::string("<lc id=\"lc1\" ") + c.Attributes + "/>"));
  EXPECT_EQ(lc.Speed(), c.Speed);
  // The same update can report the lights as well, so the number of changes is left open. The
  // speed has to be the first of them.
  ASSERT_FALSE(FRecorder.Changes.empty());
  EXPECT_EQ(FRecorder.Changes[0].VXMCommand, std::string("371;lc1;0;") + c.Speed);
}

// In km/h the result is V times the multiplier divided by 10: 80 x 1.5 / 10 = 12. In percent it is
// V times 0.75 times the multiplier: 100 x 0.75 x 2 = 150. A false dir and a false placing each
// turn the sign, so both together cancel out, and zero never gets a sign. An unreadable V gives 0,
// and an unreadable dir counts as forwards.
INSTANTIATE_TEST_SUITE_P(
    WorkedValues, LocoSpeedTest,
    ::testing::Values(TLocoCase{"V=\"80\" V_mode=\"kmh\"", 1.0f, "8"},
                      TLocoCase{"V=\"80\" V_mode=\"KMH\" dir=\"false\"", 1.0f, "-8"},
                      TLocoCase{"V=\"80\" V_mode=\"kmh\" dir=\"FALSE\" placing=\"false\"", 1.0f,
                                "8"},
                      TLocoCase{"V=\"80\" V_mode=\"kmh\" placing=\"false\"", 1.0f, "-8"},
                      TLocoCase{"V=\"80\" dir=\"no\"", 1.0f, "8"},
                      TLocoCase{"V=\"75\" V_mode=\"percent\"", 1.0f, "56.25"},
                      TLocoCase{"V=\"100\" V_mode=\"percent\"", 2.0f, "150"},
                      TLocoCase{"V=\"33.3\" V_mode=\"kmh\"", 1.0f, "3.33"},
                      TLocoCase{"V=\"0\" dir=\"false\"", 1.0f, "0"},
                      TLocoCase{"V=\"0\" V_mode=\"percent\" placing=\"false\"", 2.0f, "0"},
                      // A new locomotive counts in km/h.
                      TLocoCase{"V=\"50\"", 1.0f, "5"},
                      TLocoCase{"V=\"50\" V_mode=\"\"", 1.0f, "5"},
                      TLocoCase{"dir=\"false\"", 1.0f, "0"}, TLocoCase{"V=\"fast\"", 1.0f, "0"},
                      TLocoCase{"V=\"1,5\" V_mode=\"kmh\"", 1.0f, "0"},
                      TLocoCase{"V=\"80\" V_mode=\"kmh\" dir=\"false\"", 1.5f, "-12"}));

TEST_F(RocObjectsTest, LocoKeepsSpeedModeWhenAbsent) {
  TRocLoco lc("lc1", &FSettings);
  EXPECT_EQ(lc.VelocityType(), TRocVelocityType::vtAbsolute);
  lc.UpdateFromRoc(Element("<lc id=\"lc1\" V=\"10\" V_mode=\"percent\"/>"));
  EXPECT_EQ(lc.VelocityType(), TRocVelocityType::vtRelative);
  lc.UpdateFromRoc(Element("<lc id=\"lc1\" V=\"75\"/>"));
  // The same V of 75 means 56.25 while percent is remembered and 7.5 once km/h is named again, so
  // a lost mode would send a wrong speed without any error.
  EXPECT_EQ(lc.Speed(), "56.25");
  lc.UpdateFromRoc(Element("<lc id=\"lc1\" V=\"75\" V_mode=\"\"/>"));
  EXPECT_EQ(lc.VelocityType(), TRocVelocityType::vtRelative);
  lc.UpdateFromRoc(Element("<lc id=\"lc1\" V=\"75\" V_mode=\"Kmh\"/>"));
  EXPECT_EQ(lc.Speed(), "7.5");
}

TEST_F(RocObjectsTest, LocoSendsSpeedBeforeLightsAndOnlyWhatChanged) {
  TRocLoco lc("lc1", &FSettings);
  FRecorder.Attach(lc);
  lc.UpdateFromRoc(Element("<lc id=\"lc1\" V=\"80\" V_mode=\"kmh\" fn=\"true\"/>"));
  ASSERT_EQ(FRecorder.Changes.size(), 2u);
  EXPECT_EQ(FRecorder.Changes[0].StateIndex, 0);
  EXPECT_EQ(FRecorder.Changes[0].VXMCommand, "371;lc1;0;8");
  EXPECT_EQ(FRecorder.Changes[1].StateIndex, 1);
  EXPECT_EQ(FRecorder.Changes[1].VXMCommand, "381;lc1;1");
  EXPECT_EQ(FRecorder.Changes[1].RocCommand, "");

  // Same speed, lights off because "fn" is absent.
  lc.UpdateFromRoc(Element("<lc id=\"lc1\" V=\"80\"/>"));
  ASSERT_EQ(FRecorder.Changes.size(), 3u);
  EXPECT_EQ(FRecorder.Changes[2].VXMCommand, "381;lc1;0");

  lc.Stop();
  lc.Stop();
  // Two calls to Stop add one change, because the second finds the speed already at 0. A stop is
  // stamped as coming from Rocrail.
  ASSERT_EQ(FRecorder.Changes.size(), 4u);
  EXPECT_EQ(FRecorder.Changes[3].VXMCommand, "371;lc1;0;0");
  EXPECT_EQ(lc.LastUpdateSource(), TRocUpdateSource::rsRoc);

  // Locomotives take nothing from the simulator.
  lc.UpdateFromVXM(Event(371, {"lc1", "0", "5"}));
  EXPECT_EQ(lc.Speed(), "0");
  EXPECT_EQ(FRecorder.Changes.size(), 4u);
}

// One rule for the mirror's speeds and for Rocrail's "V" as it reports it.
TEST(RocLocoMovingTest, AnySpeedButZeroMoves) {
  for (const char* standing : {"", "0", "-0", "+0", "0.0", "0.00", "-0.0"})
    EXPECT_FALSE(TRocLoco::Moving(standing)) << standing;
  // Whatever is not plainly zero counts as moving, even text that is no number. The mirror's own
  // speed would be 0 for a V of "fast", so that case concerns V as Rocrail reports it.
  for (const char* moving : {"1", "-3", "12.5", "0.5", "-0.01", "INF", "-INF", "NAN", "fast"})
    EXPECT_TRUE(TRocLoco::Moving(moving)) << moving;
}

TEST_F(RocObjectsTest, LocoRejectsUnknownStateIndex) {
  TRocLoco lc("lc1", &FSettings);
  // Index 0 is the speed and 1 the lights; these are the neighbours on both sides. The error is
  // caught by hand because its text is checked too.
  for (int index : {2, -1}) {
    try {
      (void)lc.GetVXMCommand(index);
      ADD_FAILURE() << "no error for index " << index;
    } catch (const ERocObjectError& e) {
      EXPECT_STREQ(e.what(), "Unknown state index");
    }
  }
}

// --- Command texts -----------------------------------------------------------

TEST_F(RocObjectsTest, NameThatTheSimulatorCannotCarryGivesNoSimulatorCommand) {
  // The semicolon separates the fields of a simulator command. With the name "a;b" the text would
  // be "305;a;b;1", which reads as switch "a" in position "b". An empty command is given instead,
  // while the Rocrail command, which is XML, is still built.
  for (const char* name : {"a;b", "a\rb", "a\nb", ";"}) {
    SCOPED_TRACE(testing::PrintToString(name));
    TRocSwitch sw(name, &FSettings);
    sw.SetState("1", TRocUpdateSource::rsRoc);
    EXPECT_EQ(sw.GetVXMCommand(0), "");
    EXPECT_FALSE(sw.GetRocCommand(0).empty());

    TRocSignal sg(name, &FSettings);
    sg.SetState("1", TRocUpdateSource::rsRoc);
    EXPECT_EQ(sg.GetVXMCommand(0), "");

    TRocLoco lc(name, &FSettings);
    lc.SetSpeed("8", TRocUpdateSource::rsRoc);
    lc.SetLights("1", TRocUpdateSource::rsRoc);
    EXPECT_EQ(lc.GetVXMCommand(0), "");
    EXPECT_EQ(lc.GetVXMCommand(1), "");
  }
  // Other punctuation passes unchanged.
  TRocSwitch sw("W 1,a&b", &FSettings);
  sw.SetState("0", TRocUpdateSource::rsRoc);
  EXPECT_EQ(sw.GetVXMCommand(0), "305;W 1,a&b;0");
}

TEST_F(RocObjectsTest, RocrailCommandsEscapeAttributeValues) {
  const std::string name = "a&b<c>\"d'e";
  // The apostrophe stays as it is, because the values stand in double quotes.
  const std::string escaped = "a&amp;b&lt;c&gt;&quot;d'e";

  TRocSwitch sw(name, &FSettings);
  sw.SetState("1", TRocUpdateSource::rsVXM);
  EXPECT_EQ(sw.GetRocCommand(0), "<sw id=\"" + escaped + "\" cmd=\"straight\" />");

  TRocSignal sg(name, &FSettings);
  sg.SetState("0", TRocUpdateSource::rsVXM);
  EXPECT_EQ(sg.GetRocCommand(0), "<sg id=\"" + escaped + "\" cmd=\"red\" />");

  TRocFeedback fb(name, &FSettings);
  fb.SetState("true", TRocUpdateSource::rsVXM);
  EXPECT_EQ(fb.GetRocCommand(0), "<fb id=\"" + escaped + "\" state=\"true\" />");

  // The escaped text reads back as the name.
  TXMLDocument document;
  document.LoadFromXML(fb.GetRocCommand(0));
  EXPECT_EQ(GetAttributeString(document.DocumentElement(), "id", ""), name);
}

TEST(XMLAttributeEscapeTest, ReplacesTheFourSpecialCharacters) {
  EXPECT_EQ(XMLAttributeEscape(""), "");
  EXPECT_EQ(XMLAttributeEscape("plain id 7"), "plain id 7");
  // Each ampersand is replaced once, and the ones that the replacement brings in are not escaped
  // again.
  EXPECT_EQ(XMLAttributeEscape("&&"), "&amp;&amp;");
  EXPECT_EQ(XMLAttributeEscape("\"<x>\""), "&quot;&lt;x&gt;&quot;");
  EXPECT_EQ(XMLAttributeEscape("Weiche \xc3\xa4"), "Weiche \xc3\xa4");
  std::string out = "id=\"";
  AppendXMLAttributeEscaped(out, "a<b");
  // Only the appended text is escaped; the quote already in the string stays a quote.
  EXPECT_EQ(out, "id=\"a&lt;b");
}

// --- Change notification and echo window -------------------------------------

TEST_F(RocObjectsTest, NewObjectHasNoStampAndStartsEmpty) {
  TRocSwitch sw("sw1", &FSettings);
  EXPECT_EQ(sw.Name(), "sw1");
  // Stamp 0 together with the source Rocrail makes a new object look as if Rocrail had changed it
  // at tick 0. The echo window applies to it accordingly.
  EXPECT_EQ(sw.LastUpdate(), 0u);
  EXPECT_EQ(sw.LastUpdateSource(), TRocUpdateSource::rsRoc);
  EXPECT_FALSE(sw.OnChanged());
  EXPECT_EQ(sw.State(), "");
  // No callback bound: a change still stamps.
  sw.SetState("1", TRocUpdateSource::rsVXM);
  EXPECT_EQ(sw.LastUpdate(), GTickCount);
  EXPECT_EQ(sw.LastUpdateSource(), TRocUpdateSource::rsVXM);
}

TEST_F(RocObjectsTest, SameTextTwiceRaisesOneCallbackAndOneStamp) {
  TRocSignal sg("sg1", &FSettings);
  FRecorder.Attach(sg);
  GTickCount = 50000;
  sg.SetState("1", TRocUpdateSource::rsRoc);
  GTickCount = 50500;
  sg.SetState("1", TRocUpdateSource::rsRoc);
  EXPECT_EQ(FRecorder.Changes.size(), 1u);
  EXPECT_EQ(FRecorder.Changes[0].Sender, &sg);
  EXPECT_EQ(sg.LastUpdate(), 50000u);
  // Repeats do not stretch the window: 1001 ms after the first report.
  GTickCount = 51001;
  // 51001 - 50000 is 1001, just past the window. Had the repeat at 50500 set a new stamp, only 501
  // ms would have passed and the simulator would be refused.
  EXPECT_TRUE(sg.UpdateAllowed(TRocUpdateSource::rsVXM));

  // Letter case counts.
  sg.SetState("A", TRocUpdateSource::rsRoc);
  sg.SetState("a", TRocUpdateSource::rsRoc);
  EXPECT_EQ(FRecorder.Changes.size(), 3u);
}

TEST_F(RocObjectsTest, EchoWindowRefusesOtherSideForOneSecond) {
  struct TCase {
    uint32_t ChangedAt;
    uint32_t Elapsed;
    bool OtherSideAllowed;
  };
  // The limit is exclusive: 1000 ms are still refused, 1001 are allowed. The elapsed time is an
  // unsigned 32-bit difference, so the wrap does no harm: 0xFFFFFF00 + 1001 wraps to 745, and 745
  // - 0xFFFFFF00 is 1001 again. Comparing the ticks directly would fail here.
  for (const TCase& c :
       {TCase{100000, 0, false}, TCase{100000, 999, false}, TCase{100000, 1000, false},
        TCase{100000, 1001, true}, TCase{100000, 600000, true},
        // The counter wraps between the change and the question.
        TCase{0xFFFFFF00u, 1000, false}, TCase{0xFFFFFF00u, 1001, true},
        TCase{0xFFFFFFFFu, 1000, false}, TCase{0xFFFFFFFFu, 1001, true}}) {
    SCOPED_TRACE(testing::Message() << c.ChangedAt << " + " << c.Elapsed);
    TRocSwitch sw("sw1", &FSettings);
    GTickCount = c.ChangedAt;
    sw.SetState("0", TRocUpdateSource::rsRoc);
    EXPECT_EQ(sw.LastUpdate(), c.ChangedAt);
    GTickCount = c.ChangedAt + c.Elapsed;
    EXPECT_EQ(sw.UpdateAllowed(TRocUpdateSource::rsVXM), c.OtherSideAllowed);
    // The side that made the last change is not held up by the window, so it can send changes in
    // quick succession.
    EXPECT_TRUE(sw.UpdateAllowed(TRocUpdateSource::rsRoc));

    // The same holds the other way round.
    TRocFeedback fb("fb1", &FSettings);
    GTickCount = c.ChangedAt;
    fb.UpdateFromVXM(Event(150, {"x", "fb1"}));
    GTickCount = c.ChangedAt + c.Elapsed;
    EXPECT_EQ(fb.UpdateAllowed(TRocUpdateSource::rsRoc), c.OtherSideAllowed);
    EXPECT_TRUE(fb.UpdateAllowed(TRocUpdateSource::rsVXM));
  }
}

TEST_F(RocObjectsTest, NewObjectTakesSimulatorUpdatesOnceCounterIsPastOneSecond) {
  TRocSwitch sw("sw1", &FSettings);
  GTickCount = 1000;
  // The stamp is 0 and the source is Rocrail, so the simulator is refused until more than 1000 ms
  // show on the counter, though nothing has been changed yet.
  EXPECT_FALSE(sw.UpdateAllowed(TRocUpdateSource::rsVXM));
  GTickCount = 1001;
  EXPECT_TRUE(sw.UpdateAllowed(TRocUpdateSource::rsVXM));
}

TEST_F(RocObjectsTest, EchoWindowLeftCountsToTheFirstMillisecondTaken) {
  struct TCase {
    uint32_t ChangedAt;
    uint32_t Elapsed;
    uint32_t Left;
  };
  // The time left is 1001 minus the time elapsed, and not below 0. After 600 ms that is 401, also
  // across the wrap. Waiting exactly that long reaches the first tick at which UpdateAllowed says
  // yes.
  const TCase cases[] = {{70000, 0, 1001},
                         {70000, 1000, 1},
                         {70000, 1001, 0},
                         {70000, 50000, 0},
                         {0xFFFFFF00u, 600, 401}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Elapsed);
    TRocSignal sg("sg1", &FSettings);
    GTickCount = c.ChangedAt;
    sg.SetState("1", TRocUpdateSource::rsVXM);
    GTickCount = c.ChangedAt + c.Elapsed;
    EXPECT_EQ(sg.EchoWindowLeft(), c.Left);
  }
}

TEST_F(RocObjectsTest, ARefusedUpdateWaitsForTheWindowAndTheLatestCounts) {
  TXMLDocument scratch;
  TRocSwitch sw("sw1", &FSettings);
  FRecorder.Attach(sw);
  GTickCount = 70000;
  sw.UpdateFromVXM(Event(VXMEventSwitch, {"sw1", "0"})); // turnout, by the simulator
  sw.DeferUpdate(Element("<sw id=\"sw1\" state=\"turnout\"/>"));
  sw.DeferUpdate(Element("<sw id=\"sw1\" state=\"straight\"/>")); // replaces it
  sw.DeferUpdate(Event(VXMEventSwitch, {"sw1", "1"}));
  // Each side has its own waiting update. Dropping the simulator's leaves the one from Rocrail,
  // which is now "straight".
  sw.DropDeferredUpdate(TRocUpdateSource::rsVXM);
  EXPECT_TRUE(sw.HasDeferredUpdate());

  GTickCount = 71000;
  // At 71000 exactly 1000 ms have passed, so the update is still refused. It has to stay waiting
  // rather than be lost.
  sw.ApplyDeferredUpdates(scratch);
  EXPECT_EQ(sw.State(), "0");
  EXPECT_TRUE(sw.HasDeferredUpdate());

  GTickCount = 71001;
  sw.ApplyDeferredUpdates(scratch);
  EXPECT_EQ(sw.State(), "1");
  EXPECT_EQ(sw.LastUpdateSource(), TRocUpdateSource::rsRoc);
  EXPECT_FALSE(sw.HasDeferredUpdate());
  // The simulator's own report and the deferred Rocrail update; the replaced "turnout" left no
  // trace.
  ASSERT_EQ(FRecorder.Changes.size(), 2u);
  EXPECT_EQ(FRecorder.Changes[1].VXMCommand, "305;sw1;1");
}

TEST_F(RocObjectsTest, AWaitingEchoChangesNothingAndAFailedOneIsNotRetried) {
  TXMLDocument scratch;
  TRocSignal sg("sg1", &FSettings);
  FRecorder.Attach(sg);
  GTickCount = 70000;
  sg.UpdateFromRoc(Element("<sg id=\"sg1\" state=\"green\"/>"));
  sg.DeferUpdate(Event(VXMEventSignal, {"sg1", "1"}));
  GTickCount = 71001;
  sg.ApplyDeferredUpdates(scratch);
  // The waiting report says what Rocrail had already set, so applying it raises no change. It is
  // used up all the same.
  EXPECT_EQ(FRecorder.Changes.size(), 1u);
  EXPECT_FALSE(sg.HasDeferredUpdate());

  sg.DeferUpdate(Event(VXMEventSignal, {"sg1", "0"}));
  FRecorder.FailSends = true;
  // The unchanged report above set no new stamp, so the window that began at 70000 is over and
  // this update is applied at once. The state is stored before the callback throws, and the update
  // no longer waits afterwards.
  EXPECT_THROW(sg.ApplyDeferredUpdates(scratch), std::runtime_error);
  EXPECT_EQ(sg.State(), "0");
  EXPECT_FALSE(sg.HasDeferredUpdate());
}

TEST_F(RocObjectsTest, StandStillCommandLeavesTheSpeedAlone) {
  TRocLoco lc("lc1", &FSettings);
  lc.UpdateFromRoc(Element("<lc id=\"lc1\" V=\"80\"/>"));
  EXPECT_EQ(lc.GetVXMStandStillCommand(), "371;lc1;0;0");
  // Unlike Stop, this only builds the text. The mirrored speed stays 8 and no change is raised.
  EXPECT_EQ(lc.Speed(), "8");
  EXPECT_EQ(TRocLoco("a;b", &FSettings).GetVXMStandStillCommand(), "");
}

TEST_F(RocObjectsTest, FailedSendLeavesStateAndStampAndStopsTheUpdate) {
  TRocLoco lc("lc1", &FSettings);
  FRecorder.Attach(lc);
  FRecorder.FailSends = true;
  GTickCount = 70000;
  EXPECT_THROW(lc.UpdateFromRoc(Element("<lc id=\"lc1\" V=\"80\" fn=\"true\"/>")),
               std::runtime_error);
  // State and stamp are set before the callback and are not taken back when it throws. Giving the
  // same speed again would therefore raise no change and send nothing.
  EXPECT_EQ(lc.Speed(), "8");
  EXPECT_EQ(lc.LastUpdate(), 70000u);
  EXPECT_EQ(lc.Lights(), ""); // the lights of the same element were not applied
  EXPECT_EQ(FRecorder.Changes.size(), 1u);
}

// --- Kinds -------------------------------------------------------------------

class TDerivedLoco : public TRocLoco {
 public:
  using TRocLoco::TRocLoco;
};

TEST_F(RocObjectsTest, ElementNamesGiveKinds) {
  struct TCase {
    const char* Name;
    TRocObjectClass Kind;
  };
  const TRocObjectClass none;
  // The name must match in full, in either letter case; a prefix or a longer name gives no class.
  // The last one ends in the byte 0xD7, which is "W" with the top bit set, so folding the case by
  // masking bits would wrongly accept it.
  for (const TCase& c :
       {TCase{"sw", TRocObjectClass::Of<TRocSwitch>()},
        TCase{"SW", TRocObjectClass::Of<TRocSwitch>()},
        TCase{"sG", TRocObjectClass::Of<TRocSignal>()},
        TCase{"Lc", TRocObjectClass::Of<TRocLoco>()},
        TCase{"fb", TRocObjectClass::Of<TRocFeedback>()}, TCase{"", none}, TCase{"s", none},
        TCase{"sww", none}, TCase{"fn", none}, TCase{"plan", none}, TCase{"s\xd7", none}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(GetObjectClass(c.Name), c.Kind);
  }
  EXPECT_FALSE(GetObjectClass("bk"));
}

TEST_F(RocObjectsTest, ClassCreatesItsKindAndMatchesOnlyThatKind) {
  const TRocObjectClass loco = GetObjectClass("lc");
  ASSERT_TRUE(loco);
  std::unique_ptr<TRocObject> object = loco.Create("lc7", &FSettings);
  ASSERT_NE(dynamic_cast<TRocLoco*>(object.get()), nullptr);
  EXPECT_EQ(object->Name(), "lc7");
  EXPECT_EQ(object->Settings(), &FSettings);
  EXPECT_TRUE(loco.IsClassOf(*object));
  EXPECT_FALSE(GetObjectClass("sw").IsClassOf(*object));

  // A descendant is not exactly the kind.
  TDerivedLoco derived("lc8", &FSettings);
  // The match is on the exact type, where a dynamic_cast to TRocLoco would accept the descendant
  // as well.
  EXPECT_FALSE(loco.IsClassOf(derived));
  EXPECT_TRUE(TRocObjectClass::Of<TDerivedLoco>().IsClassOf(derived));
  EXPECT_NE(TRocObjectClass::Of<TDerivedLoco>(), loco);

  EXPECT_FALSE(TRocObjectClass().IsClassOf(*object));
  // An empty class matches no object and cannot create one: it throws instead of returning null.
  EXPECT_THROW(TRocObjectClass().Create("x", &FSettings), ERocObjectError);
}

} // namespace
} // namespace trellink
