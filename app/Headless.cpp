// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/Headless.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTimer>

#include "app/Console.h"
#include "app/LayoutModel.h"
#include "app/LinkTexts.h"
#include "app/QtMainThread.h"
#include "app/SettingsFile.h"
#include "app/Translation.h"
#include "app/Trellink.h"
#include "app/WebService.h"
#include "bridge/RocControl.h"
#include "bridge/RocLinkEditor.h"
#include "bridge/RocTrafficLog.h"
#include "foundation/MainThread.h"
#include "foundation/Utils.Platform.h"
#include "settings/AppSettings.h"

namespace trellink {

std::string FormatPeerAddress(const std::string& Host, int32_t Port) {
  const bool ipv6 = Host.find(':') != std::string::npos;
  return (ipv6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

namespace {

// "a, b, c and 4 more".
QString IdList(const std::vector<std::string>& Ids, size_t Total) {
  QStringList names;
  for (const std::string& id : Ids)
    names << QString::fromStdString(id);
  QString text = names.join(QStringLiteral(", "));
  if (Total > static_cast<size_t>(names.size()))
    text += QLatin1Char(' ') + _("and %1 more").arg(Total - static_cast<size_t>(names.size()));
  return text;
}

} // namespace

QString LayoutSummaryLine(const TRocLayoutSummary& Summary, bool AfterPlan,
                          const std::vector<TIdLink>& Links) {
  QString line = (AfterPlan ? _("Plan pushed: %1") : _("Layout now: %1"))
                     .arg(LayoutCountLine(Summary.Objects,
                                          Summary.NotConfirmedByVXM + Summary.NotConfirmedByRoc,
                                          Summary.UnknownIds));
  const auto add = [&line](const char* Caption, const std::vector<std::string>& Ids, size_t Total) {
    if (Total > 0)
      line += QStringLiteral("; ") + _(Caption).arg(IdList(Ids, Total));
  };
  add("not confirmed by the simulator: %1", Summary.NotConfirmedByVXMIds,
      Summary.NotConfirmedByVXM);
  add("not confirmed by Rocrail: %1", Summary.NotConfirmedByRocIds, Summary.NotConfirmedByRoc);
  add("unknown ids from the simulator: %1", Summary.UnknownIdList, Summary.UnknownIds);
  const auto markup = [](const TIdLink& Link) {
    return QString::fromStdString(RocIdLinkMarkup(Link));
  };
  for (const TIdLink& link : Summary.Suggestions) {
    // A link added after one that names either id may not take effect:
    // those are to be replaced.
    bool exists = false;
    QStringList named;
    for (const TIdLink& other : Links) {
      if (other == link)
        exists = true;
      else if (other.Rocrail == link.Rocrail || other.Simulator == link.Simulator)
        named << markup(other);
    }
    named.removeDuplicates();
    const QString simulator = QString::fromStdString(link.Simulator);
    const QString rocrail = QString::fromStdString(link.Rocrail);
    // The link is there; its own line says why it does not hold.
    if (exists && named.isEmpty())
      continue;
    line += QStringLiteral("; ");
    if (exists)
      line += _("%1 from the simulator is probably %2: remove %3 on the web page, or from "
                "<id_links> in the settings file")
                  .arg(simulator, rocrail, named.join(QStringLiteral(", ")));
    else if (!named.isEmpty())
      line += _("%1 from the simulator is probably %2: remove %3 on the web page and link them "
                "there, or replace %3 by %4 in <id_links> in the settings file")
                  .arg(simulator, rocrail, named.join(QStringLiteral(", ")), markup(link));
    else
      line += _("%1 from the simulator is probably %2: link them on the web page, or add %3 to "
                "<id_links> after <general_settings> in the settings file")
                  .arg(simulator, rocrail, markup(link));
  }
  return line;
}

std::vector<QString> LinkConflictLines(const std::vector<TRocLinkState>& States) {
  std::vector<QString> lines;
  for (const TRocLinkState& state : States)
    if (state.Conflict != TRocLinkConflict::lcNone)
      lines.push_back(
          _("The id link %1 in the settings file does not hold: %2")
              .arg(QString::fromStdString(RocIdLinkMarkup(state.Link)), LinkConflictText(state)));
  return lines;
}

THeadlessBridge::THeadlessBridge(const std::string& SettingsFile, TWriteLine WriteLine,
                                 bool ShowKey)
    : FWriteLine(std::move(WriteLine)), FShowKey(ShowKey),
      FSettings(std::make_unique<TAppSettings>()) {
  std::error_code error;
  const bool missing = !SettingsFile.empty() &&
                       !std::filesystem::exists(PathFromUTF8(SettingsFile), error) && !error;
  FSettingsFile =
      std::make_unique<TSettingsFile>(SettingsFile, TSettingsSaving::ssSavesPageChanges);
  const std::string problem = FSettingsFile->Load(FSettings);
  if (!problem.empty())
    Write(QString::fromStdString(problem));
  // Only the web page writes the file without a window: the user must know
  // that the defaults are in use, and how to change them.
  if (missing && FSettingsFile->SaveProblem().empty())
    Write(_("There is no settings file \"%1\": Trellink runs on the defaults, Rocrail at %2 and "
            "the simulator at %3. Without a window it writes the file when settings are changed "
            "on its web page; or put a file in its place (saved by Trellink with a window, or "
            "written by hand as the help page shows) and start it again.")
              .arg(QString::fromStdString(SettingsFile),
                   RocAddressText(*FSettings->GeneralSettings()),
                   VXMAddressText(*FSettings->GeneralSettings())));
  // Auto connect is on for this run, but the file keeps what it said until
  // somebody changes it on the web page.
  TGeneralSettings& general = *FSettings->GeneralSettings();
  FSettingsFile->SetSavedAutoConnect(general.AutoConnect());
  general.SetAutoConnect(true);
  general.OnChanged().Add(TNotifyEvent::Bind<&THeadlessBridge::GeneralSettingsChanged>(this));
  // Attached first thing: constructing the controller starts the first
  // attempt, and a fast peer's first messages must not slip past the log.
  FTrafficLog = std::make_unique<TRocTrafficLog>();
  FControl = std::make_unique<TRocControl>(FSettings->GeneralSettings());
  FTrafficLog->Attach(FControl.get());
  FControl->SetIdLinkSettings(FSettings->IdLinks());
  FSettings->IdLinks()->OnChanged().Add(TNotifyEvent::Bind<&THeadlessBridge::IdLinksChanged>(this));
  FControl->SetOnConnectionStateChanged(
      TNotifyEvent::Bind<&THeadlessBridge::ControlStateChanged>(this));
  // A coarse timer may fire 5 % early, before a command counts as not
  // confirmed.
  FSummaryTimer = std::make_unique<QTimer>();
  FSummaryTimer->setSingleShot(true);
  FSummaryTimer->setTimerType(Qt::PreciseTimer);
  FSummaryTimer->setInterval(SummaryDelay);
  QObject::connect(FSummaryTimer.get(), &QTimer::timeout, [this] { WriteSummary(); });
  FControl->SetOnPlanLoaded(TNotifyEvent::Bind<&THeadlessBridge::PlanLoaded>(this));
  FControl->SetOnRocReadOnly(TNotifyEvent::Bind<&THeadlessBridge::RocReadOnly>(this));
  FWatchTimer = std::make_unique<QTimer>();
  FWatchTimer->setInterval(WatchInterval);
  QObject::connect(FWatchTimer.get(), &QTimer::timeout, [this] { WatchLayout(); });
  FWatchTimer->start();
  // The controller's first check ran in its constructor, before anybody
  // listened: report the state it reached.
  ControlStateChanged(FControl.get());

  TWebService::TOptions options;
  options.SettingsFolder =
      SettingsFile.empty() ? std::string() : PathToUTF8(PathFromUTF8(SettingsFile).parent_path());
  // Nothing here saves the file but a change made on the web page, at once.
  options.Hooks.Save = [this] {
    try {
      SaveSettingsNow();
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  options.Hooks.SaveProblem = [this] { return FSettingsFile->SaveProblem(); };
  options.Traffic = FTrafficLog.get();
  options.OnRestarted = [this](const TWebService& Service) { WebRestarted(Service); };
  try {
    FWebService = std::make_unique<TWebService>(*FSettings, *FControl, std::move(options));
  } catch (const std::exception& error) {
    Write(QString::fromUtf8(error.what()));
  }
}

void THeadlessBridge::WebRestarted(const TWebService& Service) {
  QString line;
  if (!Service.Problem().isEmpty()) {
    line = Service.Problem();
  } else if (const std::string address = Service.OpenAddress(); !address.empty()) {
    const QString file = QDir::toNativeSeparators(QString::fromStdString(Service.OpenFile()));
    if (!Service.OpenFileError().empty())
      line = _("Web page: %1 (the address with its key could not be written: %2)")
                 .arg(QString::fromStdString(Service.PlainAddress()),
                      QString::fromStdString(Service.OpenFileError()));
    else if (FShowKey)
      line = _("Web page: %1 (also in %2)").arg(QString::fromStdString(address), file);
    else
      line = _("Web page: %1 — the address with its key for this computer is in %2, readable "
               "by you alone")
                 .arg(QString::fromStdString(Service.PlainAddress()), file);
    const std::vector<std::string> others = Service.OtherAddresses();
    if (!others.empty()) {
      QStringList names;
      for (const std::string& other : others)
        names << QString::fromStdString(other);
      line +=
          QStringLiteral("; ") +
          _("from other computers, with the password: %1").arg(names.join(QStringLiteral(", ")));
    }
  }
  // Switched off, it has nothing to say.
  if (line.isEmpty() || line.toStdString() == FWebLine)
    return;
  FWebLine = line.toStdString();
  Write(line);
}

THeadlessBridge::~THeadlessBridge() {
  // It reads the controller and the settings.
  FWebService.reset();
  FSettings->IdLinks()->OnChanged().Remove(
      TNotifyEvent::Bind<&THeadlessBridge::IdLinksChanged>(this));
  FSettings->GeneralSettings()->OnChanged().Remove(
      TNotifyEvent::Bind<&THeadlessBridge::GeneralSettingsChanged>(this));
  FSummaryTimer.reset();
  FWatchTimer.reset();
  // Disconnecting reports the last state line while the controller goes.
  // Writing it can fail (the line's owner, memory); nothing may leave a
  // destructor, and the controller's own teardown disconnects anyway.
  if (FControl) {
    try {
      FControl->Disconnect();
    } catch (...) {
      // Only the last state line is lost.
    }
  }
  if (FTrafficLog)
    FTrafficLog->Detach();
  FControl.reset();
}

void THeadlessBridge::PlanLoaded(TObject* /*Sender*/) {
  // The disconnect at the end serves the main thread's queue, where the news
  // of a plan may still wait; its line is gone with the timer.
  if (!FSummaryTimer)
    return;
  // A plan that follows soon after another gets one line, for the last.
  FPlanTick = GetTickCount32();
  FSummaryTimer->start(SummaryDelay);
}

void THeadlessBridge::RocReadOnly(TObject* /*Sender*/) {
  Write(RocReadOnlyText(*FSettings->GeneralSettings()));
}

void THeadlessBridge::WriteSummary() {
  // Not before every command of the plan can count as not confirmed, on the
  // statuses' own clock.
  const uint32_t elapsed = GetTickCount32() - FPlanTick;
  if (elapsed <= RocConfirmTimeout) {
    FSummaryTimer->start(SummaryDelay - static_cast<int>(elapsed));
    return;
  }
  WriteLayout(true);
}

void THeadlessBridge::WatchLayout() {
  // The plan's own line is due.
  if (FSummaryTimer->isActive())
    return;
  const TRocLayoutSummary summary = FControl->LayoutSummary(0);
  const TNotConfirmed seen{summary.NotConfirmedByVXM, summary.NotConfirmedByRoc,
                           summary.NotConfirmedDigest, summary.UnknownDigest};
  if (seen == FWritten)
    return;
  // A flapping set gets a line every few seconds at most; the next look
  // after that writes what holds then.
  const auto now = std::chrono::steady_clock::now();
  if (FChangeWrittenAt && now - *FChangeWrittenAt < std::chrono::milliseconds(ChangeLineGap))
    return;
  FChangeWrittenAt = now;
  WriteLayout(false);
}

void THeadlessBridge::WriteLayout(bool AfterPlan) {
  const TRocLayoutSummary summary = FControl->LayoutSummary(HeadlessSummaryIds);
  FWritten = {summary.NotConfirmedByVXM, summary.NotConfirmedByRoc, summary.NotConfirmedDigest,
              summary.UnknownDigest};
  Write(LayoutSummaryLine(summary, AfterPlan, FSettings->IdLinks()->Links()));
  if (!AfterPlan)
    return;
  // Once for each plan: the links are judged against the whole of it.
  FPlanIds.clear();
  for (TRocObjectView& view : FControl->LayoutChanges(0).Objects)
    FPlanIds.insert(std::move(view.Id));
  FPlanSummed = true;
  WriteLinkConflicts(false);
}

void THeadlessBridge::GeneralSettingsChanged(TObject* /*Sender*/) {
  // Auto connect turned off on the web page is the user's choice: from then
  // on the file gets the value in effect.
  if (!FSettings->GeneralSettings()->AutoConnect())
    FSettingsFile->SetSavedAutoConnect(std::nullopt);
}

void THeadlessBridge::SaveSettingsNow() {
  FSettingsFile->SaveNow(*FSettings);
}

void THeadlessBridge::IdLinksChanged(TObject* /*Sender*/) {
  if (FPlanSummed)
    WriteLinkConflicts(true);
}

void THeadlessBridge::WriteLinkConflicts(bool OnlyNew) {
  const std::vector<QString> lines = LinkConflictLines(
      TRocLinkEditor::States(FSettings->IdLinks()->Links(), [this](std::string_view Id) {
        return FPlanIds.contains(std::string(Id));
      }));
  for (const QString& line : lines)
    if (!OnlyNew ||
        std::find(FConflictLines.begin(), FConflictLines.end(), line) == FConflictLines.end())
      Write(line);
  FConflictLines = lines;
}

void THeadlessBridge::Write(const QString& Line) {
  if (FWriteLine)
    FWriteLine(Line.toStdString());
}

void THeadlessBridge::ControlStateChanged(TObject* /*Sender*/) {
  const TRocConnectionState previous = FLastState;
  const TRocConnectionState state = FControl->ConnectionState();
  FLastState = state;
  if (FWebService)
    FWebService->ConnectionStateChanged();
  if (state == previous)
    return;
  const TGeneralSettings& general = *FSettings->GeneralSettings();
  switch (state) {
  case TRocConnectionState::csConnecting:
    if (FReportedFailure.isEmpty())
      Write(ConnectingText(general));
    break;
  case TRocConnectionState::csConnected:
    FReportedFailure.clear();
    Write(ConnectedText(general));
    break;
  case TRocConnectionState::csDisconnected:
    if (previous == TRocConnectionState::csConnecting) {
      // The same failure again is not news; another peer or reason is.
      QString failure = ConnectFailureText(general, FControl->LastConnectFailure());
      if (failure.isEmpty())
        failure = _("Could not connect to Rocrail at %1 and/or the simulator at %2")
                      .arg(RocAddressText(general), VXMAddressText(general));
      if (failure != FReportedFailure)
        // In one step: the failure may hold a "%2" of its own (a scoped
        // IPv6 host such as fe80::1%2).
        Write(_("%1; trying again every %2 seconds")
                  .arg(failure, QString::number(RocConnectionCheckInterval / 1000)));
      FReportedFailure = failure;
      break;
    }
    const QString loss = LinkLossText(general, FControl->LastLinkLoss());
    Write(loss.isEmpty() ? DisconnectedText(general) : loss);
    break;
  }
}

int RunHeadless(int& argc, char** argv) {
  AttachToTerminal();
  // Before anything else: a second copy must not bridge the same peers.
  const TSingleInstanceLock instanceLock(SingleInstanceLockName);
  if (!instanceLock.Acquired()) {
    // The running copy is not called: a service started at login beside the
    // tray's copy must not bring its window up.
    InitTranslation();
    WriteErrorLine(
        Translate("Trellink already runs for this user; this start without a window ends."));
    return HeadlessAlreadyRunningExitCode;
  }

  QCoreApplication application(argc, argv);
  SetTranslationErrorHook([](const std::string& Message) { WriteErrorLine(Message); });
  InitTranslation();
  const TQtMainThread mainThread;
  MainThread::SetErrorHandler([](std::exception_ptr Error) {
    try {
      std::rethrow_exception(Error);
    } catch (const std::exception& error) {
      WriteErrorLine(error.what());
    } catch (...) {
      WriteErrorLine("Unknown error");
    }
  });

  int exitCode = 0;
  try {
    const std::string settingsFile = GetSettingsFileName();
    WriteErrorLine(
        _("Trellink %1 runs without a window, with the settings file \"%2\"")
            .arg(QCoreApplication::applicationVersion(), QString::fromStdString(settingsFile))
            .toStdString());
    THeadlessBridge bridge(
        settingsFile, [](const std::string& Line) { WriteErrorLine(Line); },
        StandardErrorIsTerminal());
    const TStopRequestWatcher stopWatcher([] {
      WriteErrorLine(Translate("Stopping on request"));
      QCoreApplication::quit();
    });
    // A start of the tray program while this copy runs: its lines say why
    // nothing came up, once a minute at most for a start in a loop.
    std::optional<std::chrono::steady_clock::time_point> lastStartAgain;
    const TSecondStartWatcher secondStarts(
        instanceLock,
        [&lastStartAgain] {
          const auto now = std::chrono::steady_clock::now();
          if (lastStartAgain && now - *lastStartAgain < std::chrono::minutes(1))
            return;
          lastStartAgain = now;
          WriteErrorLine(Translate(
              "Trellink was started again; the new start ended, and this copy keeps running."));
        },
        TInstanceKind::ikHeadless);
    exitCode = QCoreApplication::exec();
  } catch (const std::exception& error) {
    WriteErrorLine(error.what());
    exitCode = 1;
  }
  MainThread::SetErrorHandler(nullptr);
  return exitCode;
}

} // namespace trellink
