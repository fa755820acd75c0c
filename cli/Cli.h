#pragma once

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Exit codes of korvane-cli; the manual page lists them, scripts rely on them.
enum CliExit {
    ExitDone = 0,
    ExitFailed = 1,
    ExitUsage = 2,
    ExitNoDevice = 3,
    ExitNoAccess = 4, // no permission for the device, or another program holds it
    ExitServer = 5,   // the server cannot be reached or refused the request
    ExitDeclined = 6, // the user said no, or --yes is missing where nobody can be asked
};

// Version of the --json output's schema: raised when a field changes meaning or goes away, not when
// one is added.
constexpr int cliJsonSchema = 1;

// What one command run produced: the text for a person, or with --json one document; and, when it
// failed, why (standard error, in the interface language).
class CliRun {
    Q_DECLARE_TR_FUNCTIONS(KorvaneCli)
public:
    CliRun(const QString& command, bool json) : m_command(command), m_json(json) {}

    bool json() const { return m_json; }
    // A line for a person; left out of --json output.
    void say(const QString& line);
    // Fields of the JSON document besides the envelope (schema, command, exitCode, error).
    QJsonObject& data() { return m_data; }
    // Ends the run: prints the JSON document (with --json) and the error, returns code.
    int finish(int code, const QString& error = QString());

private:
    QString m_command;
    bool m_json;
    QJsonObject m_data;
};

// Writes to standard output or error in the locale's encoding, flushed at once: a terminal or a
// pipe sees each line when it is written.
void printOut(const QString& text);
void printError(const QString& text);

// A text the window shows for the same thing, from the window's catalogue context.
QString windowText(const char* source);

// The commands. Each takes its own arguments (the command's name first) and returns the exit code.
int runModels(const QStringList& arguments);
int runDevices(const QStringList& arguments);

// The window's texts for a missing device and for a device this user may not open.
QString noDeviceText();
QString udevHint();
QString serverFailedText();

int runCheck(const QStringList& arguments);
int runUpdate(const QStringList& arguments);
int runReport(const QStringList& arguments);
