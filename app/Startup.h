#pragma once

#include <QLocale>
#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

// Chinese 2, Spanish 3, every other language 1 (English).
int languageCodeForLocale(const QLocale& locale);

// The sheet's text up to its first zero byte, as Latin-1; a null string when it cannot be read.
QString readStyleSheet(const QString& path);

// Title and text of the notice a second copy shows; fixed texts, not translated.
struct SecondCopyNotice {
    QString title;
    QString text;
};
SecondCopyNotice secondCopyNotice(int languageCode);

// Only one copy of the program runs: the semaphore "ProgramKey" serialises the test,
// the one-byte segment "KORVANE" marks the running copy.
class SingleInstanceGuard {
public:
    SingleInstanceGuard();
    ~SingleInstanceGuard();

    // Takes the semaphore and tries to create the segment. On success the semaphore is
    // released again; on failure it stays held until releaseLock(), so the notice of a
    // second copy is shown under it.
    bool tryCreate();
    void releaseLock();

private:
    QSystemSemaphore m_lock;
    QSharedMemory m_marker;
    bool m_locked = false;
};
