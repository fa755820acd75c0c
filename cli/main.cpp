// korvane-cli: the program's work without its window, for scripts, support and machines without a
// desktop session. It runs the same flows as the window.
#include "Cli.h"
#include "CliParser.h"

#include "app/LogFile.h"
#include "app/Startup.h"
#include "core/AppContext.h"
#include "net/ServerSettings.h"

#include <QTranslator>

#include <cstdio>

#include <optional>

namespace {
// Below the log file's handler: the library's own warnings go to the log, and to standard error
// only with --verbose, so that what a user reads there is this program's messages alone.
bool verboseOutput = false;
// Each message is formatted with the current message pattern and written to standard error as one
// line in the local 8-bit encoding; without --verbose it writes nothing at all, whatever its type.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (verboseOutput)
        std::fputs((qFormatLogMessage(type, context, message) + QLatin1Char('\n')).toLocal8Bit().constData(),
                   stderr);
}

// One entry of the dispatch table: the word matched against the first argument, the function that
// gets the whole argument list (the command word included), and a summary kept as source text
// until mainHelp translates it.
struct Command {
    const char* name;
    int (*run)(const QStringList& arguments);
    const char* summary; // in the KorvaneCli context
};

// QT_TRANSLATE_NOOP only marks the summaries for the KorvaneCli context; they are translated when
// the help is printed, after the translator has been installed.
const Command commands[] = {
    {"check", runCheck, QT_TRANSLATE_NOOP("KorvaneCli", "向服务器查询设备是否有更新的固件")},
    {"devices", runDevices, QT_TRANSLATE_NOOP("KorvaneCli", "列出连接的设备")},
    {"models", runModels, QT_TRANSLATE_NOOP("KorvaneCli", "列出支持的型号")},
    {"report", runReport, QT_TRANSLATE_NOOP("KorvaneCli", "支持所需的信息：版本、设备、服务器、设置和日志")},
    {"update", runUpdate, QT_TRANSLATE_NOOP("KorvaneCli", "更新设备的固件")},
};

QString mainHelp() {
    QString text = CliRun::tr("用法：%1 <命令> [选项]").arg(cliProgram) + QLatin1Char('\n') +
                   CliRun::tr("KORVANE 设备的命令行：列出设备与型号，检查并更新固件。") +
                   QStringLiteral("\n\n") + CliRun::tr("命令：") + QLatin1Char('\n');
    // Names are padded to 24 columns so the summaries line up; a longer name pushes its summary to
    // the right rather than being cut, since leftJustified does not truncate here.
    for (const Command& command : commands)
        text += QStringLiteral("  ") + QString::fromLatin1(command.name).leftJustified(24) +
                QLatin1Char(' ') + QCoreApplication::translate("KorvaneCli", command.summary) +
                QLatin1Char('\n');
    text += QLatin1Char('\n') + CliRun::tr("选项：") + QLatin1Char('\n') + QStringLiteral("  ") +
            QStringLiteral("-h, --help").leftJustified(24) + QLatin1Char(' ') + CliRun::tr("显示本帮助") +
            QLatin1Char('\n') + QStringLiteral("  ") + QStringLiteral("--version").leftJustified(24) +
            QLatin1Char(' ') + CliRun::tr("显示版本") + QLatin1Char('\n') + QStringLiteral("  ") +
            QStringLiteral("--verbose").leftJustified(24) + QLatin1Char(' ') +
            CliRun::tr("把调试信息也写到标准错误输出") + QStringLiteral("\n\n") +
            CliRun::tr("每个命令的选项：%1 <命令> --help").arg(cliProgram) + QLatin1Char('\n') +
            CliRun::tr("退出码：0 完成，1 失败，2 用法错误，3 没有设备，4 无权限或设备被占用，"
                       "5 服务器不可达或拒绝，6 用户拒绝") +
            QLatin1Char('\n');
    return text;
}
} // namespace

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Every --verbose is taken out wherever it stands, so no command's parser sees it; the flag is
    // set before the handler is installed, so the very first messages already follow it.
    verboseOutput = arguments.removeAll(QStringLiteral("--verbose")) > 0;
    qInstallMessageHandler(quietHandler);
    // A local of main, so logging stays set up for the whole run of the command.
    const LogFileGuard log(QStringLiteral("korvane-cli"), verboseOutput);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-cli"));
    QTranslator catalogue;
    // Only English and Spanish load a catalogue; any other locale, or a catalogue that fails to
    // load, keeps the source text, which is Chinese.
    const int language = languageCodeForLocale(QLocale::system());
    if (language == LanguageEnglish || language == LanguageSpanish) {
        if (catalogue.load(language == LanguageEnglish ? QStringLiteral(":/QT_English.qm")
                                                       : QStringLiteral(":/QT_Spain.qm")))
            QCoreApplication::installTranslator(&catalogue);
    }

    // Also reached by a lone --verbose, which is empty once it has been removed.
    if (arguments.isEmpty()) {
        printError(cliProgram + QStringLiteral(": ") + CliRun::tr("请给出命令。") + QLatin1Char('\n') +
                   CliParser::tryHelp() + QLatin1Char('\n'));
        return ExitUsage;
    }
    const QString first = arguments.first();
    // Only the first argument is looked at: "update --help" goes to the update command's own
    // parser.
    if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help")) {
        printOut(mainHelp());
        return ExitDone;
    }
    if (first == QLatin1String("--version")) {
        printOut(cliProgram + QStringLiteral(" (") + productWord + QStringLiteral(") ") + appVersion +
                 QLatin1Char('\n'));
        return ExitDone;
    }
    for (const Command& command : commands) {
        if (first == QLatin1String(command.name)) {
            // Server settings are read only for a real command; help, version and usage errors
            // return before this.
            loadServerSettings();
            return command.run(arguments);
        }
    }
    // A first word starting with '-' is called an unknown option, any other an unknown command:
    // "-x" gets the first message, "upgrade" the second.
    printError(cliProgram + QStringLiteral(": ") +
               (first.startsWith(QLatin1Char('-')) ? CliRun::tr("未知选项：%1") : CliRun::tr("未知命令：%1"))
                   .arg(first) +
               QLatin1Char('\n') + CliParser::tryHelp() + QLatin1Char('\n'));
    return ExitUsage;
}
