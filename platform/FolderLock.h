#pragma once

#include <QString>

// Tells the copies of the program at work in a folder from what copies that ended mid-work (a
// crash, kill -9, a power cut) left there. A copy holds the folder's lock, shared, for as long as
// it works in the folder; one that takes it exclusively knows that no other copy works there, so
// the temporary files it finds are leftovers. The system drops a lock with the process that held
// it, whatever way the process ended.
class FolderLock {
public:
    explicit FolderLock(const QString& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock exclusively, at once or not at all: false while another copy holds it (or
    // the folder cannot be locked at all, where nothing may be taken for a leftover).
    bool tryExclusive();
    // Holds the lock shared (after tryExclusive, in its place), waiting while another copy holds
    // it exclusively (only as long as that copy clears leftovers). False when it cannot be taken.
    bool holdShared();
    void release();

private:
    QString m_folder;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};
