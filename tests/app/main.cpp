// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Entry of the UI tests: the QApplication exists before any test runs. The
// tests run without a display (offscreen) unless the caller chose a platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "app/Translation.h"
#include "foundation/FileVersionMarker.h"

// The version the about box test expects to read back from this executable.
TRELLINK_DEFINE_FILE_VERSION(1, 0, 1, 0)

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir runtimeDir;
  if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") && runtimeDir.isValid()) {
    QFile::setPermissions(runtimeDir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
  }
  QApplication app(argc, argv);
  // Tests start in English whatever the machine's language; those that need
  // another language choose it themselves.
  trellink::InitTranslation("en_US", std::string());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
