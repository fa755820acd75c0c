/*
 * Checks, with real copies of the program in windows on the test desktop, that a second copy shows
 * a notice in the locale's language and ends with code 0 once it is answered. It also checks that
 * a killed copy does not stop the next one from starting. Windows are found by exact title, and
 * every wait is scaled by ProgramCopies::timeout.
 */
#include "SingleInstanceCases.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QtTest>

// Compared exactly with the main window's title, so it has to match the title character for
// character.
const QString SingleInstanceCases::kMainTitle = QStringLiteral("KORVANE（V1.0.0）");

void SingleInstanceCases::initTestCase() {
    QVERIFY(m_copies.start());
}

// Every copy is stopped after each test function and each data row, so no copy holds the guard
// into the next one.
void SingleInstanceCases::cleanup() {
    m_copies.stopAll();
}

// The notice title depends on the locale: English and Spanish share "Tip", and both Chinese
// locales share one title.
void SingleInstanceCases::twoCopiesAtOnce_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("noticeTitle");
    QTest::newRow("English") << "en_US.UTF-8"
                             << "Tip";
    QTest::newRow("Spanish") << "es_ES.UTF-8"
                             << "Tip";
    QTest::newRow("Chinese (China)") << "zh_CN.UTF-8" << QStringLiteral("提示");
    QTest::newRow("Chinese (Taiwan)") << "zh_TW.UTF-8" << QStringLiteral("提示");
}

void SingleInstanceCases::twoCopiesAtOnce() {
    QFETCH(QString, locale);
    QFETCH(QString, noticeTitle);
    m_copies.startCopy(locale);
    m_copies.startCopy(locale);
    for (auto& p : m_copies.all())
        QCOMPARE(p->state(), QProcess::Running);

    // Exactly one notice is expected, the one from whichever copy came second.
    const QStringList notice = m_copies.waitForWindow(noticeTitle, ProgramCopies::timeout(20000));
    QCOMPARE(notice.size(), 1);
    QVERIFY(!m_copies.waitForWindow(kMainTitle, ProgramCopies::timeout(20000)).isEmpty());
    // Both are still running: one with its window, one waiting on its notice.
    QThread::msleep(300);
    for (auto& p : m_copies.all())
        QCOMPARE(p->state(), QProcess::Running);

    m_copies.answer(notice.first());
    QProcess* ended = nullptr;
    QDeadlineTimer deadline(ProgramCopies::timeout(10000));
    // Which copy is the second is not known, so each process is polled with 50 ms waits until one
    // ends or the deadline passes.
    while (!ended && !deadline.hasExpired()) {
        for (auto& p : m_copies.all())
            if (p->waitForFinished(50))
                ended = p.get();
    }
    QVERIFY2(ended, "the second copy did not end after its notice was answered");
    QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended->exitCode(), 0);
    QThread::msleep(300);
    for (auto& p : m_copies.all())
        if (p.get() != ended)
            QCOMPARE(p->state(), QProcess::Running);
    // After the answer, exactly one main window remains and the notice is gone.
    QCOMPARE(m_copies.windowsTitled(kMainTitle).size(), 1);
    QVERIFY(!m_copies.windowTitled(noticeTitle));
}

// A killed copy gets no chance to release the guard on its own; the next copy must still start
// without a notice, and a third copy must then get one.
void SingleInstanceCases::startsAfterKilledCopy() {
    QProcess* first = m_copies.startCopy(QStringLiteral("en_US.UTF-8"));
    QVERIFY(!m_copies.waitForWindow(kMainTitle, ProgramCopies::timeout(20000)).isEmpty());
    first->kill();
    QVERIFY(first->waitForFinished(ProgramCopies::timeout(5000)));
    QTRY_VERIFY_WITH_TIMEOUT(!m_copies.windowTitled(kMainTitle), ProgramCopies::timeout(5000));

    QProcess* second = m_copies.startCopy(QStringLiteral("en_US.UTF-8"));
    QVERIFY(!m_copies.waitForWindow(kMainTitle, ProgramCopies::timeout(20000)).isEmpty());
    QVERIFY(!m_copies.windowTitled(QStringLiteral("Tip")));
    QCOMPARE(second->state(), QProcess::Running);
    // And the guard still holds against the new copy.
    m_copies.startCopy(QStringLiteral("en_US.UTF-8"));
    QVERIFY(!m_copies.waitForWindow(QStringLiteral("Tip"), ProgramCopies::timeout(20000)).isEmpty());
}
