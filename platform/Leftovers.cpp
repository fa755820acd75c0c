/*
 * Finds and removes what interrupted copies of the program left behind. Files are picked by name
 * pattern and owner alone, while folders also need their own FolderLock to be free for exclusive
 * taking.
 */
#include "Leftovers.h"

#include "FolderLock.h"
#include "PlatformLogging.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {
// Another user's files in a shared folder are theirs to clean, even when we may remove them.
bool mine(const QFileInfo& info) {
#ifdef _WIN32
    // On Windows, every file counts as this user's.
    Q_UNUSED(info)
    return true;
#else
    // Compares the file's owner with this process's real user id.
    return info.ownerId() == ::getuid();
#endif
}
} // namespace

bool Leftovers::isLeftoverName(const QString& fileName) {
    // Built once. ".korvane-3f9a.part.Ab12Cd" and ".korvane-ab.zip" match, but
    // ".korvane-3F9A.part" does not, since the first part allows only lower-case letters.
    static const QRegularExpression pattern(
        QStringLiteral("^\\.korvane-[0-9a-z]+\\.(part|old|zip)(\\.[A-Za-z0-9]{6})?$"));
    return pattern.match(fileName).hasMatch();
}

qint64 Leftovers::removeFiles(const QString& folder) {
    qint64 freed = 0;
    int removed = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Links are skipped, so a target outside the folder is never removed.
        if (info.isSymLink() || !isLeftoverName(info.fileName()) || !mine(info))
            continue;
        const qint64 size = info.size();
        // The size is read before removal; a file that stays counts neither in removed nor in
        // freed.
        if (QFile::remove(info.filePath())) {
            freed += size;
            ++removed;
        }
    }
    if (removed)
        qCInfo(lcPlatform) << "removed" << removed << "files left by an interrupted install in" << folder
                           << "(" << freed << "bytes)";
    return freed;
}

int Leftovers::removeFolders(const QString& parent, const QString& prefix) {
    int removed = 0;
    const QFileInfoList candidates = QDir(parent).entryInfoList(
        {prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& info : candidates) {
        if (!mine(info))
            continue;
        FolderLock lock(info.filePath());
        // A running copy holds this lock shared, so the take fails and its folder stays.
        if (!lock.tryExclusive())
            continue;
        // The lock only probes for a copy at work, and its handle is closed before the folder
        // goes.
        lock.release();
        if (QDir(info.filePath()).removeRecursively())
            ++removed;
    }
    if (removed)
        qCInfo(lcPlatform) << "removed" << removed << "folders left by an interrupted update in" << parent;
    return removed;
}
