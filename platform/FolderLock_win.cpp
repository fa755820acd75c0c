#include "FolderLock.h"

#include "PlatformLogging.h"

#include <QDir>

#include <windows.h>

// A folder cannot be locked itself here: the lock is a byte of a hidden file in it, which the
// system unlocks when the handle's process ends.
namespace {
const wchar_t* const lockFileName = L"\\.korvane-lock";

HANDLE openLockFile(const QString& folder) {
    const std::wstring path = QDir::toNativeSeparators(folder).toStdWString() + lockFileName;
    return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN, nullptr);
}

bool lock(HANDLE handle, DWORD flags) {
    OVERLAPPED at = {};
    return ::LockFileEx(handle, flags, 0, 1, 0, &at) != 0;
}

void unlock(HANDLE handle) {
    OVERLAPPED at = {};
    ::UnlockFileEx(handle, 0, 1, 0, &at);
}
} // namespace

FolderLock::FolderLock(const QString& folder) : m_folder(folder) {}

FolderLock::~FolderLock() {
    release();
}

bool FolderLock::tryExclusive() {
    if (!m_handle) {
        const HANDLE handle = openLockFile(m_folder);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        m_handle = handle;
    }
    return lock(HANDLE(m_handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

bool FolderLock::holdShared() {
    if (!m_handle) {
        const HANDLE handle = openLockFile(m_folder);
        if (handle == INVALID_HANDLE_VALUE) {
            qCWarning(lcPlatform) << "cannot lock folder" << m_folder << ::GetLastError();
            return false;
        }
        m_handle = handle;
    } else {
        // An exclusive lock is not turned into a shared one here: it is given up first.
        unlock(HANDLE(m_handle));
    }
    if (lock(HANDLE(m_handle), 0))
        return true;
    qCWarning(lcPlatform) << "cannot lock folder" << m_folder << ::GetLastError();
    return false;
}

void FolderLock::release() {
    if (m_handle)
        ::CloseHandle(HANDLE(m_handle));
    m_handle = nullptr;
}
