// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers shared by the UI tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QFileDevice>
#include <QLocale>

#include "app/ErrorBox.h"
#include "app/Translation.h"

namespace trellink::test {

// Captures error boxes instead of showing them, for the life of the object.
class TErrorBoxCapture {
 public:
  TErrorBoxCapture() {
    FPrevious =
        SetErrorBoxHook([this](QWidget*, const std::string& Caption, const std::string& Text) {
          Captions.push_back(Caption);
          Texts.push_back(Text);
        });
  }
  ~TErrorBoxCapture() { SetErrorBoxHook(std::move(FPrevious)); }

  std::vector<std::string> Captions;
  std::vector<std::string> Texts;

 private:
  TErrorBoxHook FPrevious;
};

// Runs a test in one language and one regional notation, and leaves English
// behind.
class TLanguageScope {
 public:
  TLanguageScope(const std::string& Code, const QLocale& Locale) {
    QLocale::setDefault(Locale);
    InitTranslation(Code, std::string());
  }
  ~TLanguageScope() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    InitTranslation("en_US", std::string());
  }
};

inline QLocale EnglishLocale() {
  return QLocale(QLocale::English, QLocale::UnitedStates);
}
inline QLocale GermanLocale() {
  return QLocale(QLocale::German, QLocale::Germany);
}

// True where no other account may read, write or run File; on Windows, whose
// files' access lists are not looked at here, always.
inline bool OwnerOnly(const QFileDevice& File) {
#ifdef _WIN32
  (void)File;
  return true;
#else
  return (File.permissions() &
          (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
           QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther)) ==
         QFileDevice::Permissions();
#endif
}

} // namespace trellink::test
