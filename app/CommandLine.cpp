// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/CommandLine.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#ifdef _WIN32
#include <QApplication>
#endif
#include <QStringList>

#include "app/Console.h"
#include "app/Headless.h"
#ifdef _WIN32
#include "app/PasswordDialog.h"
#endif
#include "app/SettingsEdit.h"
#include "app/SettingsFile.h"
#include "app/Translation.h"
#include "app/Trellink.h"
#include "foundation/Utils.Platform.h"
#include "settings/AppSettings.h"

namespace trellink {

namespace {

struct TOptions {
  QCommandLineOption Help{{QStringLiteral("h"), QStringLiteral("help")},
                          _("Shows this help and ends.")};
  QCommandLineOption Version{{QStringLiteral("v"), QStringLiteral("version")},
                             _("Shows the version and ends.")};
  QCommandLineOption Headless{QStringLiteral("headless"), HeadlessOptionDescription()};
  QCommandLineOption WebListen{
      QStringLiteral("web-listen"),
      _("Sets where the web page listens, saves it in the settings file and ends: loopback "
        "(this computer only), any (all networks) or one numeric address of this computer. "
        "Beyond this computer only with a password."),
      _("ADDRESS")};
  QCommandLineOption SetWebPassword{
      QStringLiteral("set-web-password"),
      _("Asks for a new password for the web page (twice, not shown) or reads it from standard "
        "input, saves it in the settings file and ends.")};
};

// The options Qt's application objects take out of the command line
// themselves (core, GUI, widgets and the X11 platform), with whether a value
// follows. Qt accepts each with one dash or two.
struct TQtOption {
  const char* Name;
  bool TakesValue;
};
constexpr TQtOption QtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"geometry", true},
    {"qwindowtitle", true},
    {"title", true},
    {"qwindowicon", true},
    {"icon", true},
    {"session", true},
    {"display", true},
    {"name", true},
    {"visual", true},
    {"style", true},
    {"stylesheet", true},
    {"reverse", false},
    {"testability", false},
    {"widgetcount", false},
    {"qdevel", false},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
};
// Those Qt also takes as "-name=value".
constexpr const char* QtOptionsWithAssignment[] = {"style", "stylesheet", "qmljsdebugger"};

// The arguments without Qt's own options: those are Qt's to read when the
// application object is made, and our parser would take "-session" for the
// seven short options s, e, s, s, i, o and n. A desktop restoring its session
// starts the program with "-session <id>".
QStringList WithoutQtOptions(const QStringList& Arguments) {
  QStringList result;
  for (qsizetype i = 0; i < Arguments.size(); ++i) {
    const QString& argument = Arguments[i];
    if (i == 0 || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("--")) {
      result << argument;
      continue;
    }
    const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    bool qt = false;
    for (const char* assigned : QtOptionsWithAssignment)
      qt = qt || name.startsWith(QLatin1String(assigned) + QLatin1Char('='));
    for (const TQtOption& option : QtOptions) {
      if (name == QLatin1String(option.Name)) {
        qt = true;
        if (option.TakesValue && i + 1 < Arguments.size())
          ++i;
        break;
      }
    }
    if (!qt)
      result << argument;
  }
  return result;
}

void SetUp(QCommandLineParser& Parser, const TOptions& Options) {
  Parser.setApplicationDescription(
      _("Trellink couples the Rocrail control server and the Voxmira simulator. Without "
        "options it runs in the tray."));
  Parser.addOption(Options.Help);
  Parser.addOption(Options.Version);
  Parser.addOption(Options.Headless);
  Parser.addOption(Options.WebListen);
  Parser.addOption(Options.SetWebPassword);
}

void SayTooLong(const TWriteLine& WriteLine) {
  WriteLine(_("The password is longer than %1 bytes; nothing was changed.")
                .arg(MaxInputLine)
                .toStdString());
}

} // namespace

std::optional<std::string> ReadPasswordFromInput(const TWriteLine& WriteLine) {
  std::string password;
#ifdef _WIN32
  // A program with windows does not own the console it was started from: the
  // shell reads the same keys, and would show and run what is typed.
  if (!StandardInputIsRedirected()) {
    TPasswordDialog dialog;
    if (dialog.exec() != QDialog::Accepted) {
      WriteLine(Translate("No password given; nothing was changed."));
      return std::nullopt;
    }
    return dialog.Password().toStdString();
  }
#endif
  if (!StandardInputIsTerminal()) {
    const TInputLine read = ReadInputLine(password);
    if (read == TInputLine::ilTooLong) {
      SayTooLong(WriteLine);
      return std::nullopt;
    }
    if (read == TInputLine::ilEnd || password.empty()) {
      WriteLine(Translate("No password on standard input; nothing was changed."));
      return std::nullopt;
    }
    return password;
  }
  std::string again;
  for (auto [line, prompt] : {std::pair{&password, Translate("New password for the web page: ")},
                              std::pair{&again, Translate("The same password again: ")}}) {
    const TInputLine read = ReadInputLine(*line, false, prompt);
    if (read == TInputLine::ilEnd)
      return std::nullopt;
    if (read == TInputLine::ilTooLong) {
      SayTooLong(WriteLine);
      return std::nullopt;
    }
  }
  if (password != again) {
    WriteLine(Translate("The two passwords differ; nothing was changed."));
    return std::nullopt;
  }
  return password;
}

TProgramOptions ParseProgramOptions(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  arguments = WithoutQtOptions(arguments);
  QCommandLineParser parser;
  const TOptions options;
  SetUp(parser, options);
  TProgramOptions result;
  if (!parser.parse(arguments)) {
    result.Mode = TProgramMode::pmError;
    result.Error = parser.errorText().toStdString();
  } else if (!parser.positionalArguments().isEmpty()) {
    result.Mode = TProgramMode::pmError;
    result.Error = _("Unexpected argument \"%1\".")
                       .arg(parser.positionalArguments().constFirst())
                       .toStdString();
  } else if (parser.isSet(options.Help)) {
    result.Mode = TProgramMode::pmHelp;
  } else if (parser.isSet(options.Version)) {
    result.Mode = TProgramMode::pmVersion;
  } else if (parser.isSet(options.WebListen) || parser.isSet(options.SetWebPassword)) {
    if (parser.isSet(options.Headless)) {
      result.Mode = TProgramMode::pmError;
      result.Error = _("--web-listen and --set-web-password change the settings file and end; "
                       "start --headless on its own after them.")
                         .toStdString();
      return result;
    }
    result.Mode = TProgramMode::pmWebSettings;
    if (parser.isSet(options.WebListen))
      result.WebListen = parser.value(options.WebListen).toStdString();
    result.SetWebPassword = parser.isSet(options.SetWebPassword);
  } else if (parser.isSet(options.Headless)) {
    result.Mode = TProgramMode::pmHeadless;
  }
  return result;
}

int ChangeWebSettings(const std::string& FileName, const TProgramOptions& Options,
                      const TReadPassword& ReadPassword, const TWriteLine& WriteLine) {
  if (FileName.empty()) {
    WriteLine(Translate("The settings cannot be saved: the folder for application data is "
                        "unknown."));
    return 1;
  }
  // A file that fails to load stays as the user wrote it.
  TAppSettings settings;
  std::error_code error;
  if (std::filesystem::exists(PathFromUTF8(FileName), error)) {
    try {
      settings.LoadFromFile(FileName);
    } catch (const std::exception& failure) {
      std::string message = failure.what();
      if (!message.empty() && message.back() != '.')
        message += '.';
      WriteLine(message + ' ' + Translate("Nothing was changed: correct the file first."));
      return 1;
    }
  }
  TSettingsInput input;
  if (Options.WebListen)
    input.WebListen = QString::fromStdString(*Options.WebListen);
  if (Options.SetWebPassword) {
    const std::optional<std::string> password = ReadPassword();
    if (!password)
      return 1;
    input.NewPassword = QString::fromStdString(*password);
    // An empty line would keep the stored password.
    if (input.NewPassword.isEmpty()) {
      WriteLine(Translate("No password given; nothing was changed."));
      return 1;
    }
  }
  const TSettingsEditResult result = ApplySettingsInput(settings, input);
  if (!result.Ok) {
    WriteLine(result.Message);
    return 1;
  }
  try {
    settings.SaveToFile(FileName);
  } catch (const std::exception& failure) {
    WriteLine(failure.what());
    return 1;
  }
  const TWebPageSettings& web = *settings.WebPageSettings();
  WriteLine(_("The web page's settings are saved in \"%1\": it listens on %2, port %3, %4. "
              "Trellink takes them when it starts (as the service: systemctl --user restart "
              "trellink).")
                .arg(QString::fromStdString(FileName), QString::fromStdString(web.Listen()))
                .arg(web.Port())
                .arg(web.PasswordHash().empty() ? _("without a password") : _("with a password"))
                .toStdString());
  return 0;
}

int RunWithoutWindow(const TProgramOptions& Options, int& argc, char** argv) {
  if (Options.Mode == TProgramMode::pmHeadless)
    return RunHeadless(argc, argv);

  AttachToTerminal();
  // No display involved: a core application names the program in the help.
  // On Windows the password is asked in a window unless it comes redirected.
  std::unique_ptr<QCoreApplication> application;
#ifdef _WIN32
  if (Options.Mode == TProgramMode::pmWebSettings && Options.SetWebPassword &&
      !StandardInputIsRedirected())
    application = std::make_unique<QApplication>(argc, argv);
#endif
  if (!application)
    application = std::make_unique<QCoreApplication>(argc, argv);
  SetTranslationErrorHook([](const std::string& Message) { WriteErrorLine(Message); });
  InitTranslation();
  switch (Options.Mode) {
  case TProgramMode::pmHelp: {
    QCommandLineParser parser;
    const TOptions options;
    SetUp(parser, options);
    const std::string text = parser.helpText().toStdString();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  case TProgramMode::pmWebSettings: {
    // A running copy would save its own settings over the change (and would
    // not take it before a restart): held until the change is saved, the
    // lock also keeps a copy from starting meanwhile.
    const TSingleInstanceLock instanceLock(SingleInstanceLockName);
    if (!instanceLock.Acquired()) {
      WriteErrorLine(Translate(
          "Trellink already runs for this user; nothing was changed. Change the web page's "
          "settings in the running program's settings dialog or on its web page, or stop it "
          "first (as the service: systemctl --user stop trellink) and run this command again."));
      return 1;
    }
    const auto write = [](const std::string& Line) { WriteErrorLine(Line); };
    return ChangeWebSettings(
        GetSettingsFileName(), Options, [&write] { return ReadPasswordFromInput(write); }, write);
  }
  case TProgramMode::pmVersion: {
    // As GNU programs end it: the copyright, then the licence.
    const std::string text =
        "Trellink " + QCoreApplication::applicationVersion().toStdString() + "\n" +
        "Copyright (C) 2026 The Trellink developers\n" +
        _("License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
          "This is free software: you are free to change and redistribute it.\n"
          "There is NO WARRANTY, to the extent permitted by law.\n")
            .toStdString();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  default:
    // Parsed again: Qt's own messages ("Unknown option") are translated only
    // now that an application object holds the translator.
    WriteErrorLine(ParseProgramOptions(argc, argv).Error);
    WriteErrorLine(_("Try \"%1 --help\".")
                       .arg(QCoreApplication::arguments().value(0, QStringLiteral("trellink")))
                       .toStdString());
    return 2;
  }
}

} // namespace trellink
