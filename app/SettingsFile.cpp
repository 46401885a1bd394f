// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/SettingsFile.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

namespace {

// The newest file that SetAsideSettingsFile made of FileName; empty when
// there is none.
std::string NewestSetAsideFile(const std::string& FileName) {
  constexpr int MaxSetAside = 9;
  std::string newest;
  std::filesystem::file_time_type newestTime = std::filesystem::file_time_type::min();
  for (int i = 1; i <= MaxSetAside; ++i) {
    std::string name = FileName + ".bad";
    if (i > 1) {
      name += '.';
      name += std::to_string(i);
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(PathFromUTF8(name), error))
      continue;
    const std::filesystem::file_time_type time =
        std::filesystem::last_write_time(PathFromUTF8(name), error);
    if (error)
      continue;
    if (newest.empty() || time > newestTime) {
      newest = name;
      newestTime = time;
    }
  }
  return newest;
}

} // namespace

std::optional<TSettingsFile::TFileState> TSettingsFile::FileState() const {
  // Two writes this close may leave the same time on a file: file systems
  // count in clock ticks, FAT in steps of two seconds.
  constexpr std::chrono::seconds SameTimeSpan{2};
  const std::filesystem::path path = PathFromUTF8(FFileName);
  std::error_code error;
  if (FFileName.empty() || !std::filesystem::exists(path, error)) {
    FLastRead.reset();
    return std::nullopt;
  }
  TFileState state;
  std::error_code sizeError, timeError;
  state.Size = std::filesystem::file_size(path, sizeError);
  state.Time = std::filesystem::last_write_time(path, timeError);
  if (FLastRead && FLastReadSettled && FLastRead->Size == state.Size &&
      FLastRead->Time == state.Time)
    return FLastRead;
  const std::filesystem::file_time_type readAt = std::filesystem::file_time_type::clock::now();
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  state.Hash = std::hash<std::string>{}(bytes);
  FLastRead = state;
  FLastReadSettled = !sizeError && !timeError && state.Time + SameTimeSpan < readAt;
  return state;
}

std::string TSettingsFile::Load(std::unique_ptr<TAppSettings>& Settings) {
  FSetAsideEarlier = false;
  std::string message = LoadAndSetAside(Settings, FFileName, FSaves, FSetAsideName, FRenameFailed);
  FKnownState = FileState();
  FStateKnown = true;
  // A file set aside by an earlier run is still the user's only copy: the
  // headless program must not put the defaults in its place after a restart.
  if (FSaves == TSettingsSaving::ssSavesPageChanges && FSetAsideName.empty() && !FRenameFailed &&
      !FFileName.empty() && !FKnownState) {
    const std::string earlier = NewestSetAsideFile(FFileName);
    if (!earlier.empty()) {
      FSetAsideName = earlier;
      FSetAsideEarlier = true;
      if (!message.empty())
        message += '\n';
      message += _("There is no settings file \"%1\", but a settings file that failed to load "
                   "was set aside as \"%2\" earlier. Trellink runs with the default settings "
                   "and does not save them, not even changes made on the web page. Correct that "
                   "file and put it back as \"%1\" (or remove it to start afresh), then start "
                   "Trellink again.")
                     .arg(QString::fromStdString(FFileName), QString::fromStdString(earlier))
                     .toStdString();
    }
  }
  return message;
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
  if (FSetAsideEarlier && FSaves == TSettingsSaving::ssSavesPageChanges)
    return _("The settings cannot be saved: there is no settings file, but one that failed to "
             "load was set aside as \"%1\". Correct it and put it back as \"%2\" (or remove "
             "it to start afresh), then start Trellink again.")
        .arg(QString::fromStdString(FSetAsideName), file)
        .toStdString();
  if (!FSetAsideName.empty() && FSaves == TSettingsSaving::ssSavesPageChanges)
    return _("The settings cannot be saved: the settings file failed to load and was renamed to "
             "\"%1\", so Trellink runs with the default settings. Correct the file and put it "
             "back as \"%2\", then start Trellink again.")
        .arg(QString::fromStdString(FSetAsideName), file)
        .toStdString();
  // What somebody else wrote meanwhile would be lost under this run's
  // settings, which do not hold it.
  if (FStateKnown && FileState() != FKnownState)
    return _("The settings cannot be saved: the settings file \"%1\" was changed since Trellink "
             "started, and saving would overwrite that change. Restart Trellink so that it reads "
             "the file (as the service: systemctl --user restart trellink).")
        .arg(file)
        .toStdString();
  return {};
}

void TSettingsFile::SaveNow(const TAppSettings& Settings) {
  const std::string problem = SaveProblem();
  if (!problem.empty())
    throw ESettingsError(problem);
  // Whatever becomes of the write, what is on disk afterwards is what this
  // run knows of the file: a failed write leaves the old one.
  try {
    Write(Settings);
  } catch (...) {
    FKnownState = FileState();
    throw;
  }
  FKnownState = FileState();
}

void TSettingsFile::Write(const TAppSettings& Settings) const {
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
