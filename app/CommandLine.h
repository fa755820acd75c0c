#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. Read before the window system is touched, so --help, --version
// and mistakes are answered without a display.
struct CommandLine {
    enum Action { Run, Exit };
    Action action = Run;
    int exitCode = 0;
    QString standardOutput; // printed before exiting
    QString standardError;
    bool verbose = false;
};

// Exit code for a command line that cannot be understood.
constexpr int commandLineUsageError = 2;

// Needs a QCoreApplication (the help text names the program as it was called). arguments are the
// full list, the program first.
CommandLine parseCommandLine(const QStringList& arguments);
