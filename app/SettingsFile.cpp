// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/SettingsFile.h"

#include <filesystem>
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

std::string LoadSettingsFile(std::unique_ptr<TAppSettings>& Settings, const std::string& FileName,
                             bool& SaveAllowed, TSettingsSaving Saves) {
  SaveAllowed = true;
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
    const QString badName = QString::fromStdString(SetAsideSettingsFile(FileName));
    const QString goodName = QString::fromStdString(FileName);
    // Without a window nothing is ever saved: no new file appears, and the
    // user has to put a corrected one in place.
    message += ' ' + (Saves == TSettingsSaving::ssSavesChanges
                          ? _("The file was renamed to \"%1\"; Trellink starts with the default "
                              "settings and saves them as a new \"%2\".")
                          : _("The file was renamed to \"%1\"; Trellink runs with the default "
                              "settings and, without a window, does not save them. Correct the "
                              "file and put it back as \"%2\", then start Trellink again."))
                         .arg(badName, goodName)
                         .toStdString();
  } catch (const std::exception& renameError) {
    SaveAllowed = false;
    message += ' ' + std::string(renameError.what());
    if (message.back() != '.')
      message += '.';
    message += ' ' + Translate("Trellink starts with the default settings and does not save them.");
  }
  return message;
}

} // namespace trellink
