#include "Startup.h"

#include <QFile>

int languageCodeForLocale(const QLocale& locale) {
    switch (locale.language()) {
    case QLocale::Chinese:
        return 2;
    case QLocale::Spanish:
        return 3;
    default:
        return 1;
    }
}

QString readStyleSheet(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromLatin1(bytes);
}

SecondCopyNotice secondCopyNotice(int languageCode) {
    if (languageCode == 2)
        return {QStringLiteral("提示"), QStringLiteral("应用运行中，请勿重复打开!")};
    return {QStringLiteral("Tip"), QStringLiteral("Program hasbeen running!")};
}

SingleInstanceGuard::SingleInstanceGuard()
    : m_lock(QStringLiteral("ProgramKey"), 1, QSystemSemaphore::Open), m_marker(QStringLiteral("KORVANE")) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    releaseLock();
}

bool SingleInstanceGuard::tryCreate() {
    m_locked = m_lock.acquire();
    bool created = m_marker.create(1, QSharedMemory::ReadWrite);
    if (!created && m_marker.error() == QSharedMemory::AlreadyExists) {
        // A System V segment outlives a killed owner. Attaching and detaching removes it
        // when nobody else is attached, so a copy that crashed does not block the next
        // start; a live copy stays attached and keeps its segment.
        if (m_marker.attach())
            m_marker.detach();
        created = m_marker.create(1, QSharedMemory::ReadWrite);
    }
    if (created)
        releaseLock();
    return created;
}

void SingleInstanceGuard::releaseLock() {
    if (m_locked) {
        m_lock.release();
        m_locked = false;
    }
}
