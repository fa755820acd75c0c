// Real copies of the program in real windows under Wine: one copy runs, a second one shows the
// notice in the user's language and ends with 0, and a killed copy does not block the next start.
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <windows.h>

#include <memory>
#include <vector>

namespace {
const QString kMainTitle = QStringLiteral("KORVANE（V1.0.0）");

QList<HWND> windowsTitled(const QString& title) {
    struct Search {
        std::wstring title;
        QList<HWND> found;
    } search{title.toStdWString(), {}};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t text[512];
            const int n = ::GetWindowTextW(window, text, 512);
            if (::IsWindowVisible(window) && std::wstring(text, size_t(qMax(n, 0))) == s->title)
                s->found.append(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

QList<HWND> waitForWindow(const QString& title, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QList<HWND> found = windowsTitled(title);
        if (!found.isEmpty() || deadline.hasExpired())
            return found;
        QThread::msleep(100);
    }
}
} // namespace

class TestWinSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void twoCopiesAtOnce_data();
    void twoCopiesAtOnce();
    void startsAfterKilledCopy();

private:
    QProcess* startCopy(const QString& locale);
    std::vector<std::unique_ptr<QProcess>> m_copies;
};

void TestWinSingleInstance::cleanup() {
    for (auto& p : m_copies) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(10000);
        }
    }
    m_copies.clear();
}

QProcess* TestWinSingleInstance::startCopy(const QString& locale) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Wine takes the user's locale from these.
    env.insert(QStringLiteral("LANG"), locale);
    env.insert(QStringLiteral("LC_ALL"), locale);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Nothing listens there: the program must not depend on a server to start.
    env.insert(QStringLiteral("KORVANE_SERVER_URL"), QStringLiteral("https://127.0.0.1:9/"));
    p->setProcessEnvironment(env);
    p->start(QStringLiteral(KORVANE_BIN), QStringList());
    p->waitForStarted(10000);
    m_copies.push_back(std::move(p));
    return m_copies.back().get();
}

void TestWinSingleInstance::twoCopiesAtOnce_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("noticeTitle");
    QTest::newRow("English") << "en_US.UTF-8"
                             << "Tip";
    QTest::newRow("Spanish") << "es_ES.UTF-8"
                             << "Tip";
    QTest::newRow("Chinese") << "zh_CN.UTF-8" << QStringLiteral("提示");
}

void TestWinSingleInstance::twoCopiesAtOnce() {
    QFETCH(QString, locale);
    QFETCH(QString, noticeTitle);
    startCopy(locale);
    startCopy(locale);
    for (auto& p : m_copies)
        QCOMPARE(p->state(), QProcess::Running);

    const QList<HWND> notice = waitForWindow(noticeTitle, 60000);
    QCOMPARE(notice.size(), 1);
    QVERIFY(!waitForWindow(kMainTitle, 60000).isEmpty());
    QThread::msleep(300);
    for (auto& p : m_copies)
        QCOMPARE(p->state(), QProcess::Running);

    // Closing the notice answers it (its only button is OK).
    ::PostMessageW(notice.first(), WM_CLOSE, 0, 0);
    QProcess* ended = nullptr;
    QDeadlineTimer deadline(20000);
    while (!ended && !deadline.hasExpired()) {
        for (auto& p : m_copies)
            if (p->waitForFinished(50))
                ended = p.get();
    }
    QVERIFY2(ended, "the second copy did not end after its notice was answered");
    QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended->exitCode(), 0);
    for (auto& p : m_copies)
        if (p.get() != ended)
            QCOMPARE(p->state(), QProcess::Running);
    QCOMPARE(windowsTitled(kMainTitle).size(), 1);
}

void TestWinSingleInstance::startsAfterKilledCopy() {
    QProcess* first = startCopy(QStringLiteral("en_US.UTF-8"));
    QVERIFY(!waitForWindow(kMainTitle, 60000).isEmpty());
    first->kill();
    QVERIFY(first->waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(windowsTitled(kMainTitle).isEmpty(), 10000);

    QProcess* second = startCopy(QStringLiteral("en_US.UTF-8"));
    QVERIFY(!waitForWindow(kMainTitle, 60000).isEmpty());
    QVERIFY(windowsTitled(QStringLiteral("Tip")).isEmpty());
    QCOMPARE(second->state(), QProcess::Running);
    // And the guard still holds against the new copy.
    startCopy(QStringLiteral("en_US.UTF-8"));
    QVERIFY(!waitForWindow(QStringLiteral("Tip"), 60000).isEmpty());
}

QTEST_GUILESS_MAIN(TestWinSingleInstance)
#include "tst_win_single_instance.moc"
