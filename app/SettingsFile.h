// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file at start: where it lives, and loading it without ever
// letting a later save overwrite a file that failed to load. Shared by the
// tray window and the headless bridge.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace trellink {

class TAppSettings;

// <local application-data folder>/Trellink/Settings.xml, or empty when that
// folder cannot be determined.
std::string GetSettingsFileName();

// What the user must be told of id links that the last load skipped (one line
// each); empty when none was.
std::string SkippedIdLinksText(const TAppSettings& Settings);
// The same for link elements that the last load did not read because of
// where they stand, each with what to do about it.
std::string MisplacedIdLinksText(const TAppSettings& Settings);

// What a run does with the settings after the start: the tray program saves
// every change; the headless program saves the changes made on the web page,
// but nothing while a file that failed to load is set aside (it runs on the
// defaults then, and a save would put them where the user's file belongs).
enum class TSettingsSaving { ssSavesChanges, ssSavesPageChanges };

// Loads FileName into Settings when it exists (following links). A file that
// fails to load is renamed to FileName + ".bad" before anything can save over
// it, and Settings is replaced by a fresh tree with the defaults. Returns what
// the user must be told, naming both files; empty when all went well. When
// even the rename fails, SaveAllowed turns false: the settings must then not
// be saved this run. Saves makes the message say what really happens to the
// file.
std::string LoadSettingsFile(std::unique_ptr<TAppSettings>& Settings, const std::string& FileName,
                             bool& SaveAllowed,
                             TSettingsSaving Saves = TSettingsSaving::ssSavesChanges);

// The settings file of a run: where it is, what the start did to it, and so
// whether this run may save it. Shared by the tray program and the headless
// one; the web page saves its changes through SaveNow and shows SaveProblem.
class TSettingsFile {
 public:
  TSettingsFile(std::string FileName, TSettingsSaving Saves);

  // LoadSettingsFile, remembering what became of the file.
  std::string Load(std::unique_ptr<TAppSettings>& Settings);

  const std::string& FileName() const { return FFileName; }
  TSettingsSaving Saves() const { return FSaves; }
  // True in the tray program: its change notification saves every change, so
  // a caller that changed something need not call SaveNow.
  bool SavesEveryChange() const { return FSaves == TSettingsSaving::ssSavesChanges; }
  // Why this run cannot save the settings, a translated sentence; empty when
  // it can. The folder for application data unknown, a file that failed to
  // load and could not be renamed, and in the headless program a file set
  // aside (in this run, or in an earlier one while no file has taken its
  // place) and a file changed on disk since the start (by hand, or by
  // --web-listen and --set-web-password): a save would overwrite it.
  std::string SaveProblem() const;
  // True when the file failed to load and could not even be renamed.
  bool RenameFailed() const { return FRenameFailed; }
  // Writes Settings to the file now. Raises ESettingsError with SaveProblem()
  // when this run cannot save, or naming the file when writing fails.
  void SaveNow(const TAppSettings& Settings);
  // Takes what is on disk now as this run's own: the tray program saves its
  // changes itself, and its saves must not count as changes by somebody else.
  void Saved() { FKnownState = FileState(); }

  // The value the file gets for auto connect in place of the one in effect;
  // none: the one in effect. The headless program runs with auto connect on
  // without saving that, until somebody changes it.
  void SetSavedAutoConnect(std::optional<bool> Value) { FSavedAutoConnect = Value; }

 private:
  std::string FFileName;
  TSettingsSaving FSaves;
  // The name the file was renamed to at the start; empty when it was not.
  std::string FSetAsideName;
  // True when FSetAsideName was set aside by an earlier run.
  bool FSetAsideEarlier = false;
  bool FRenameFailed = false;
  // What the file on disk was when this run read or last wrote it; none:
  // there was no file.
  struct TFileState {
    std::uintmax_t Size = 0;
    std::filesystem::file_time_type Time;
    std::size_t Hash = 0;
    bool operator==(const TFileState&) const = default;
  };
  void Write(const TAppSettings& Settings) const;
  // What the file on disk is now. Its size and time are looked up on every
  // call, but its bytes are read and hashed again only when either differs
  // from the last read's (SaveProblem runs for every state the page sends),
  // or when that read came so soon after the file's time that a later write
  // could still have left the same time.
  std::optional<TFileState> FileState() const;
  mutable std::optional<TFileState> FLastRead;
  mutable bool FLastReadSettled = false;
  std::optional<TFileState> FKnownState;
  bool FStateKnown = false;
  std::optional<bool> FSavedAutoConnect;
};

} // namespace trellink
