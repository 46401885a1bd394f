// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge without window or tray, for a machine without a display or a
// service manager: the settings file as the tray program reads it, the
// controller connecting and reconnecting on its own, and one line on
// standard error for every change of the connection state, naming the peers'
// addresses and, when a connection was lost, which one.
//
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <QString>

class QTimer;

#include "app/SettingsFile.h"
#include "foundation/Common.Classes.h"
#include "foundation/SharedTypes.h"
#include "settings/AppSettings.h"

namespace trellink {

class TAppSettings;
class TRocControl;
class TWebService;
class TRocTrafficLog;
struct TRocLinkState;

// "host:port", with an IPv6 address in brackets.
std::string FormatPeerAddress(const std::string& Host, int32_t Port);

struct TRocLayoutSummary;

// The line written a little after each plan ("Plan pushed: ...") and when
// the objects not confirmed change ("Layout now: ..."): the counts, then the
// ids not confirmed on either side and the unknown ones, each list cut after
// HeadlessSummaryIds names, then how to link what is probably the same object
// (the markup to add, or the links of the settings file it must replace).
inline constexpr size_t HeadlessSummaryIds = 10;
QString LayoutSummaryLine(const TRocLayoutSummary& Summary, bool AfterPlan = true,
                          const std::vector<TIdLink>& Links = {});
// A line for every link of the settings file that does not hold, with why
// and what to do.
std::vector<QString> LinkConflictLines(const std::vector<TRocLinkState>& States);

class THeadlessBridge : public TObject {
 public:
  using TWriteLine = std::function<void(const std::string& Line)>;

  // Loads SettingsFile (a file that fails to load is set aside, as in the
  // tray program), then starts the controller. Auto connect is taken as on
  // for this run, and the file keeps what it said until it is turned off on
  // the web page: a bridge without a menu may have nobody to connect it by
  // hand. Nothing saves the file but SaveSettingsNow. Every line goes to
  // WriteLine. The web page's address with its key goes into a file readable
  // by the user alone, and into a line only when ShowKey (the lines go to a
  // terminal, not to a journal that others may read).
  THeadlessBridge(const std::string& SettingsFile, TWriteLine WriteLine, bool ShowKey = false);
  // Disconnects; the last state line is written on the way.
  ~THeadlessBridge() override;

  // How long after a plan has been carried out its summary line is written:
  // a command unanswered by then counts as not confirmed. Counted on the
  // tick counter the statuses use, so that the line never comes early.
  static constexpr int SummaryDelay = 2100;
  // How often the objects not confirmed are looked at, and the least time
  // between two lines about a change of them.
  static constexpr int WatchInterval = 1000;
  static constexpr int ChangeLineGap = 5000;

  TRocControl* Control() const { return FControl.get(); }
  TAppSettings* Settings() const { return FSettings.get(); }
  // The web page; null when it could not be made.
  TWebService* WebService() const { return FWebService.get(); }
  // The controller's traffic for the whole run (the web page shows it).
  TRocTrafficLog* TrafficLog() const { return FTrafficLog.get(); }
  // Where the settings are saved, and why not when they cannot be.
  const TSettingsFile& SettingsFile() const { return *FSettingsFile; }
  // Saves the settings now (the web page does after each change), with auto
  // connect as the file had it unless it was turned off since. Raises
  // ESettingsError saying why when they cannot be saved.
  void SaveSettingsNow();

 private:
  void ControlStateChanged(TObject* Sender);
  void PlanLoaded(TObject* Sender);
  void RocReadOnly(TObject* Sender);
  void IdLinksChanged(TObject* Sender);
  void GeneralSettingsChanged(TObject* Sender);
  // Writes the lines of the links that do not hold against the last plan;
  // with OnlyNew, only those not written last time.
  void WriteLinkConflicts(bool OnlyNew);
  void WriteSummary();
  void WatchLayout();
  void WriteLayout(bool AfterPlan);
  void Write(const QString& Line);
  // The page's address, or why it does not listen, when that changed.
  void WebRestarted(const TWebService& Service);

  TWriteLine FWriteLine;
  bool FShowKey = false;
  std::unique_ptr<TSettingsFile> FSettingsFile;
  std::unique_ptr<TAppSettings> FSettings;
  std::unique_ptr<TRocControl> FControl;
  // Attached to FControl from its start to its end.
  std::unique_ptr<TRocTrafficLog> FTrafficLog;
  std::unique_ptr<QTimer> FSummaryTimer;
  std::unique_ptr<QTimer> FWatchTimer;
  // The tick count when the last plan had been carried out.
  uint32_t FPlanTick = 0;
  // The objects not confirmed as the last line named them, and when the last
  // line about a change of them was written.
  // What a layout line says, as far as a change of it calls for a new one:
  // the objects not confirmed, and the ids the simulator reported that the
  // plan lacks (a new one comes with its suggestion).
  struct TNotConfirmed {
    size_t ByVXM = 0;
    size_t ByRoc = 0;
    uint64_t Digest = 0;
    uint64_t UnknownDigest = 0;
    bool operator==(const TNotConfirmed&) const = default;
  };
  TNotConfirmed FWritten;
  // The ids of the last plan, once one was carried out, and the conflict
  // lines last written against it.
  std::unordered_set<std::string> FPlanIds;
  bool FPlanSummed = false;
  std::vector<QString> FConflictLines;
  std::optional<std::chrono::steady_clock::time_point> FChangeWrittenAt;
  TRocConnectionState FLastState = TRocConnectionState::csDisconnected;
  // Failed attempts repeat every few seconds; a failure is reported once,
  // and again only when it changed or something else happened in between.
  QString FReportedFailure;
  // What the last web line said.
  std::string FWebLine;
  // After the controller; goes before it.
  std::unique_ptr<TWebService> FWebService;
};

// The exit code of a headless start refused because another copy runs (the
// service unit does not restart on it).
inline constexpr int HeadlessAlreadyRunningExitCode = 3;

// The program's headless run: the single-instance lock (a second start is
// refused on standard error with HeadlessAlreadyRunningExitCode), the application object
// without any display, and the event loop until SIGINT or SIGTERM (or a
// console's stop event on Windows). Returns the exit code.
int RunHeadless(int& argc, char** argv);

} // namespace trellink
