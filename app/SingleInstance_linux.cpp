// The single-instance guard on Linux: two lock files in a folder that belongs to this user alone.
// flock() locks die with their process, so there is nothing stale to recover after a crash or a
// SIGTERM at logout; another user can neither see, plant nor hold them.
#include "Startup.h"

#include "Logging.h"
#include "core/PrivateFolder.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Copies of one user in two login sessions (two seats, or a remote session beside a local one)
// each get their own window; XDG_SESSION_ID tells them apart where there is a session manager.
QString sessionSuffix() {
    const QByteArray session = qgetenv("XDG_SESSION_ID");
    QString suffix;
    for (const char c : session)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
            c == '-')
            suffix += QLatin1Char(c);
    return suffix.isEmpty() ? QString() : QStringLiteral("-") + suffix.left(64);
}

int openLockFile(const QString& path) {
    if (!PrivateFolder::refuseForeign(path, "single-instance lock"))
        return -1;
    // Never through a link: the folder is ours, but a link would still point elsewhere.
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

} // namespace

struct SingleInstanceGuard::Private {
    QString folder;
    int lockFd = -1;   // "ProgramKey": held while the marker is tested
    int markerFd = -1; // "KORVANE": held for the life of the running copy
    bool locked = false;
};

SingleInstanceGuard::SingleInstanceGuard() : d(std::make_unique<Private>()) {
    d->folder = PrivateFolder::path();
}

SingleInstanceGuard::~SingleInstanceGuard() {
    releaseLock();
    if (d->lockFd >= 0)
        ::close(d->lockFd);
    // The marker's lock goes with its descriptor, and with the process if it never gets here.
    if (d->markerFd >= 0)
        ::close(d->markerFd);
}

bool SingleInstanceGuard::tryCreate() {
    if (d->folder.isEmpty()) {
        qCWarning(lcApp) << "single-instance guard: no folder of this user's own to keep it in";
        return false;
    }
    const QString suffix = sessionSuffix();
    d->lockFd = openLockFile(d->folder + QStringLiteral("/ProgramKey") + suffix + QStringLiteral(".lock"));
    if (d->lockFd < 0) {
        qCWarning(lcApp) << "single-instance guard: cannot open its lock in" << d->folder
                         << std::strerror(errno);
        return false;
    }
    int r;
    do {
        r = ::flock(d->lockFd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    d->locked = r == 0;

    d->markerFd = openLockFile(d->folder + QStringLiteral("/KORVANE") + suffix + QStringLiteral(".lock"));
    bool created = false;
    if (d->markerFd < 0) {
        qCWarning(lcApp) << "single-instance guard: cannot open its marker in" << d->folder
                         << std::strerror(errno);
    } else if (::flock(d->markerFd, LOCK_EX | LOCK_NB) == 0) {
        created = true;
    } else if (errno != EWOULDBLOCK) {
        qCWarning(lcApp) << "single-instance guard: cannot lock its marker:" << std::strerror(errno);
    }
    if (created)
        releaseLock();
    return created;
}

void SingleInstanceGuard::releaseLock() {
    if (d->locked) {
        ::flock(d->lockFd, LOCK_UN);
        d->locked = false;
    }
}
