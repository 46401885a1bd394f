// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program's web page as a service: the HTTP server listening where the
// web page's settings say (on loopback unless a password is set), the
// access rules (the secret of the program's own address, the password,
// sessions, CSRF tokens, the Host and Origin checks) and the page model
// (TWebPage) behind them.
//
// The handler runs on the server's connection threads and decides there
// everything that needs no bridge: the checks, the static files (read from
// the program's resources once, at start), logins with their slow password
// check. What reads or changes the bridge goes to the main thread through
// its queue; the connection's thread waits for the answer, a few seconds at
// most, and the main thread never waits for a browser.
//
// Main thread only (construction, settings, Stop, destruction).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "app/WebPage.h"
#include "foundation/Common.Classes.h"
#include "web/HttpServer.h"

namespace trellink {

class TAppSettings;
class TRocControl;
class TRocTrafficLog;

class TWebService : public TObject {
 public:
  struct TOptions {
    // Where WebSecret is kept (the settings file's folder).
    std::string SettingsFolder;
    // Stands in for the port of the settings (tests: 0, the system's pick).
    int32_t Port = -1;
    // Empty: the machine's own.
    std::string MachineName;
    THttpLimits Limits;
    // How long a connection's thread waits for the main thread's answer.
    std::chrono::milliseconds AnswerTimeout{5000};
    TWebPage::THooks Hooks;
    // The traffic the page shows; not owned, may be null.
    const TRocTrafficLog* Traffic = nullptr;
    // Told after each start and restart, with the outcome in Problem() and
    // OpenAddress() (on the main thread; the first time from inside the
    // constructor).
    std::function<void(const TWebService& Service)> OnRestarted;
  };

  // Neither is owned; both outlive the service. Listens at once, as the
  // settings say, and again whenever the web page's settings change.
  TWebService(TAppSettings& Settings, TRocControl& Control, TOptions Options);
  // Stops.
  ~TWebService() override;
  TWebService(const TWebService&) = delete;
  TWebService& operator=(const TWebService&) = delete;

  // Services made afterwards without a port of their own (TOptions::Port)
  // listen on this one in place of the settings' (tests: 0, the system's
  // pick, so that nothing depends on a port of the host being free); -1
  // restores the settings' port.
  static void SetPortOverride(int32_t Port);

  // Listens as the settings say now (the settings' change does this).
  void Restart();
  // Stops listening, ends every connection and event stream and joins the
  // server's threads; answers nothing more. Any number of times.
  void Stop();

  bool Listening() const;
  uint16_t Port() const;
  // The addresses listened on ("127.0.0.1", "::1").
  std::vector<std::string> Addresses() const;
  // Why the page does not listen where the settings say, in words; empty
  // when it does (or when it is switched off).
  QString Problem() const { return FProblem; }
  // The program's own address with the secret: "http://127.0.0.1:8058/?token=..."
  // ([::1] when only that listens); empty when not listening.
  std::string OpenAddress() const;
  // The same without the key: "http://127.0.0.1:8058/".
  std::string PlainAddress() const;
  // A page readable by its owner alone that forwards to OpenAddress(),
  // written whenever the service listens: what a browser is given to open,
  // so that the key is on no command line. Empty OpenFileError() when it
  // was written.
  std::string OpenFile() const;
  const std::string& OpenFileError() const { return FOpenFileError; }
  // Removes that file (no longer listening).
  void RemoveOpenFile() const;
  // Addresses for other computers (without the secret), when listening
  // beyond loopback.
  std::vector<std::string> OtherAddresses() const;

  // Passed on to the page (the controller has one listener: the program).
  void ConnectionStateChanged();
  TWebPage* Page() const { return FPage.get(); }
  const std::string& Secret() const;

 private:
  struct TShared;
  void SettingsChanged(TObject* Sender);
  void Restarted(const QString& Problem);

  TAppSettings& FSettings;
  TOptions FOptions;
  std::shared_ptr<TShared> FShared;
  std::unique_ptr<TWebPage> FPage;
  std::unique_ptr<THttpServer> FServer;
  QString FProblem;
  std::string FOpenFileError;
  // The settings last listened by: a change of anything else restarts
  // nothing.
  struct TApplied {
    bool Enabled = false;
    std::string Listen;
    int32_t Port = 0;
    std::string PasswordHash;
    bool operator==(const TApplied&) const = default;
  };
  TApplied FApplied;
  bool FStarted = false;
  // A restart waits in the main thread's queue; the queued work holds the
  // token weakly: gone, the service is gone too.
  bool FRestartQueued = false;
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
};

} // namespace trellink
