/*
 * Writes the program's output and ends each command run. CliRun::say prints lines for a person
 * only without --json. finish builds the single JSON document from the command's data fields plus
 * the envelope, then writes any error to standard error in both modes.
 */
#include "Cli.h"

#include <QJsonDocument>

#include <cstdio>

void printOut(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void printError(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

QString windowText(const char* source) {
    return QCoreApplication::translate("MainWindow", source);
}

void CliRun::say(const QString& line) {
    if (!m_json)
        printOut(line + QLatin1Char('\n'));
}

int CliRun::finish(int code, const QString& error) {
    if (m_json) {
        // The envelope keys are inserted after the data fields, so a data field named schema,
        // command, exitCode or error is overwritten.
        QJsonObject document = m_data;
        document.insert(QStringLiteral("schema"), cliJsonSchema);
        document.insert(QStringLiteral("command"), m_command);
        document.insert(QStringLiteral("exitCode"), code);
        if (!error.isEmpty())
            document.insert(QStringLiteral("error"), error);
        printOut(QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented)));
    }
    if (!error.isEmpty())
        printError(QStringLiteral("korvane-cli") + QStringLiteral(": ") + error + QLatin1Char('\n'));
    return code;
}

QString serverFailedText() {
    return CliRun::tr("无法连接服务器，或服务器拒绝了请求");
}
