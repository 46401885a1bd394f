// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// trellink-demo-peers and the built program, both as processes, the way
// `./build.sh demo` starts them: the program finds the peers through the
// settings file the peers wrote, asks for the plan, pushes it to the
// simulator, and carries the scene both ways. TRELLINK_TEST_PROGRAM and
// TRELLINK_TEST_DEMO_PEERS in the environment name other copies of the two
// (scripts that run the built ones under an emulator).
#include <gtest/gtest.h>

#include <chrono>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/tools/DemoTraffic.h"

namespace trellink {
namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

QString ProgramPath(const char* Variable, const char* Built) {
  const QString chosen = qEnvironmentVariable(Variable);
  return chosen.isEmpty() ? QString::fromUtf8(Built) : chosen;
}

class DemoProgramTest : public testing::Test {
 protected:
  void TearDown() override {
    for (QProcess* process : {&FProgram, &FPeers})
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
  }

  QString Path(const char* Name) const { return FTemp.filePath(QString::fromUtf8(Name)); }

  // Reads what the peers printed until Done holds or the deadline passes;
  // generous deadlines for loaded machines, left as soon as Done holds.
  template <typename F> bool ReadPeersUntil(F Done, std::chrono::seconds Timeout) {
    const auto deadline = TClock::now() + Timeout;
    while (!Done()) {
      if (TClock::now() >= deadline || FPeers.state() == QProcess::NotRunning)
        return Done();
      FPeers.waitForReadyRead(100);
      while (FPeers.canReadLine()) {
        QByteArray line = FPeers.readLine();
        line.chop(line.endsWith('\n') ? 1 : 0);
        FOutput.push_back(line.toStdString());
        FTraffic.Add(FOutput.back());
      }
    }
    return true;
  }

  bool Printed(std::string_view Start) const {
    for (const std::string& line : FOutput)
      if (line.starts_with(Start))
        return true;
    return false;
  }

  QTemporaryDir FTemp;
  QProcess FPeers;
  QProcess FProgram;
  std::vector<std::string> FOutput;
  TDemoTraffic FTraffic;
};

TEST_F(DemoProgramTest, TheProgramBridgesTheDemoPeers) {
  ASSERT_TRUE(FTemp.isValid());
  ASSERT_TRUE(QDir().mkpath(Path("run")));
  FPeers.setProgram(ProgramPath("TRELLINK_TEST_DEMO_PEERS", TRELLINK_DEMO_PEERS));
  FPeers.setArguments({Path("data")});
  FPeers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  FPeers.start();
  ASSERT_TRUE(FPeers.waitForStarted(5000)) << FPeers.errorString().toStdString();
  ASSERT_TRUE(ReadPeersUntil([&] { return Printed("Settings for Trellink written to"); }, 30s));
  EXPECT_TRUE(Printed("Rocrail server on 127.0.0.1:"));
  EXPECT_TRUE(Printed("Simulator on 127.0.0.1:"));

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_DATA_HOME"), Path("data"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path("run"));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
  FProgram.setProcessEnvironment(environment);
  FProgram.setProgram(ProgramPath("TRELLINK_TEST_PROGRAM", TRELLINK_EXECUTABLE));
  FProgram.start();
  ASSERT_TRUE(FProgram.waitForStarted(5000)) << FProgram.errorString().toStdString();

  EXPECT_TRUE(ReadPeersUntil([&] { return FTraffic.Complete(); }, 90s)) << FTraffic.Summary();
  EXPECT_EQ(FProgram.state(), QProcess::Running);

  // The program exits on its own terms elsewhere; here only the peers' end
  // matters: asked to stop, they end cleanly and in time.
  FProgram.kill();
  ASSERT_TRUE(FProgram.waitForFinished(10000));
  FPeers.terminate();
  ASSERT_TRUE(FPeers.waitForFinished(10000));
  EXPECT_EQ(FPeers.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FPeers.exitCode(), 0);
  EXPECT_TRUE(FPeers.readAllStandardOutput().trimmed().endsWith("Demo peers ended"));
}

} // namespace
} // namespace trellink

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
