#include "PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcFolders, "korvane.folders")
} // namespace

bool PrivateFolder::isPrivate(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString PrivateFolder::path() {
    // Qt makes the runtime folder when the session names none (below the temporary folder, under
    // the user's name) and gives none when that one is another user's: then ours is used.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (isPrivate(runtime))
        return runtime;
    const QString data =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/KORVANE");
    QDir().mkpath(data);
    struct stat st {};
    const QByteArray encoded = QFile::encodeName(data);
    // Only a real folder of ours is tightened; a link is not followed.
    if (::lstat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        ::chmod(encoded.constData(), 0700);
    if (isPrivate(data)) {
        if (!runtime.isEmpty())
            qCWarning(lcFolders) << "the runtime folder" << runtime << "is not this user's own; using"
                                 << data;
        return data;
    }
    qCWarning(lcFolders) << "no folder of this user's own for its private names: neither"
                         << (runtime.isEmpty() ? QStringLiteral("a runtime folder") : runtime) << "nor"
                         << data;
    return QString();
}

bool PrivateFolder::refuseForeign(const QString& path, const char* what) {
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) != 0)
        return errno == ENOENT;
    if (st.st_uid == ::geteuid())
        return true;
    qCWarning(lcFolders).nospace() << "refused the " << what << " at " << path << ": it belongs to uid "
                                   << st.st_uid << ", not to this user";
    if (::unlink(encoded.constData()) == 0 || errno == ENOENT)
        return true;
    qCWarning(lcFolders) << "cannot remove" << path << std::strerror(errno);
    return false;
}
