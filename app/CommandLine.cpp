#include "app/CommandLine.h"

#include <cstdio>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include "app/Console.h"
#include "app/Headless.h"
#include "app/Translation.h"

namespace trellink {

namespace {

struct TOptions {
  QCommandLineOption Help{{QStringLiteral("h"), QStringLiteral("help")},
                          _("Shows this help and ends.")};
  QCommandLineOption Version{{QStringLiteral("v"), QStringLiteral("version")},
                             _("Shows the version and ends.")};
  QCommandLineOption Headless{
      QStringLiteral("headless"),
      _("Runs the bridge without a window or tray icon, with the settings file of the tray "
        "program; no display is needed. Each change of the connection state is written to "
        "standard error. Ends on SIGINT or SIGTERM.")};
};

void SetUp(QCommandLineParser& Parser, const TOptions& Options) {
  Parser.setApplicationDescription(
      _("Trellink couples the Rocrail control server and the Voxmira simulator. Without "
        "options it runs in the tray."));
  Parser.addOption(Options.Help);
  Parser.addOption(Options.Version);
  Parser.addOption(Options.Headless);
}

} // namespace

TProgramOptions ParseProgramOptions(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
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
  } else if (parser.isSet(options.Headless)) {
    result.Mode = TProgramMode::pmHeadless;
  }
  return result;
}

int RunWithoutWindow(const TProgramOptions& Options, int& argc, char** argv) {
  if (Options.Mode == TProgramMode::pmHeadless)
    return RunHeadless(argc, argv);

  AttachToTerminal();
  // No display involved: a core application names the program in the help.
  const QCoreApplication application(argc, argv);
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
  case TProgramMode::pmVersion: {
    const std::string text =
        "Trellink " + QCoreApplication::applicationVersion().toStdString() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  default:
    WriteErrorLine(Options.Error);
    WriteErrorLine(_("Try \"%1 --help\".")
                       .arg(QCoreApplication::arguments().value(0, QStringLiteral("trellink")))
                       .toStdString());
    return 2;
  }
}

} // namespace trellink
