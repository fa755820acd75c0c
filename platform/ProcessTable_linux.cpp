#include "ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

namespace {
// The kernel keeps at most 15 bytes of a process name.
constexpr int commLength = 15;

QByteArray readSmall(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(4096);
}

QString baseName(const QByteArray& path) {
    const int slash = path.lastIndexOf('/');
    return QString::fromLocal8Bit(slash < 0 ? path : path.mid(slash + 1));
}

// State letter after the parenthesised name in /proc/PID/stat.
char processState(const QByteArray& stat) {
    const int close = stat.lastIndexOf(')');
    return close >= 0 && close + 2 < stat.size() ? stat.at(close + 2) : '?';
}

// The name the process was started under. comm holds it cut to 15 bytes; the full name is then
// taken from the executable's path, or, for a script, from the script path the interpreter got.
QString executableName(const QString& dir) {
    QByteArray comm = readSmall(dir + QStringLiteral("/comm"));
    if (comm.endsWith('\n'))
        comm.chop(1);
    const QString name = QString::fromLocal8Bit(comm);
    if (name.isEmpty())
        return name;

    const QString exe = baseName(QFile::encodeName(QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget()));
    if (exe.startsWith(name))
        return exe;
    if (comm.size() < commLength)
        return name;
    const QList<QByteArray> args = readSmall(dir + QStringLiteral("/cmdline")).split('\0');
    for (int i = 0; i < qMin(2, args.size()); ++i) {
        const QString arg = baseName(args.at(i));
        if (arg.startsWith(name))
            return arg;
    }
    return name;
}

QStringList processDirs() {
    QStringList dirs;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool number = false;
        pid.toInt(&number);
        if (number)
            dirs << QStringLiteral("/proc/") + pid;
    }
    return dirs;
}

// The real user id on the "Uid:" line of /proc/PID/status; -1 when it cannot be read (the process
// has gone).
qint64 realUser(const QString& dir) {
    const QByteArray status = readSmall(dir + QStringLiteral("/status"));
    const int at = status.indexOf("\nUid:");
    if (at < 0)
        return -1;
    const int end = status.indexOf('\n', at + 1);
    const QList<QByteArray> ids = status.mid(at + 5, end < 0 ? -1 : end - at - 5).simplified().split(' ');
    bool number = false;
    const qint64 id = ids.value(0).toLongLong(&number);
    return number ? id : -1;
}

bool stillRuns(const QString& dir) {
    const char state = processState(readSmall(dir + QStringLiteral("/stat")));
    return state != 'Z' && state != 'X' && state != '?';
}
} // namespace

QString ProcessTable::snapshot() {
    QStringList names;
    const qint64 self = qint64(::getuid());
    for (const QString& dir : processDirs()) {
        if (realUser(dir) != self || !stillRuns(dir))
            continue;
        const QString name = executableName(dir);
        if (!name.isEmpty())
            names << name;
    }
    return names.join(QLatin1Char('\n'));
}

bool ProcessTable::isRunning(const QString& executablePath) {
    const QString canonical = QFileInfo(executablePath).canonicalFilePath();
    const QByteArray wanted = QFile::encodeName(canonical.isEmpty() ? executablePath : canonical);
    // The kernel marks the link of a file that was replaced or removed under a running process.
    const QByteArray replaced = wanted + " (deleted)";
    const QString self = QStringLiteral("/proc/%1").arg(qint64(::getpid()));
    for (const QString& dir : processDirs()) {
        if (dir == self)
            continue;
        char link[4096];
        const ssize_t n =
            ::readlink(QFile::encodeName(dir + QStringLiteral("/exe")).constData(), link, sizeof link);
        if (n <= 0 || n == ssize_t(sizeof link))
            continue;
        const QByteArray target(link, int(n));
        if ((target == wanted || target == replaced) && stillRuns(dir))
            return true;
    }
    return false;
}
