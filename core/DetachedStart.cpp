#include "core/DetachedStart.h"

#include <QFileInfo>
#include <QProcess>

#ifndef Q_OS_WIN
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;
#endif

bool startDetachedProcess(const QString& program, const QStringList& arguments) {
#ifdef Q_OS_WIN
    // No fork on Windows: the toolkit's start is a plain CreateProcess.
    return QProcess::startDetached(program, arguments);
#else
    // setsid returns before the program is executed, so what it cannot start is found here.
    const QFileInfo file(program);
    if (!file.isFile() || !file.isExecutable())
        return false;

    // Every string is made before the spawn: the child only executes.
    std::vector<QByteArray> strings;
    strings.reserve(arguments.size() + 3);
    strings.push_back(QByteArrayLiteral("setsid"));
    strings.push_back(QByteArrayLiteral("--fork"));
    strings.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        strings.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (QByteArray& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/setsid", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}
