/*
 * Wraps QCommandLineParser for one command. Each added option is registered with the toolkit and
 * also kept in order as an Entry, so the help text can be written here in the interface language.
 * A command builds the parser, adds its options, calls parse, and goes on only when it returns -1,
 * then reads values through isSet and value.
 */
#include "CliParser.h"

#include "Cli.h"

CliParser::CliParser(const QString& command, const QString& summary)
    : m_command(command), m_summary(summary) {
    // Options are read anywhere on the line. In "check foo --json", --json is still set and foo is
    // left over as an extra argument.
    m_parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    addOption({QStringLiteral("h"), QStringLiteral("help")}, tr("显示本帮助"));
}

void CliParser::addOption(const QStringList& names, const QString& description, const QString& valueName) {
    m_entries.append({names, valueName, description});
    m_parser.addOption(QCommandLineOption(names, description, valueName));
}

void CliParser::addJsonOption() {
    addOption({QStringLiteral("json")}, tr("以 JSON 输出（格式见手册页）"));
}

void CliParser::addOfflineOption() {
    addOption({QStringLiteral("offline")}, tr("使用上次保存的型号列表，不连接服务器"));
}

void CliParser::addDeviceOption() {
    addOption({QStringLiteral("device")}, tr("只用这个设备（设备列表中的路径）"), tr("路径"));
}

QString CliParser::tryHelp(const QString& command) {
    const QString call = command.isEmpty() ? cliProgram : cliProgram + QLatin1Char(' ') + command;
    return tr("输入“%1 --help”查看帮助。").arg(call);
}

QString CliParser::helpText() const {
    // One-letter names get a single dash and the others two, so the help line reads "  -h,
    // --help". The left column is padded to 26 characters; a longer one is not cut but pushes its
    // description to the right.
    QString text = tr("用法：%1 %2 [选项]").arg(cliProgram, m_command) + QLatin1Char('\n') + m_summary +
                   QStringLiteral("\n\n") + tr("选项：") + QLatin1Char('\n');
    for (const Entry& entry : m_entries) {
        QStringList spelled;
        for (const QString& name : entry.names)
            spelled << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        QString left = QStringLiteral("  ") + spelled.join(QStringLiteral(", "));
        if (!entry.valueName.isEmpty())
            left += QLatin1Char(' ') + entry.valueName;
        text += left.leftJustified(26) + QLatin1Char(' ') + entry.description + QLatin1Char('\n');
    }
    return text;
}

int CliParser::parse(const QStringList& arguments) {
    // The toolkit takes the first entry as the program's name, so the command's name at the front
    // of arguments is swapped for cliProgram.
    if (!m_parser.parse(QStringList{cliProgram} + arguments.mid(1))) {
        // The toolkit's own message is English: only its two cases are told apart here, and its
        // text is kept for anything else.
        const QStringList unknown = m_parser.unknownOptionNames();
        QString mistake = m_parser.errorText();
        // A last argument that begins with a dash is taken as an option missing its value, for
        // example a trailing --device.
        if (!unknown.isEmpty())
            mistake = tr("未知选项：%1").arg(unknown.first());
        else if (!arguments.isEmpty() && arguments.last().startsWith(QLatin1Char('-')))
            mistake = tr("选项 %1 缺少值").arg(arguments.last());
        printError(cliProgram + QStringLiteral(": ") + mistake + QLatin1Char('\n') + tryHelp(m_command) +
                   QLatin1Char('\n'));
        return ExitUsage;
    }
    // --help is checked before extra arguments, so "check extra --help" prints the help and exits
    // with 0.
    if (m_parser.isSet(QStringLiteral("help"))) {
        printOut(helpText());
        return ExitDone;
    }
    if (!m_parser.positionalArguments().isEmpty()) {
        printError(cliProgram + QStringLiteral(": ") +
                   tr("多余的参数：%1").arg(m_parser.positionalArguments().first()) + QLatin1Char('\n') +
                   tryHelp(m_command) + QLatin1Char('\n'));
        return ExitUsage;
    }
    return -1;
}
