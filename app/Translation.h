// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program's texts at run time: every text is written in English and
// looked up in the GNU gettext catalogue of the user's language. The language
// is chosen once (LANG, else the regional setting); the catalogue comes from
// the catalogues embedded in the program or from
// locale/<code>/LC_MESSAGES/default.mo beside the executable. Qt's own texts
// (the standard buttons, its dialogs) come from Qt's catalogue of the same
// language (qtbase_<lang>.qm: on Windows from translations/ beside the
// executable, elsewhere from Qt's folder); those of the command line (usage,
// options, unknown option) from the program's catalogue.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QString>

#include "foundation/Utils.Gettext.h"

class QWidget;

namespace trellink {

// Chooses the language and loads its catalogue, once per run; the first
// translation does this by itself. A catalogue that cannot be used (damaged,
// or not declared UTF-8) is reported once and leaves translation off.
void InitTranslation();
// The same for a given language code and executable folder (tests).
void InitTranslation(const std::string& LanguageCode, const std::string& ExeFolder);
// Back to the state before InitTranslation (tests).
void ResetTranslation();

// The chosen language code ("de_DE"), after InitTranslation.
std::string TranslationLanguage();
// True when a catalogue with messages is in use.
bool TranslationActive();

// The text in the user's language, or Text itself when the catalogue has no
// entry for it.
std::string Translate(const std::string& Text);
QString _(const char* Text);
QString TranslateQ(const QString& Text);

// While it lives, _(), Translate and TranslateQ look texts up in the
// catalogue of another language ("de", "en" or a full code such as "de_DE")
// in place of the program's own, for texts made for somebody else (a
// browser's language). Each catalogue is read once and kept for the run.
// Scopes nest; main thread only.
class TTranslationScope {
 public:
  explicit TTranslationScope(const std::string& LanguageCode);
  ~TTranslationScope();
  TTranslationScope(const TTranslationScope&) = delete;
  TTranslationScope& operator=(const TTranslationScope&) = delete;

 private:
  const TMOCatalogue* FPrevious;
};

// Translates the texts of a window and everything it holds: window titles,
// label, button and group box texts, action and menu texts, tool tips,
// status tips, and accessible names and descriptions. Object names and texts
// without a catalogue entry stay.
void TranslateWidget(QWidget* Widget);

// The embedded catalogues, read from the program's Qt resources.
TCatalogueResources EmbeddedCatalogues();

// Replaces the message box that reports an unusable catalogue (tests). An
// empty hook restores the box.
using TTranslationErrorHook = std::function<void(const std::string& Message)>;
void SetTranslationErrorHook(TTranslationErrorHook Hook);

} // namespace trellink
