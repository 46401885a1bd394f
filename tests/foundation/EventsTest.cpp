// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Multicast events, method equality and the simulator command format.
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Common.Classes.h"
#include "foundation/SharedTypes.h"

namespace trellink {
namespace {

using TLog = std::vector<std::string>;

// Writes its name into the log when called and then runs OnCall, which
// lets a test act on the event from inside a pass.
class TSubscriber : public TObject {
 public:
  // The log is held by reference and must outlive the subscriber.
  TSubscriber(std::string Name, TLog& Log) : FName(std::move(Name)), FLog(Log) {}

  void Handle(TObject* Sender) {
    FLog.push_back(FName);
    LastSender = Sender;
    if (OnCall)
      OnCall();
  }
  // Has the same signature as Handle, so a handler can differ from another in its member function
  // alone.
  void Other(TObject*) {}

  // Binds anew on each call. Remove therefore has to find a handler by comparing object and member
  // function, not by the identity of one stored value.
  TNotifyEvent Handler() { return TNotifyEvent::Bind<&TSubscriber::Handle>(this); }

  std::function<void()> OnCall;
  TObject* LastSender = nullptr;

 private:
  std::string FName;
  TLog& FLog;
};

class MultiNotifyEventTest : public ::testing::Test {
 protected:
  // Declared before the subscribers, which take a reference to it.
  TLog Log;
  TMultiNotifyEvent Event;
  TSubscriber A{"A", Log}, B{"B", Log}, C{"C", Log}, D{"D", Log};

  // Clears the log first and returns a copy, so an expectation sees the calls of one pass.
  TLog Pass() {
    Log.clear();
    Event.Invoke(&Event);
    return Log;
  }
};

TEST_F(MultiNotifyEventTest, CallsInSubscriptionOrderWithSender) {
  Event.Add(B.Handler());
  Event.Add(A.Handler());
  Event.Add(C.Handler());
  EXPECT_EQ(Pass(), (TLog{"B", "A", "C"}));
  EXPECT_EQ(A.LastSender, &Event);
}

TEST_F(MultiNotifyEventTest, HandlerAddedTwiceIsCalledTwiceAndRemovedOnceAtATime) {
  Event.Add(A.Handler());
  Event.Add(B.Handler());
  Event.Add(A.Handler());
  EXPECT_EQ(Pass(), (TLog{"A", "B", "A"}));
  // The first of the two entries goes: A, B, A becomes B, A and not A, B.
  Event.Remove(A.Handler());
  EXPECT_EQ(Pass(), (TLog{"B", "A"}));
}

TEST_F(MultiNotifyEventTest, RemoveOfNeverAddedChangesNothing) {
  Event.Remove(A.Handler()); // no list at all
  EXPECT_TRUE(Event.Empty());
  Event.Add(A.Handler());
  Event.Remove(B.Handler());
  // Same object, other member function: not the same handler.
  Event.Remove(TNotifyEvent::Bind<&TSubscriber::Other>(&A));
  EXPECT_EQ(Pass(), (TLog{"A"}));
}

TEST_F(MultiNotifyEventTest, RemovingTheLastHandlerLeavesNoList) {
  Event.Add(A.Handler());
  Event.Add(B.Handler());
  Event.Remove(A.Handler());
  EXPECT_FALSE(Event.Empty());
  Event.Remove(B.Handler());
  EXPECT_TRUE(Event.Empty());
  EXPECT_EQ(Pass(), TLog{});
}

TEST_F(MultiNotifyEventTest, HandlerRemovedDuringThePassIsSkipped) {
  Event.Add(A.Handler());
  Event.Add(B.Handler());
  Event.Add(C.Handler());
  // C is still listed when the pass starts and is gone when its turn comes, so the pass has to
  // check the list again before it calls.
  A.OnCall = [this] { Event.Remove(C.Handler()); };
  EXPECT_EQ(Pass(), (TLog{"A", "B"}));
}

TEST_F(MultiNotifyEventTest, DuplicateStillListedAfterOneRemovalIsCalledAgain) {
  Event.Add(A.Handler());
  Event.Add(A.Handler());
  // One of two equal entries goes during the first call. The other still stands in the list, so
  // this pass logs A twice and the next one once.
  A.OnCall = [this] {
    Event.Remove(A.Handler());
    A.OnCall = nullptr;
  };
  EXPECT_EQ(Pass(), (TLog{"A", "A"}));
  EXPECT_EQ(Pass(), (TLog{"A"}));
}

TEST_F(MultiNotifyEventTest, HandlerAddedDuringThePassWaitsForTheNextPass) {
  Event.Add(A.Handler());
  Event.Add(B.Handler());
  // D enters the list at once but lies beyond the entries this pass set out to call.
  A.OnCall = [this] {
    Event.Add(D.Handler());
    A.OnCall = nullptr;
  };
  EXPECT_EQ(Pass(), (TLog{"A", "B"}));
  EXPECT_EQ(Pass(), (TLog{"A", "B", "D"}));
}

TEST_F(MultiNotifyEventTest, ClearDuringThePassEndsItAfterTheClearingHandler) {
  Event.Add(A.Handler());
  Event.Add(B.Handler());
  Event.Add(C.Handler());
  // B has already logged itself when it clears the list, so it appears in the result and C does
  // not.
  B.OnCall = [this] { Event.Clear(); };
  EXPECT_EQ(Pass(), (TLog{"A", "B"}));
  EXPECT_TRUE(Event.Empty());
  EXPECT_EQ(Pass(), TLog{});
}

TEST_F(MultiNotifyEventTest, ErrorLeavesThePassAndReleasesTheLock) {
  Event.Add(A.Handler());
  Event.Add(B.Handler());
  Event.Add(C.Handler());
  // B logs its name before it throws, which is why the log ends with B and C is missing.
  B.OnCall = [] { throw std::runtime_error("handler failed"); };
  Log.clear();
  EXPECT_THROW(Event.Invoke(nullptr), std::runtime_error);
  EXPECT_EQ(Log, (TLog{"A", "B"}));

  // Another thread can still take the lock: the pass let go of it.
  std::thread other([this] { Event.Add(D.Handler()); });
  // Add from inside a pass works on the same thread, as the tests above show, so another thread is
  // needed to notice a lock still held; this join would then wait without end.
  other.join();
  B.OnCall = nullptr;
  EXPECT_EQ(Pass(), (TLog{"A", "B", "C", "D"}));
}

TEST(MethodTest, EqualWhenSameMemberFunctionOfSameObject) {
  TLog log;
  // Two objects of one class, so that the comparisons below can change the object and the member
  // function separately.
  TSubscriber first("1", log), second("2", log);
  const TNotifyEvent handle = TNotifyEvent::Bind<&TSubscriber::Handle>(&first);
  EXPECT_EQ(handle, TNotifyEvent::Bind<&TSubscriber::Handle>(&first));
  EXPECT_NE(handle, TNotifyEvent::Bind<&TSubscriber::Handle>(&second));
  EXPECT_NE(handle, TNotifyEvent::Bind<&TSubscriber::Other>(&first));
  EXPECT_NE(handle, TNotifyEvent());
  EXPECT_TRUE(handle.Assigned());
  EXPECT_FALSE(TNotifyEvent().Assigned());
  EXPECT_EQ(handle.Object(), &first);
}

struct TFormatCase {
  int32_t ID;
  std::vector<std::string> Params;
  std::string Expected;
};

class FormatCommandTest : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(FormatCommandTest, BuildsTheLine) {
  const TFormatCase& c = GetParam();
  EXPECT_EQ(FormatCommand(c.ID, std::span<const std::string>(c.Params)), c.Expected);
}

// No parameters and one empty parameter differ: 7 with {} gives "7", with {""} it gives "7;". A
// semicolon inside a parameter is passed on, so "a;b" reads like two parameters. The smallest
// 32-bit number covers a value whose sign cannot simply be turned.
INSTANTIATE_TEST_SUITE_P(Lines, FormatCommandTest,
                         ::testing::Values(TFormatCase{7, {}, "7"},
                                           TFormatCase{-3, {"x", "y"}, "-3;x;y"},
                                           TFormatCase{7, {""}, "7;"},
                                           TFormatCase{305, {"12", "0"}, "305;12;0"},
                                           // Parameters go out unescaped.
                                           TFormatCase{1, {"a;b", " c "}, "1;a;b; c "},
                                           TFormatCase{INT32_MIN, {}, "-2147483648"}));

// The overload for a braced list must build the same lines as the one for a span, including the
// difference between an empty list and an empty parameter.
TEST(FormatCommandListTest, InitializerListMatchesSpan) {
  EXPECT_EQ(FormatCommand(-3, {"x", "y"}), "-3;x;y");
  EXPECT_EQ(FormatCommand(7, {}), "7");
  EXPECT_EQ(FormatCommand(7, {""}), "7;");
}

} // namespace
} // namespace trellink
