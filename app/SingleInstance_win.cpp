// The single-instance guard on Windows: the system semaphore "ProgramKey" and the one-byte shared
// memory "KORVANE". Both are named objects of the login session, so each user and session has its own.
#include "Startup.h"

#include <QSharedMemory>
#include <QSystemSemaphore>

struct SingleInstanceGuard::Private {
    QSystemSemaphore lock{QStringLiteral("ProgramKey"), 1, QSystemSemaphore::Open};
    QSharedMemory marker{QStringLiteral("KORVANE")};
    bool locked = false;
};

SingleInstanceGuard::SingleInstanceGuard() : d(std::make_unique<Private>()) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    releaseLock();
}

bool SingleInstanceGuard::tryCreate() {
    d->locked = d->lock.acquire();
    const bool created = d->marker.create(1, QSharedMemory::ReadWrite);
    if (created)
        releaseLock();
    return created;
}

void SingleInstanceGuard::releaseLock() {
    if (d->locked) {
        d->lock.release();
        d->locked = false;
    }
}
