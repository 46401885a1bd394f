// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/SettingsFile.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "app/Translation.h"
#include "foundation/Utils.Platform.h"
#include "settings/AppSettings.h"

namespace trellink {

std::string GetSettingsFileName() {
  const std::string folder = GetLocalAppDataFolder();
  if (folder.empty())
    return {};
  // Shown to the user in the headless start line and in error boxes.
  return NativePath(JoinPath(folder, "Trellink/Settings.xml"));
}

std::string SkippedIdLinksText(const TAppSettings& Settings) {
  std::string text;
  for (const std::string& markup : Settings.SkippedIdLinks()) {
    if (!text.empty())
      text += '\n';
    text += _("An id link in the settings file lacks its Rocrail or simulator id and was skipped: "
              "%1")
                .arg(QString::fromStdString(markup))
                .toStdString();
  }
  return text;
}

std::string MisplacedIdLinksText(const TAppSettings& Settings) {
  std::string text;
  for (const TMisplacedIdLink& misplaced : Settings.MisplacedIdLinks()) {
    if (!text.empty())
      text += '\n';
    const QString markup = QString::fromStdString(misplaced.Markup);
    const QString parent = QString::fromStdString(misplaced.Parent);
    text +=
        (misplaced.Markup.starts_with("<id_links")
             ? _("The settings file holds <id_links> inside <%1>, where its links are not read. "
                 "Move it out of <%1>, directly inside <settings> after </general_settings>.")
                   .arg(parent)
             : _("An id link in the settings file stands inside <%2>, where it is not read: %1. "
                 "Move it into <id_links>, which stands directly inside <settings>.")
                   .arg(markup, parent))
            .toStdString();
  }
  return text;
}

namespace {

// LoadSettingsFile, telling what became of a file that failed to load.
std::string LoadAndSetAside(std::unique_ptr<TAppSettings>& Settings, const std::string& FileName,
                            TSettingsSaving Saves, std::string& SetAsideName, bool& RenameFailed) {
  SetAsideName.clear();
  RenameFailed = false;
  if (FileName.empty())
    return {};
  std::error_code error;
  if (!std::filesystem::exists(PathFromUTF8(FileName), error))
    return {};
  std::string message;
  try {
    Settings->LoadFromFile(FileName);
    std::string notices = SkippedIdLinksText(*Settings);
    const std::string misplaced = MisplacedIdLinksText(*Settings);
    if (!notices.empty() && !misplaced.empty())
      notices += '\n';
    return notices + misplaced;
  } catch (const std::exception& failure) {
    message = failure.what();
  }
  // A file read half way leaves some values applied: start from fresh
  // defaults instead.
  Settings = std::make_unique<TAppSettings>();
  if (!message.empty() && message.back() != '.')
    message += '.';
  try {
    SetAsideName = SetAsideSettingsFile(FileName);
    const QString badName = QString::fromStdString(SetAsideName);
    const QString goodName = QString::fromStdString(FileName);
    // The headless program saves nothing while the file is set aside: no new
    // file appears, and the user has to put a corrected one in place.
    message += ' ' + (Saves == TSettingsSaving::ssSavesChanges
                          ? _("The file was renamed to \"%1\"; Trellink starts with the default "
                              "settings and saves them as a new \"%2\".")
                          : _("The file was renamed to \"%1\"; Trellink runs with the default "
                              "settings and, while the file is set aside, does not save them, not "
                              "even changes made on the web page. Correct the file and put it "
                              "back as \"%2\", then start Trellink again."))
                         .arg(badName, goodName)
                         .toStdString();
  } catch (const std::exception& renameError) {
    RenameFailed = true;
    message += ' ' + std::string(renameError.what());
    if (message.back() != '.')
      message += '.';
    message += ' ' + Translate("Trellink starts with the default settings and does not save them.");
  }
  return message;
}

} // namespace

std::string LoadSettingsFile(std::unique_ptr<TAppSettings>& Settings, const std::string& FileName,
                             bool& SaveAllowed, TSettingsSaving Saves) {
  std::string setAsideName;
  bool renameFailed = false;
  const std::string message =
      LoadAndSetAside(Settings, FileName, Saves, setAsideName, renameFailed);
  SaveAllowed = !renameFailed;
  return message;
}

TSettingsFile::TSettingsFile(std::string FileName, TSettingsSaving Saves)
    : FFileName(std::move(FileName)), FSaves(Saves) {}

std::string TSettingsFile::Load(std::unique_ptr<TAppSettings>& Settings) {
  return LoadAndSetAside(Settings, FFileName, FSaves, FSetAsideName, FRenameFailed);
}

std::string TSettingsFile::SaveProblem() const {
  const QString file = QString::fromStdString(FFileName);
  if (FFileName.empty())
    return Translate("The settings cannot be saved: the folder for application data is unknown.");
  if (FRenameFailed)
    return _("The settings cannot be saved: the settings file \"%1\" failed to load and could "
             "not be renamed, so Trellink runs with the default settings and leaves the file as "
             "it is.")
        .arg(file)
        .toStdString();
  if (!FSetAsideName.empty() && FSaves == TSettingsSaving::ssSavesPageChanges)
    return _("The settings cannot be saved: the settings file failed to load and was renamed to "
             "\"%1\", so Trellink runs with the default settings. Correct the file and put it "
             "back as \"%2\", then start Trellink again.")
        .arg(QString::fromStdString(FSetAsideName), file)
        .toStdString();
  return {};
}

void TSettingsFile::SaveNow(const TAppSettings& Settings) const {
  const std::string problem = SaveProblem();
  if (!problem.empty())
    throw ESettingsError(problem);
  if (!FSavedAutoConnect || *FSavedAutoConnect == Settings.GeneralSettings()->AutoConnect()) {
    Settings.SaveToFile(FFileName);
    return;
  }
  // The same file with the other value: a copy read from what the settings
  // write keeps everything they would keep.
  std::stringstream text;
  Settings.SaveToStream(text);
  TAppSettings copy;
  copy.LoadFromStream(text);
  copy.GeneralSettings()->SetAutoConnect(*FSavedAutoConnect);
  copy.SaveToFile(FFileName);
}

} // namespace trellink
