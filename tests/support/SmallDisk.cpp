/*
 * Mounts a size-limited tmpfs on a folder inside a mount namespace private to the calling thread.
 * The destructor unmounts it and returns the thread to its earlier namespace.
 */
#include "SmallDisk.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

SmallDisk::SmallDisk(const QString& folder, qint64 bytes) : m_folder(folder) {
    // The current namespace is opened before unsharing, so that the destructor can return to it
    // with setns.
    m_previous = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    // A namespace of this thread's own, whose mounts reach no other namespace.
    if (m_previous < 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        m_error =
            QStringLiteral("no mount namespace of our own: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    // For example, 65536 bytes gives the options "size=65536,mode=0755".
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        m_error = QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk() {
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    if (m_previous >= 0) {
        ::setns(m_previous, CLONE_NEWNS);
        ::close(m_previous);
    }
}
