/*
 * Does the updater's file steps on Linux with POSIX calls: a folder access check, an ELF header
 * comparison against the running program, and a replace that syncs the new file before renaming it
 * over the old one. prepareRuntime does nothing here, and userTag is the numeric user id.
 */
#include "ProgramFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray head(const QString& path, int bytes) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

// Class, byte order and machine of an ELF header: what decides whether a program runs here.
QByteArray elfIdentity(const QByteArray& header) {
    if (header.size() < 20 || !header.startsWith("\x7f"
                                                 "ELF"))
        return QByteArray();
    // Bytes 4 and 5 are the ELF class and byte order, and bytes 18 and 19 are the machine field.
    return header.mid(4, 2) + header.mid(18, 2);
}
} // namespace

QString ProgramFile::checkReplaceable(const QString& folder) {
    // Creating and renaming entries in a folder needs both write and search rights on it.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("%1: %2").arg(folder, systemError());
    return QString();
}

bool ProgramFile::isProgramForThisMachine(const QString& path) {
    const QByteArray mine = elfIdentity(head(QStringLiteral("/proc/self/exe"), 64));
    const QByteArray theirs = elfIdentity(head(path, 64));
    return !theirs.isEmpty() && theirs == mine;
}

bool ProgramFile::replace(const QString& from, const QString& to, QString* error) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    struct stat old;
    // Keeps the old program's permission bits and adds owner read and execute, so an old 0640
    // gives 0740; with no old file the mode is 0755.
    const mode_t mode =
        ::stat(target.constData(), &old) == 0 ? (old.st_mode & 0777) | S_IXUSR | S_IRUSR : 0755;
    const int fd = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    // On disk before it takes the program's name, so a power cut cannot leave an empty program.
    const bool synced = fd >= 0 && ::fchmod(fd, mode & 0777) == 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced || ::rename(source.constData(), target.constData()) != 0) {
        *error = QStringLiteral("%1: %2").arg(to, systemError());
        return false;
    }
    return true;
}

QString ProgramFile::userTag() {
    return QString::number(::getuid());
}

void ProgramFile::prepareRuntime() {}
