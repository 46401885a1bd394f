// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file at start: where it lives, and loading it without ever
// letting a later save overwrite a file that failed to load. Shared by the
// tray window and the headless bridge.
#pragma once

#include <memory>
#include <string>

namespace trellink {

class TAppSettings;

// <local application-data folder>/Trellink/Settings.xml, or empty when that
// folder cannot be determined.
std::string GetSettingsFileName();

// Loads FileName into Settings when it exists (following links). A file that
// fails to load is renamed to FileName + ".bad" before anything can save over
// it, and Settings is replaced by a fresh tree with the defaults. Returns what the user must be
// told, naming both files; empty when all went well. When even the rename fails, SaveAllowed turns
// false: the settings must then not be saved this run. Saves tells what this run does with the
// settings afterwards (the tray program saves every change, the headless bridge never saves), so
// that the message says what really happens to the file.
// What the user must be told of id links that the last load skipped (one line
// each); empty when none was.
std::string SkippedIdLinksText(const TAppSettings& Settings);
// The same for link elements that the last load did not read because of
// where they stand, each with what to do about it.
std::string MisplacedIdLinksText(const TAppSettings& Settings);

enum class TSettingsSaving { ssSavesChanges, ssNeverSaves };
std::string LoadSettingsFile(std::unique_ptr<TAppSettings>& Settings, const std::string& FileName,
                             bool& SaveAllowed,
                             TSettingsSaving Saves = TSettingsSaving::ssSavesChanges);

} // namespace trellink
