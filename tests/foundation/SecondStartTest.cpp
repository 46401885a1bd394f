// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The call of a start that the single-instance lock refused: it reaches the
// holder's watcher on the main thread, a burst runs it once, the watcher
// ends cleanly whether or not a call ever came, and (POSIX) the caller writes
// into nothing but the holder's own private FIFO and never waits.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/MainThread.h"
#include "foundation/Utils.Platform.h"

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace trellink {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A name of this test run alone: on Windows the session's namespace is
// shared with whatever else runs there.
std::string UniqueName() {
  static int counter = 0;
#ifdef _WIN32
  const int process = _getpid();
#else
  const int process = static_cast<int>(getpid());
#endif
  return "Trellink.SecondStartTest." + std::to_string(process) + "." + std::to_string(++counter);
}

// Runs the main thread's queue until Done, or until a generous time has
// passed (a call that never comes fails the test instead of hanging it).
bool ProcessUntilOrGiveUp(const std::function<bool()>& Done) {
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  MainThread::ProcessUntil([&] { return Done() || std::chrono::steady_clock::now() > giveUp; });
  return Done();
}

class SecondStartTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "trellink-second-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FFolder = pattern;
    if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
      FOldRuntime = old;
    setenv("XDG_RUNTIME_DIR", FFolder.c_str(), 1);
  }
  void TearDown() override {
    if (FOldRuntime)
      setenv("XDG_RUNTIME_DIR", FOldRuntime->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
  }
  // Where the lock under Name puts its FIFO.
  fs::path CallFile(const std::string& Name) const {
    return FFolder / (Name + "-" + std::to_string(getuid()) + ".show");
  }

  fs::path FFolder;
  std::optional<std::string> FOldRuntime;
#endif

  void TearDownQueue() {
    while (MainThread::ProcessQueued()) {
    }
  }

  std::string FName = UniqueName();
  int FCalls = 0;
};

TEST_F(SecondStartTest, ARefusedStartsCallReachesTheHolderOnTheMainThreadAndABurstRunsItOnce) {
  const TSingleInstanceLock holder(FName);
  ASSERT_TRUE(holder.Acquired());
  const auto mainThread = std::this_thread::get_id();
  bool onMain = true;
  const TSecondStartWatcher watcher(holder, [&] {
    onMain = onMain && std::this_thread::get_id() == mainThread;
    ++FCalls;
  });
  ASSERT_TRUE(watcher.Listening());
  // The holder itself has nobody to call.
  EXPECT_FALSE(holder.SignalHolder());

  const TSingleInstanceLock second(FName);
  ASSERT_FALSE(second.Acquired());
  EXPECT_TRUE(second.SignalHolder());
  ASSERT_TRUE(ProcessUntilOrGiveUp([&] { return FCalls > 0; }));
  EXPECT_EQ(FCalls, 1);
  EXPECT_TRUE(onMain);

  // Calls that come while one waits for the main thread run it once: the
  // first round that runs anything runs exactly one.
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(second.SignalHolder());
  ASSERT_TRUE(ProcessUntilOrGiveUp([&] { return FCalls > 1; }));
  EXPECT_EQ(FCalls, 2);
  TearDownQueue();
}

TEST_F(SecondStartTest, TheWatcherEndsCleanlyAndACallAfterItsEndRunsNothing) {
  const TSingleInstanceLock holder(FName);
  ASSERT_TRUE(holder.Acquired());
  const TSingleInstanceLock second(FName);
  ASSERT_FALSE(second.Acquired());
  {
    // Never called: the destructor wakes and joins the waiting thread.
    const TSecondStartWatcher watcher(holder, [&] { ++FCalls; });
    EXPECT_TRUE(watcher.Listening());
  }
  // Nobody listens any more: the call is not handed over, and does not wait.
  EXPECT_FALSE(second.SignalHolder());
  {
    // A call that the watcher's end overtakes runs nothing afterwards.
    const TSecondStartWatcher watcher(holder, [&] { ++FCalls; });
    ASSERT_TRUE(watcher.Listening());
    EXPECT_TRUE(second.SignalHolder());
  }
  TearDownQueue();
  EXPECT_EQ(FCalls, 0);

  // A lock that was refused has no calls to wait for.
  const TSecondStartWatcher refused(second, [&] { ++FCalls; });
  EXPECT_FALSE(refused.Listening());
  // A new watcher on the same lock serves again.
  const TSecondStartWatcher again(holder, [&] { ++FCalls; });
  ASSERT_TRUE(again.Listening());
  EXPECT_TRUE(second.SignalHolder());
  EXPECT_TRUE(ProcessUntilOrGiveUp([&] { return FCalls > 0; }));
  TearDownQueue();
}

#ifndef _WIN32
TEST_F(SecondStartTest, ACallFromAnotherProcessReachesTheHolder) {
  // The child is made while this process has no other thread; it waits for
  // the word before it tries the lock.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    char word = 0;
    if (read(go[0], &word, 1) != 1)
      _exit(2);
    const TSingleInstanceLock lock(FName);
    _exit(!lock.Acquired() && lock.SignalHolder() ? 0 : 1);
  }
  close(go[0]);
  const TSingleInstanceLock holder(FName);
  ASSERT_TRUE(holder.Acquired());
  const TSecondStartWatcher watcher(holder, [&] { ++FCalls; });
  ASSERT_TRUE(watcher.Listening());
  const auto permissions = fs::status(CallFile(FName)).permissions();
  EXPECT_EQ(fs::status(CallFile(FName)).type(), fs::file_type::fifo);
  EXPECT_EQ(permissions & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(ProcessUntilOrGiveUp([&] { return FCalls > 0; }));
  TearDownQueue();
}

TEST_F(SecondStartTest, TheHolderReplacesWhatAnEndedCopyLeftAndRemovesItsFifoAtTheEnd) {
  // A file under the FIFO's name, readable by all, as a crash or an older
  // copy may have left it.
  const fs::path file = CallFile(FName);
  {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  const TSingleInstanceLock holder(FName);
  ASSERT_TRUE(holder.Acquired());
  {
    const TSecondStartWatcher watcher(holder, [] {});
    ASSERT_TRUE(watcher.Listening());
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}

// What may lie under the FIFO's name while no watcher of ours made it: the
// caller writes into none of it, and returns at once. A FIFO that somebody
// reads stands behind each, so that a written byte would show.
TEST_F(SecondStartTest, TheCallerWritesIntoNothingButAPrivateFifoAndNeverWaits) {
  struct TCase {
    const char* Name;
    // Makes the thing under Path; Fifo is a private FIFO with a reader.
    std::function<void(const fs::path& Path, const fs::path& Fifo)> Make;
  };
  const TCase cases[] = {
      {"a symbolic link to a private FIFO",
       [](const fs::path& Path, const fs::path& Fifo) { fs::create_symlink(Fifo, Path); }},
      {"a FIFO that others may open",
       [](const fs::path& Path, const fs::path&) {
         ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0);
         ASSERT_EQ(chmod(Path.c_str(), 0622), 0);
       }},
      {"a regular file", [](const fs::path& Path, const fs::path&) { std::ofstream(Path) << ""; }},
  };
  const TSingleInstanceLock holder(FName);
  ASSERT_TRUE(holder.Acquired());
  const TSingleInstanceLock second(FName);
  ASSERT_FALSE(second.Acquired());
  const fs::path path = CallFile(FName);
  const fs::path fifo = FFolder / "reader.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    std::error_code ignored;
    fs::remove(path, ignored);
    test.Make(path, fifo);
    // A FIFO under the name itself is read too: the caller must not take
    // it for a copy that ended.
    struct stat info {};
    const int own = lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)
                        ? open(path.c_str(), O_RDONLY | O_NONBLOCK)
                        : -1;
    EXPECT_FALSE(second.SignalHolder());
    // No byte: nothing (0 without a writer, -1 with one).
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0);
    if (own >= 0) {
      EXPECT_LE(read(own, &byte, 1), 0);
      close(own);
    }
  }

  // A private FIFO that nobody reads (its copy ended without removing it):
  // refused at once instead of waiting for a reader.
  std::error_code ignored;
  fs::remove(path, ignored);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(second.SignalHolder());
  // One that is read but full (the copy hangs): the call is not waited for.
  const int hung = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(hung, 0);
  const int filler = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  EXPECT_TRUE(second.SignalHolder());
  close(filler);
  close(hung);
  close(reader);
}
#endif

} // namespace
} // namespace trellink
