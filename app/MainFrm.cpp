// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/MainFrm.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <QWidgetAction>
#include <QWindow>

#include "app/AboutFrm.h"
#include "app/DebugFrm.h"
#include "app/DeferredDelete.h"
#include "app/ErrorBox.h"
#include "app/HelpPage.h"
#include "app/LayoutFrm.h"
#include "app/LinkTexts.h"
#include "app/SettingsFile.h"
#include "app/SettingsFrm.h"
#include "app/StatusFrm.h"
#include "app/Translation.h"
#include "app/WebService.h"
#include "bridge/RocControl.h"
#include "bridge/RocTrafficLog.h"
#include "foundation/MainThread.h"
#include "foundation/Utils.Autostart.h"
#include "foundation/Utils.Platform.h"
#include "settings/AppSettings.h"

namespace trellink {

namespace {

// Every size the artwork comes in, so that the icon stays crisp on dense
// screens and in large panels.
QIcon LoadTrayImage(const char* Name) {
  QIcon icon;
  for (const int size : {16, 20, 24, 32, 40, 48, 64, 256}) {
    const QString fileName = QStringLiteral(":/icons/%1-%2.png").arg(QLatin1String(Name)).arg(size);
    if (QFile::exists(fileName))
      icon.addFile(fileName, QSize(size, size));
  }
  return icon;
}

// Windows keeps a tray icon's hint to 127 characters and cuts the rest; a
// hint cut short says so.
constexpr int HintLength = 127;

QString LimitedHint(const QString& Text) {
  if (Text.size() <= HintLength)
    return Text;
  return Text.left(HintLength - 1) + QChar(0x2026);
}

bool SystemTrayAvailable() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

TMainForm::TTrayAvailableFunc TrayAvailable = &SystemTrayAvailable;

} // namespace

void TMainForm::SetTrayAvailableFunc(TTrayAvailableFunc Value) {
  TrayAvailable = Value ? Value : &SystemTrayAvailable;
}

TMainForm::TMainForm(QWidget* Parent) : QWidget(Parent) {
  setWindowTitle(QStringLiteral("Trellink"));
  resize(243, 128);
  FormCreate();
}

TMainForm::~TMainForm() {
  FStatusForm.reset();
  FStateWindow.reset();
  // The event loops are over: nothing of it can be on the stack any more.
  delete FDismissedStatusForm.data();
  // It reads the controller.
  FLayoutForm.reset();
  // The dialogs work on the settings tree; they go first.
  FAboutForm.reset();
  FSettingsForm.reset();
  FormDestroy();
}

void TMainForm::CreateComponents() {
  FImageList[0] = LoadTrayImage("trellink");
  FImageList[1] = LoadTrayImage("trellink-grey");
  // Every window's title bar and task-bar button, message boxes included,
  // unless a window sets its own (the status window shows the state).
  QGuiApplication::setWindowIcon(FImageList[0]);

  FAutoConnectAction = CreateAction("&Auto connect", &TMainForm::AutoConnectActionExecute);
  FAutoConnectAction->setCheckable(true);
  // UpdateTray sets the caption; the placeholder never shows.
  FConnectAction = CreateAction("%s", &TMainForm::ConnectActionExecute);
  FSyncAction = CreateAction("&Synchronize", &TMainForm::SyncActionExecute);
  FShowLayoutAction = CreateAction("&Layout", &TMainForm::ShowLayoutActionExecute);
  FShowDebugAction = CreateAction("&Debug window", &TMainForm::ShowDebugActionExecute);
  FOpenBrowserAction = CreateAction("&Open in browser", &TMainForm::OpenBrowserActionExecute);
  FOpenSettingsAction = CreateAction("S&ettings", &TMainForm::OpenSettingsActionExecute);
  FStartAtLoginAction = CreateAction("Start at lo&gin", &TMainForm::StartAtLoginActionExecute);
  FStartAtLoginAction->setCheckable(true);
  FHelpAction = CreateAction("&Help", &TMainForm::HelpActionExecute);
  FAboutAction = CreateAction("A&bout", &TMainForm::AboutActionExecute);
  FCloseAction = CreateAction("E&xit", &TMainForm::CloseActionExecute);

  // Each item has a key of its own (the underlined letter), in every
  // language.
  FTrayPopupMenu = new QMenu(this);
  FTrayPopupMenu->setObjectName(QStringLiteral("TrayPopupMenu"));
  // First the state and what went wrong, whole and wrapped: the hint has
  // room for a few words only.
  FStateLabel = new QLabel;
  FStateLabel->setObjectName(QStringLiteral("StateLabel"));
  FStateLabel->setTextFormat(Qt::PlainText);
  FStateLabel->setWordWrap(true);
  FStateLabel->setContentsMargins(8, 4, 8, 4);
  FStateLabel->setFixedWidth(FStateLabel->fontMetrics().averageCharWidth() * 50 + 16);
  // An item of its own, reached with the arrow keys and read out like the
  // others; chosen, it opens the status window, where the text stays.
  FStateLabel->setFocusPolicy(Qt::TabFocus);
  FStateLabel->setAutoFillBackground(true);
  FStateLabel->setStyleSheet(QStringLiteral(
      "QLabel:focus { background: palette(highlight); color: palette(highlighted-text); }"));
  FStateAction = new QWidgetAction(FTrayPopupMenu);
  FStateAction->setDefaultWidget(FStateLabel);
  FTrayPopupMenu->addAction(FStateAction);
  connect(FStateAction, &QAction::triggered, this,
          [this] { RunGuarded(nullptr, [this] { ShowStateWindow(); }); });
  FTrayPopupMenu->addSeparator();
  FTrayPopupMenu->addAction(FAutoConnectAction);
  FTrayPopupMenu->addAction(FConnectAction);
  FTrayPopupMenu->addAction(FSyncAction);
  FTrayPopupMenu->addSeparator();
  FTrayPopupMenu->addAction(FShowLayoutAction);
  FTrayPopupMenu->addAction(FShowDebugAction);
  FTrayPopupMenu->addAction(FOpenBrowserAction);
  FTrayPopupMenu->addAction(FOpenSettingsAction);
  FTrayPopupMenu->addAction(FStartAtLoginAction);
  FTrayPopupMenu->addAction(FHelpAction);
  FTrayPopupMenu->addAction(FAboutAction);
  FTrayPopupMenu->addSeparator();
  FTrayPopupMenu->addAction(FCloseAction);

  FTrayIcon = new QSystemTrayIcon(this);
  FTrayIcon->setObjectName(QStringLiteral("TrayIcon"));
  // A visible icon needs an image; UpdateTray puts the right one in place.
  FTrayIcon->setIcon(FImageList[1]);
  // The context menu serves the right click; the left click comes through
  // activated() and opens the same menu.
  FTrayIcon->setContextMenu(FTrayPopupMenu);
  connect(FTrayIcon, &QSystemTrayIcon::activated, this, &TMainForm::TrayIconActivated);
  // The entry may have been changed by another program since the last look.
  connect(FTrayPopupMenu, &QMenu::aboutToShow, this, &TMainForm::UpdateStartAtLogin);

  FNotificationTimer = std::make_unique<TWindowTimer>([this] { ServeNotifications(); }, 0);
  FNotificationTimer->SetEnabled(false);
}

QAction* TMainForm::CreateAction(const char* Caption, void (TMainForm::*Handler)(QObject*)) {
  auto* action = new QAction(QString::fromUtf8(Caption), this);
  connect(action, &QAction::triggered, this, [this, action, Handler] {
    RunGuarded(nullptr, [this, action, Handler] { (this->*Handler)(action); });
    // A handler that failed half way may have left a checked state or a
    // caption behind; the tray shows the truth again.
    if (FSettings)
      UpdateTray();
  });
  return action;
}

void TMainForm::FormCreate() {
  CreateComponents();
  TranslateWidget(this);

  FSettings = std::make_unique<TAppSettings>();
  // A file that fails to load is set aside before anything could save over
  // it; the box names both files.
  FSettingsFile =
      std::make_unique<TSettingsFile>(GetSettingsFileName(), TSettingsSaving::ssSavesChanges);
  const std::string problem = FSettingsFile->Load(FSettings);
  FSaveAllowed = !FSettingsFile->RenameFailed();
  if (!problem.empty())
    ShowErrorBox(nullptr, problem);
  FSettings->OnChanged().Add(TNotifyEvent::Bind<&TMainForm::AppSettingsChanged>(this));

  // The traffic log is attached first thing: constructing the controller
  // starts the first attempt, and a fast peer's first messages (the plan
  // among them) must not slip past it.
  FTrafficLog = std::make_unique<TRocTrafficLog>();
  FDebugForm = new TDebugForm(this);
  FDebugForm->SetTrafficLog(FTrafficLog.get());
  FControl = std::make_unique<TRocControl>(FSettings->GeneralSettings());
  FTrafficLog->Attach(FControl.get());
  FControl->SetIdLinkSettings(FSettings->IdLinks());
  FControl->SetOnConnectionStateChanged(TNotifyEvent::Bind<&TMainForm::ControlStateChanged>(this));
  FControl->SetOnRocReadOnly(TNotifyEvent::Bind<&TMainForm::ControlRocReadOnly>(this));
  // The first attempt started in the constructor, before anybody listened.
  FLastState = FControl->ConnectionState();
  CreateWebService();

  UpdateTray();
  FLayoutCheckTimer = new QTimer(this);
  FLayoutCheckTimer->setInterval(1000);
  connect(FLayoutCheckTimer, &QTimer::timeout, this, &TMainForm::CheckLayout);
  FLayoutCheckTimer->start();
  UpdateStartAtLogin();

  // Without a tray the icon would show nowhere: a window stands in for it
  // until a tray appears.
  if (TrayAvailable()) {
    FTrayIcon->show();
  } else {
    FStatusForm = std::make_unique<TStatusForm>(FTrayPopupMenu, [] { QCoreApplication::quit(); });
    UpdateTray();
    FStatusForm->show();
    FTrayCheckTimer = new QTimer(this);
    FTrayCheckTimer->setInterval(TrayCheckInterval);
    connect(FTrayCheckTimer, &QTimer::timeout, this, &TMainForm::CheckTray);
    FTrayCheckTimer->start();
  }
}

void TMainForm::ShowStateWindow() {
  // Without a tray the status window is open already.
  TStatusForm* window = FStatusForm.get();
  if (!window) {
    // Closed, it only hides: the tray is still there.
    if (!FStateWindow)
      FStateWindow = std::make_unique<TStatusForm>(FTrayPopupMenu, nullptr);
    window = FStateWindow.get();
    UpdateTray();
  }
  // Minimized, it would only show in the task bar.
  if (window->isMinimized())
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

void TMainForm::StartedAgain() {
  ShowStateWindow();
  // Until a box has its answer, no other window takes input.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
}

void TMainForm::CheckTray() {
  if (!FStatusForm)
    return;
  // The window's button has no menu opening to look again at.
  UpdateStartAtLogin();
  if (!TrayAvailable())
    return;
  FTrayCheckTimer->stop();
  FTrayIcon->show();
  FStatusForm->Dismiss();
  // The check may run inside a message box's loop that one of the window's
  // own buttons opened (Connect, then "Connection error"): the window must
  // outlive that click.
  FDismissedStatusForm = FStatusForm.release();
  DeleteLaterOutsideNestedLoops(FDismissedStatusForm);
}

void TMainForm::CreateWebService() {
  TWebService::TOptions options;
  const std::string settingsFile = GetSettingsFileName();
  options.SettingsFolder =
      settingsFile.empty() ? std::string() : PathToUTF8(PathFromUTF8(settingsFile).parent_path());
  // A change made on the page is saved by the page, which tells the browser
  // how that went (AppSettingsChanged leaves it alone meanwhile, and opens
  // no box inside the page's call).
  options.Hooks.Save = [this] {
    try {
      FSettingsFile->SaveNow(*FSettings);
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  options.Hooks.SaveProblem = [this] { return FSettingsFile->SaveProblem(); };
  options.Traffic = FTrafficLog.get();
  options.OnRestarted = [this](const TWebService& Service) {
    WebProblemChanged(Service.Problem());
  };
  try {
    FWebService = std::make_unique<TWebService>(*FSettings, *FControl, std::move(options));
  } catch (const std::exception& error) {
    // The tray serves without the page.
    ShowErrorBox(nullptr, error.what());
  }
}

void TMainForm::WebProblemChanged(const QString& Problem) {
  const bool news = !Problem.isEmpty() && Problem != FWebProblem;
  FWebProblem = Problem;
  if (!FTrayIcon)
    return;
  UpdateTray();
  if (news)
    Notify(Problem, true);
}

void TMainForm::Notify(const QString& Text, bool Warning) {
  // Without a tray the status window shows it; the option may be off.
  if (FStatusForm || !FSettings->GeneralSettings()->ShowNotifications())
    return;
  const QString title = _("Trellink");
  if (FNotificationFunc)
    FNotificationFunc(title, Text, Warning);
  else
    FTrayIcon->showMessage(title, Text,
                           Warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                           NotificationDuration);
}

void TMainForm::FormDestroy() {
  // It reads the controller and the settings.
  FWebService.reset();
  FNotificationTimer.reset();
  if (FTrafficLog)
    FTrafficLog->Detach();
  // The window, a child, outlives the log.
  if (FDebugForm)
    FDebugForm->SetTrafficLog(nullptr);
  if (FControl) {
    // Disconnecting on the way out changes the state; the tray is going.
    FControl->SetOnConnectionStateChanged({});
    FControl.reset();
  }
  if (FSettings) {
    FSettings->OnChanged().Remove(TNotifyEvent::Bind<&TMainForm::AppSettingsChanged>(this));
    FSettings.reset();
  }
}

std::string TMainForm::GetSettingsFileName() {
  return trellink::GetSettingsFileName();
}

void TMainForm::SetConnectionErrorBox(TMessageBoxFunc Value) {
  FConnectionErrorBox = std::move(Value);
}

void TMainForm::SetNotificationFunc(TNotificationFunc Value) {
  FNotificationFunc = std::move(Value);
}

void TMainForm::AppSettingsChanged(TObject* /*Sender*/) {
  // The page saves its own change and tells the browser the outcome.
  if (FWebService && FWebService->Page() && FWebService->Page()->InCall()) {
    UpdateTray();
    return;
  }
  try {
    const std::string fileName = GetSettingsFileName();
    if (fileName.empty())
      throw ESettingsError(
          "The settings cannot be saved: the folder for application data is unknown");
    // The error box at start has said so already.
    if (FSaveAllowed) {
      try {
        FSettings->SaveToFile(fileName);
      } catch (...) {
        FSettingsFile->Saved();
        throw;
      }
      FSettingsFile->Saved();
    }
  } catch (const std::exception& error) {
    // The new value stays in effect; the controller still follows it.
    ShowErrorBox(nullptr, error.what());
  }
  UpdateTray();
}

void TMainForm::ControlStateChanged(TObject* /*Sender*/) {
  const TRocConnectionState previous = FLastState;
  const TRocConnectionState state = FControl->ConnectionState();
  FLastState = state;
  const MainThread::TClock::time_point now = MainThread::Now();
  const TGeneralSettings& general = *FSettings->GeneralSettings();
  if (state == TRocConnectionState::csConnected) {
    FProblem.clear();
    FProblemSummary.clear();
    FNotifier.Connected(now);
  } else if (state == TRocConnectionState::csDisconnected) {
    if (previous == TRocConnectionState::csConnecting) {
      FProblem = ConnectFailureText(general, FControl->LastConnectFailure());
      FProblemSummary = ConnectFailureSummary(FControl->LastConnectFailure());
    } else if (previous == TRocConnectionState::csConnected) {
      const TRocControl::TLinkLoss loss = FControl->LastLinkLoss();
      FProblem = LinkLossText(general, loss);
      FProblemSummary = LinkLossSummary(loss);
      if (loss.Roc || loss.VXM)
        FNotifier.Lost(loss, now);
      else
        FNotifier.Disconnected(now);
    }
  }
  if (FWebService)
    FWebService->ConnectionStateChanged();
  ServeNotifications();
  UpdateTray();
}

void TMainForm::ControlRocReadOnly(TObject* /*Sender*/) {
  UpdateTray();
  // Without a tray the status window shows the hint; the option may be off.
  if (FStatusForm || !FSettings->GeneralSettings()->ShowNotifications())
    return;
  const QString text = RocReadOnlyText(*FSettings->GeneralSettings());
  const QString title = _("Trellink");
  if (FNotificationFunc)
    FNotificationFunc(title, text, true);
  else
    FTrayIcon->showMessage(title, text, QSystemTrayIcon::Warning, NotificationDuration);
}

void TMainForm::ServeNotifications() {
  const MainThread::TClock::time_point now = MainThread::Now();
  const TLinkNotifier::TNotice notice = FNotifier.Poll(now);
  // Without a tray the status window shows the state; the option may be off.
  if (notice.Kind != TLinkNotifier::TKind::None && !FStatusForm &&
      FSettings->GeneralSettings()->ShowNotifications()) {
    const TGeneralSettings& general = *FSettings->GeneralSettings();
    const bool lost = notice.Kind == TLinkNotifier::TKind::Lost;
    const QString text = lost ? LinkLossText(general, notice.Peers) : ConnectedText(general);
    const QString title = _("Trellink");
    if (FNotificationFunc)
      FNotificationFunc(title, text, lost);
    else
      FTrayIcon->showMessage(title, text,
                             lost ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                             NotificationDuration);
  }
  const std::optional<MainThread::TClock::time_point> due = FNotifier.NextDue();
  if (!due) {
    FNotificationTimer->SetEnabled(false);
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
  FNotificationTimer->SetInterval(static_cast<uint32_t>(std::max<int64_t>(wait, 1)));
  FNotificationTimer->SetEnabled(true);
}

void TMainForm::UpdateStartAtLogin() {
  FStartAtLoginAction->setChecked(AutostartEnabled(GetExeFileName()));
}

void TMainForm::StartAtLoginActionExecute(QObject* /*Sender*/) {
  // The click has toggled the check mark: it holds what the user asks for.
  const bool wanted = FStartAtLoginAction->isChecked();
  try {
    SetAutostartEnabled(wanted, GetExeFileName());
  } catch (...) {
    UpdateStartAtLogin();
    throw;
  }
  UpdateStartAtLogin();
}

void TMainForm::UpdateTray() {
  FAutoConnectAction->setChecked(FSettings->GeneralSettings()->AutoConnect());
  const TRocConnectionState state =
      FControl ? FControl->ConnectionState() : TRocConnectionState::csDisconnected;
  const bool connected = FControl && state == TRocConnectionState::csConnected;
  const bool connecting = state == TRocConnectionState::csConnecting;
  QString stateLine;
  QString problem;
  QString summary;
  if (connected) {
    FConnectAction->setText(_("Dis&connect"));
    FConnectAction->setEnabled(true);
    FSyncAction->setEnabled(true);
    stateLine = _("Trellink (connected)");
    if (FNotConfirmed > 0)
      stateLine += QLatin1Char(' ') + _("(%1 not confirmed)").arg(FNotConfirmed);
    if (FControl->RocReadOnly()) {
      problem = RocReadOnlyText(*FSettings->GeneralSettings());
      summary = RocReadOnlySummary();
    }
  } else {
    FConnectAction->setText(_("&Connect"));
    FConnectAction->setEnabled(!FAutoConnectAction->isChecked());
    FSyncAction->setEnabled(false);
    // Auto connect tries again by itself: connecting still, between tries.
    stateLine = FControl && (connecting || FAutoConnectAction->isChecked())
                    ? _("Trellink (connecting...)")
                    : _("Trellink");
    // What went wrong, in the words of the headless lines.
    problem = FProblem;
    summary = FProblemSummary;
  }
  // A web page that cannot listen is said as well.
  if (!FWebProblem.isEmpty()) {
    problem = problem.isEmpty() ? FWebProblem : problem + QLatin1Char('\n') + FWebProblem;
    if (summary.isEmpty())
      summary = FWebProblem;
  }
  // The hint names the state and the peer; the menu and the status window
  // say it all.
  const QString whole = problem.isEmpty() ? stateLine : stateLine + QLatin1Char('\n') + problem;
  FTrayIcon->setToolTip(LimitedHint(
      summary.isEmpty() ? stateLine
                        : stateLine + QLatin1Char('\n') + _("%1 (more in the menu)").arg(summary)));
  if (whole != FStateLabel->text()) {
    FStateLabel->setText(whole);
    FStateLabel->setFixedHeight(FStateLabel->heightForWidth(FStateLabel->width()));
    // Told to the menu (which sizes the item anew) and to a screen reader.
    FStateAction->setText(QString(whole).replace(QLatin1Char('&'), QStringLiteral("&&")));
  }
  const int imageIndex = connected ? 0 : 1;
  if (imageIndex != FTrayImageIndex) {
    FTrayImageIndex = imageIndex;
    FTrayIcon->setIcon(FImageList[imageIndex]);
  }
  for (TStatusForm* window : {FStatusForm.get(), FStateWindow.get()})
    if (window)
      window->SetState(FStateLabel->text(), FImageList[imageIndex]);
}

void TMainForm::AutoConnectActionExecute(QObject* /*Sender*/) {
  TGeneralSettings* general = FSettings->GeneralSettings();
  general->SetAutoConnect(!general->AutoConnect());
}

void TMainForm::ConnectActionExecute(QObject* /*Sender*/) {
  if (FControl->ConnectionState() != TRocConnectionState::csDisconnected) {
    // Off first, or the periodic check would connect again right away.
    FSettings->GeneralSettings()->SetAutoConnect(false);
    FControl->Disconnect();
    // The user's choice: the attempt it ended is no problem to show.
    FProblem.clear();
    FProblemSummary.clear();
    UpdateTray();
    return;
  }
  FControl->Connect(true);
  if (FControl->ConnectionState() != TRocConnectionState::csConnected)
    ShowConnectionError();
}

void TMainForm::ShowConnectionError() {
  const QString caption = _("Connection error");
  QString text =
      _("Could not establish a connection to Rocrail and/or Voxmira. Make sure that both "
        "applications are running and are listening on the specified ports.");
  // Which peer, at which address, and why.
  const QString failure =
      ConnectFailureText(*FSettings->GeneralSettings(), FControl->LastConnectFailure());
  if (!failure.isEmpty())
    text += QStringLiteral("\n\n") + failure + QLatin1Char('.');
  if (FConnectionErrorBox) {
    FConnectionErrorBox(this, caption, text);
    return;
  }
  // Centred on the screen: the owner is never shown.
  QMessageBox::critical(nullptr, caption, text, QMessageBox::Ok);
}

void TMainForm::SyncActionExecute(QObject* /*Sender*/) {
  FControl->Resync();
}

void TMainForm::CheckLayout() {
  if (!FControl)
    return;
  const TRocLayoutSummary summary = FControl->LayoutSummary(0);
  const size_t notConfirmed = summary.NotConfirmedByVXM + summary.NotConfirmedByRoc;
  if (notConfirmed == FNotConfirmed)
    return;
  FNotConfirmed = notConfirmed;
  UpdateTray();
}

void TMainForm::ShowLayoutActionExecute(QObject* /*Sender*/) {
  if (!FLayoutForm) {
    FLayoutForm = std::make_unique<TLayoutForm>();
    FLayoutForm->SetRocControl(FControl.get());
    FLayoutForm->SetIdLinkSettings(FSettings->IdLinks());
  }
  FLayoutForm->show();
  FLayoutForm->raise();
  FLayoutForm->activateWindow();
}

void TMainForm::ShowDebugActionExecute(QObject* /*Sender*/) {
  FDebugForm->show();
  FDebugForm->raise();
  FDebugForm->activateWindow();
}

void TMainForm::OpenBrowserActionExecute(QObject* /*Sender*/) {
  const std::string address = FWebService ? FWebService->OpenAddress() : std::string();
  if (address.empty()) {
    const QString problem = FWebService ? FWebService->Problem() : QString();
    ShowErrorBox(nullptr,
                 (problem.isEmpty() ? _("The web page is switched off in the settings.") : problem)
                     .toStdString());
    return;
  }
  if (!FWebService->OpenFileError().empty()) {
    ShowErrorBox(nullptr, _("The web page cannot be opened: %1")
                              .arg(QString::fromStdString(FWebService->OpenFileError()))
                              .toStdString());
    return;
  }
  // The browser is given the file that forwards to the address: a command
  // line is no place for the key.
  const std::string file =
      QUrl::fromLocalFile(QString::fromStdString(FWebService->OpenFile())).toString().toStdString();
  if (FOpenFunc ? FOpenFunc(file) : ShellOpen(file))
    return;
  ShowErrorBox(nullptr, _("No program on this computer opens web pages. Open this address in a "
                          "web browser: %1")
                            .arg(QString::fromStdString(address))
                            .toStdString());
}

void TMainForm::OpenSettingsActionExecute(QObject* /*Sender*/) {
  if (!FSettingsForm)
    FSettingsForm = std::make_unique<TSettingsForm>();
  FSettingsForm->SetSettings(FSettings.get());
  FSettingsForm->show();
  FSettingsForm->raise();
  FSettingsForm->activateWindow();
}

void TMainForm::HelpActionExecute(QObject* /*Sender*/) {
  const std::string address = HelpPageAddress();
  if (ShellOpen(address))
    return;
  // Nothing on this computer opens pages: the user can still open the file.
  const QUrl url(QString::fromStdString(address));
  const QString where = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile())
                                          : QString::fromStdString(address);
  ShowErrorBox(nullptr, _("No program on this computer opens web pages, so the help cannot be "
                          "shown. The help is the page %1: open it in a web browser.")
                            .arg(where)
                            .toStdString());
}

void TMainForm::AboutActionExecute(QObject* /*Sender*/) {
  if (!FAboutForm)
    FAboutForm = std::make_unique<TAboutForm>();
  FAboutForm->show();
  FAboutForm->raise();
  FAboutForm->activateWindow();
}

void TMainForm::CloseActionExecute(QObject* /*Sender*/) {
  QCoreApplication::quit();
}

void TMainForm::TrayIconActivated(QSystemTrayIcon::ActivationReason Reason) {
  if (Reason == QSystemTrayIcon::Trigger) {
    RunGuarded(nullptr, [this] { TrayIconClick(FTrayIcon); });
  } else if (Reason == QSystemTrayIcon::Context && QGuiApplication::focusWindow()) {
    // Qt has opened the context menu itself, and the activation that is
    // about to go will close it (see TrayIconClick): it opens again then.
    ShowTrayMenuWhenInactive();
  }
}

void TMainForm::TrayIconClick(QObject* /*Sender*/) {
  // Qt closes every popup when the application loses activation. A click on
  // the tray takes the activation from a window of ours that has it (the
  // about box, the settings, the debug window), and under wine that news
  // comes after the click: a menu opened at once would close again at once.
  // Without an active window there is nothing to lose.
  if (QGuiApplication::focusWindow()) {
    ShowTrayMenuWhenInactive();
    return;
  }
  // popup() returns at once; Qt's popup grab closes the menu when the user
  // clicks elsewhere.
  FTrayPopupMenu->popup(QCursor::pos());
}

void TMainForm::ShowTrayMenuWhenInactive() {
  FTrayMenuPos = QCursor::pos();
  if (!FTrayMenuTimer) {
    // Long enough for the activation to go under load, short enough not to
    // be noticed should it stay (a tray that takes no activation).
    FTrayMenuTimer = new QTimer(this);
    FTrayMenuTimer->setSingleShot(true);
    FTrayMenuTimer->setInterval(500);
    connect(FTrayMenuTimer, &QTimer::timeout, this, &TMainForm::ShowPendingTrayMenu);
    // Emitted after Qt has closed the popups of the application that lost
    // its activation.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* Window) {
      if (!Window && FTrayMenuTimer->isActive())
        ShowPendingTrayMenu();
    });
  }
  FTrayMenuTimer->start();
}

void TMainForm::ShowPendingTrayMenu() {
  FTrayMenuTimer->stop();
  FTrayPopupMenu->popup(FTrayMenuPos);
}

} // namespace trellink
