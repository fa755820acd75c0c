#include "NoRoom.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
// Less than this left counts as full: no file worth writing fits any more.
constexpr qint64 fullBelowBytes = 1024 * 1024;
} // namespace

int lastSystemError() {
#ifdef Q_OS_WIN
    return int(::GetLastError());
#else
    return errno;
#endif
}

bool isNoRoomError(int systemError) {
#ifdef Q_OS_WIN
    return systemError == ERROR_DISK_FULL || systemError == ERROR_HANDLE_DISK_FULL;
#else
    return systemError == ENOSPC || systemError == EDQUOT;
#endif
}

bool fileSystemFull(const QString& path) {
    // The nearest folder that exists: the path itself may be the file that could not be made.
    QFileInfo info(path);
    while (!info.exists() && info.absolutePath() != info.absoluteFilePath())
        info = QFileInfo(info.absolutePath());
    const QStorageInfo storage(info.absoluteFilePath());
    return storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < fullBelowBytes;
}
