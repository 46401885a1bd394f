// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program's hidden main window: it owns the settings tree and the bridge
// controller and shows itself only as the tray icon with its menu. It loads
// the settings file at start, saves it after every change, and keeps icon,
// hint and menu in step with the settings and the connection state.
//
// Where the desktop has no tray at start, a small status window (TStatusForm)
// offers the state and the menu's actions instead; the tray is looked for
// every few seconds, and once it is there the icon shows and the window goes.
//
// Main thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include "app/LinkNotifier.h"
#include "app/SettingsFile.h"
#include "foundation/Common.Classes.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QWidgetAction;

namespace trellink {

class TAboutForm;
class TAppSettings;
class TDebugForm;
class TLayoutForm;
class TRocControl;
class TRocTrafficLog;
class TSettingsForm;
class TStatusForm;
class TWebService;
class TWindowTimer;

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // Shows a message box: the owner, the caption and the text.
  using TMessageBoxFunc =
      std::function<void(QWidget* Owner, const QString& Caption, const QString& Text)>;

  // Runs FormCreate: the settings are loaded, the controller is created (with
  // auto connect on, its first attempt starts here) and the tray icon shows.
  explicit TMainForm(QWidget* Parent = nullptr);
  // Runs FormDestroy after the settings dialog and the about box are gone.
  ~TMainForm() override;

  // Components, named as in the window's layout.
  QSystemTrayIcon* TrayIcon() const { return FTrayIcon; }
  QMenu* TrayPopupMenu() const { return FTrayPopupMenu; }
  QAction* AutoConnectAction() const { return FAutoConnectAction; }
  QAction* ConnectAction() const { return FConnectAction; }
  QAction* SyncAction() const { return FSyncAction; }
  QAction* ShowLayoutAction() const { return FShowLayoutAction; }
  QAction* ShowDebugAction() const { return FShowDebugAction; }
  QAction* OpenBrowserAction() const { return FOpenBrowserAction; }
  QAction* OpenSettingsAction() const { return FOpenSettingsAction; }
  QAction* StartAtLoginAction() const { return FStartAtLoginAction; }
  QAction* HelpAction() const { return FHelpAction; }
  QAction* AboutAction() const { return FAboutAction; }
  QAction* CloseAction() const { return FCloseAction; }
  // Image 0: the coloured emblem (connected); image 1: the same in grey.
  const QIcon& Image(int Index) const { return FImageList.at(Index); }
  // The image the tray icon shows, or -1 before the first UpdateTray.
  int TrayImageIndex() const { return FTrayImageIndex; }

  TAppSettings* Settings() const { return FSettings.get(); }
  // Where the settings are saved, and why not when they cannot be; set up
  // with the settings.
  const TSettingsFile* SettingsFile() const { return FSettingsFile.get(); }
  TRocControl* Control() const { return FControl.get(); }
  TDebugForm* DebugForm() const { return FDebugForm; }
  // The web page; null when it could not be made.
  TWebService* WebService() const { return FWebService.get(); }
  // Opens an address in the browser (ShellOpen unless a test replaced it).
  using TOpenFunc = std::function<bool(const std::string& Address)>;
  void SetOpenFunc(TOpenFunc Value) { FOpenFunc = std::move(Value); }
  // The controller's traffic for the whole run, as the debug window shows it.
  TRocTrafficLog* TrafficLog() const { return FTrafficLog.get(); }
  // Null until first used.
  TSettingsForm* SettingsForm() const { return FSettingsForm.get(); }
  TAboutForm* AboutForm() const { return FAboutForm.get(); }
  TLayoutForm* LayoutForm() const { return FLayoutForm.get(); }

  // The "Connection error" box after a failed menu connect; replaceable so
  // that tests can count it. An empty function restores the message box.
  void SetConnectionErrorBox(TMessageBoxFunc Value);

  // Shows a tray notification: title, text, and whether it warns (a loss) or
  // informs (the return). Replaceable so that tests can record them; an
  // empty function restores QSystemTrayIcon::showMessage.
  using TNotificationFunc =
      std::function<void(const QString& Title, const QString& Text, bool Warning)>;
  void SetNotificationFunc(TNotificationFunc Value);
  // How long a notification stays, in milliseconds.
  static constexpr int NotificationDuration = 8000;

  // The settings file: <local application-data folder>/Trellink/Settings.xml,
  // or empty when that folder cannot be determined.
  static std::string GetSettingsFileName();

  // How often a missing tray is looked for.
  static constexpr int TrayCheckInterval = 3000;
  // Whether the desktop has a tray; replaceable for tests (null restores
  // QSystemTrayIcon::isSystemTrayAvailable). Read at start and by CheckTray.
  using TTrayAvailableFunc = bool (*)();
  static void SetTrayAvailableFunc(TTrayAvailableFunc Value);
  // The window standing in for the tray; null while the tray serves.
  TStatusForm* StatusForm() const { return FStatusForm.get(); }
  // The status window the menu's state item opened; null before.
  TStatusForm* StateWindow() const { return FStateWindow.get(); }
  // Looks for the tray now (the timer does so every TrayCheckInterval ms
  // while there is none): once there, the icon shows and the window goes
  // (hidden at once, deleted once no message box's loop runs on top of the
  // main loop: one of its buttons may be waiting for that box).
  void CheckTray();
  // Counts the objects that a side has not confirmed, for the tray hint (a
  // timer does so every second).
  void CheckLayout();

  // Event handlers, as named in the layout; each takes the sender. The menu
  // calls them through a guard that shows an escaping error in the error box.
  void AutoConnectActionExecute(QObject* Sender);
  void ConnectActionExecute(QObject* Sender);
  void SyncActionExecute(QObject* Sender);
  void ShowLayoutActionExecute(QObject* Sender);
  void ShowDebugActionExecute(QObject* Sender);
  void OpenBrowserActionExecute(QObject* Sender);
  void OpenSettingsActionExecute(QObject* Sender);
  void StartAtLoginActionExecute(QObject* Sender);
  void HelpActionExecute(QObject* Sender);
  void AboutActionExecute(QObject* Sender);
  void CloseActionExecute(QObject* Sender);
  // Opens the status window (the one standing in for a missing tray, else
  // one of its own) in front.
  void ShowStateWindow();
  // The program was started again while this copy runs: the status window
  // opens in front (or comes to the front, as the same window each time),
  // so that the user sees that the copy runs and how its connection is,
  // also where the desktop keeps the tray icon out of sight. A box waiting
  // for an answer stays on top of it. No notification: the window says it
  // all, and notifications may be off or held back.
  void StartedAgain();
  void TrayIconClick(QObject* Sender);

 private:
  void FormCreate();
  void FormDestroy();
  void CreateComponents();
  void CreateWebService();
  QAction* CreateAction(const char* Caption, void (TMainForm::*Handler)(QObject*));
  void AppSettingsChanged(TObject* Sender);
  void ControlStateChanged(TObject* Sender);
  // Rocrail said it takes Trellink for a read-only client: a notification,
  // once per connection, and a line of the hint while connected.
  void ControlRocReadOnly(TObject* Sender);
  void UpdateTray();
  void TrayIconActivated(QSystemTrayIcon::ActivationReason Reason);
  // Shows the tray menu at the click once the application has lost the
  // activation the click takes from its active window (see TrayIconClick).
  void ShowTrayMenuWhenInactive();
  void ShowPendingTrayMenu();
  void ShowConnectionError();
  // Checks "Start at login" exactly when the entry that starts this
  // executable is there; other programs may have changed it meanwhile.
  void UpdateStartAtLogin();
  // Shows what the notifier has due and arms the timer for the next.
  void ServeNotifications();
  // The web page cannot listen (or can again): a line of the hint and a
  // notification.
  void WebProblemChanged(const QString& Problem);
  void Notify(const QString& Text, bool Warning);

  std::unique_ptr<TAppSettings> FSettings;
  std::unique_ptr<TRocControl> FControl;
  // Attached to FControl from its start to its end.
  std::unique_ptr<TRocTrafficLog> FTrafficLog;

  // Owned by the window as its Qt children.
  QSystemTrayIcon* FTrayIcon = nullptr;
  QMenu* FTrayPopupMenu = nullptr;
  // The menu's first item: the state and what went wrong, in full.
  QWidgetAction* FStateAction = nullptr;
  QLabel* FStateLabel = nullptr;
  QAction* FAutoConnectAction = nullptr;
  QAction* FConnectAction = nullptr;
  QAction* FSyncAction = nullptr;
  QAction* FShowLayoutAction = nullptr;
  QAction* FShowDebugAction = nullptr;
  QAction* FOpenBrowserAction = nullptr;
  QAction* FOpenSettingsAction = nullptr;
  QAction* FStartAtLoginAction = nullptr;
  QAction* FHelpAction = nullptr;
  QAction* FAboutAction = nullptr;
  QAction* FCloseAction = nullptr;
  TDebugForm* FDebugForm = nullptr;
  std::array<QIcon, 2> FImageList;
  int FTrayImageIndex = -1;

  // Top-level windows of their own, created on first use and kept.
  std::unique_ptr<TSettingsForm> FSettingsForm;
  std::unique_ptr<TAboutForm> FAboutForm;
  std::unique_ptr<TLayoutForm> FLayoutForm;
  std::unique_ptr<TStatusForm> FStatusForm;
  // A status window the tray replaced, hidden and waiting to be deleted
  // outside any nested event loop (one of its buttons may be under it).
  QPointer<TStatusForm> FDismissedStatusForm;
  // The status window opened from the menu's state item while the tray is
  // there; created on first use and kept.
  std::unique_ptr<TStatusForm> FStateWindow;
  QTimer* FTrayCheckTimer = nullptr;
  // Runs while a tray click waits for the application to lose activation;
  // its end shows the menu anyway.
  QTimer* FTrayMenuTimer = nullptr;
  QPoint FTrayMenuPos;
  // Objects not confirmed by a side, as the hint last showed them.
  QTimer* FLayoutCheckTimer = nullptr;
  size_t FNotConfirmed = 0;
  // False when a settings file that failed to load could not be set aside:
  // saving would then overwrite the user's file.
  bool FSaveAllowed = true;
  std::unique_ptr<TSettingsFile> FSettingsFile;

  TMessageBoxFunc FConnectionErrorBox;

  // The state seen last, and what went wrong while not connected (the
  // failed attempt or the lost link), for the hint.
  TRocConnectionState FLastState = TRocConnectionState::csDisconnected;
  QString FProblem;
  // The same in a few words, for the hint.
  QString FProblemSummary;
  TLinkNotifier FNotifier;
  std::unique_ptr<TWindowTimer> FNotificationTimer;
  TNotificationFunc FNotificationFunc;
  TOpenFunc FOpenFunc;
  // Why the web page does not listen, for the hint.
  QString FWebProblem;
  // After the controller and the settings it reads; goes before them.
  std::unique_ptr<TWebService> FWebService;
};

} // namespace trellink
