#include "FolderLock.h"

#include "PlatformLogging.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The lock is the folder's own: flock on the folder itself, so no lock file is left beside the
// user's files.
namespace {
int openFolder(const QString& folder) {
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool lock(int fd, int operation) {
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result == 0;
}
} // namespace

FolderLock::FolderLock(const QString& folder) : m_folder(folder) {}

FolderLock::~FolderLock() {
    release();
}

bool FolderLock::tryExclusive() {
    if (m_fd < 0)
        m_fd = openFolder(m_folder);
    return m_fd >= 0 && lock(m_fd, LOCK_EX | LOCK_NB);
}

bool FolderLock::holdShared() {
    if (m_fd < 0)
        m_fd = openFolder(m_folder);
    if (m_fd >= 0 && lock(m_fd, LOCK_SH))
        return true;
    qCWarning(lcPlatform) << "cannot lock folder" << m_folder << ::strerror(errno);
    return false;
}

void FolderLock::release() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
