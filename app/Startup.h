#pragma once

#include <QLocale>
#include <QString>

#include <memory>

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

// Only one copy of the program runs per user and login session: the lock "ProgramKey" serialises
// the test, the marker "KORVANE" is held by the running copy. Both live where only this user can
// write, and both end with the process that holds them, however it ends, so a copy that was killed
// never blocks the next start. One implementation per platform (SingleInstance_<platform>.cpp).
class SingleInstanceGuard {
public:
    SingleInstanceGuard();
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Takes the lock and tries to create the marker. On success the lock is released again; on
    // failure it stays held until releaseLock(), so the notice of a second copy is shown under it.
    // Any failure to create the marker counts as another copy running.
    bool tryCreate();
    void releaseLock();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
