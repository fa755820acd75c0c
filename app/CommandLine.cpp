#include "CommandLine.h"

#include "core/AppContext.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {
// The toolkit's own options, which it takes out of the arguments once the application object
// exists: accepted here (and left alone) so that, for example, a session manager's "-session id"
// or "-platform offscreen" still work. Not listed in --help.
const char* const toolkitValueOptions[] = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qwindowgeometry",
    "geometry",
    "qwindowtitle",
    "title",
    "qwindowicon",
    "icon",
    "session",
    "display",
    "name",
    "style",
    "stylesheet",
    "qmljsdebugger",
};
const char* const toolkitFlagOptions[] = {"reverse", "widgetcount", "testability", "nograb", "dograb"};

QString tryHelp(const QString& program) {
    return QStringLiteral("Try '%1 --help' for more information.\n").arg(program);
}
} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // "-platform" is one option, as the toolkit reads it, not "-p -l -a ...".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Companion for KORVANE USB audio DSP devices: finds the device, updates its firmware\n"
                       "and starts the model's own application."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Displays version information."));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QStringLiteral("Writes debug messages to standard error and to the log file."));
    parser.addOption(version);
    parser.addOption(verbose);
    for (const char* name : toolkitValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : toolkitFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    CommandLine result;
    const QString program =
        arguments.isEmpty() ? QStringLiteral("korvane") : QFileInfo(arguments.first()).fileName();
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Exit;
        result.exitCode = commandLineUsageError;
        result.standardError =
            program + QStringLiteral(": ") + parser.errorText() + QLatin1Char('\n') + tryHelp(program);
        return result;
    }
    // Qt adds --help-all for its own options; those this program takes are listed in the manual.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        result.action = CommandLine::Exit;
        result.standardOutput = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Exit;
        result.standardOutput = productWord + QLatin1Char(' ') + appVersion + QLatin1Char('\n');
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.action = CommandLine::Exit;
        result.exitCode = commandLineUsageError;
        result.standardError = program + QStringLiteral(": unexpected argument '") +
                               parser.positionalArguments().first() + QStringLiteral("'.\n") +
                               tryHelp(program);
        return result;
    }
    result.verbose = parser.isSet(verbose);
    return result;
}
