#include "tests/support/XvfbServer.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include <signal.h>

// Real copies of the program in real windows on a private X server.
class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void twoCopiesAtOnce_data();
    void twoCopiesAtOnce();
    void startsAfterKilledCopy();

private:
    std::unique_ptr<QProcess> startCopy(const QString& lang);
    // Visible windows with exactly this title. xdotool's own name search cannot match
    // non-ASCII titles, so titles are compared here.
    QStringList windowsTitled(const QString& title);
    QStringList waitForWindow(const QString& title, int timeoutMs);
    bool windowTitled(const QString& title) { return !windowsTitled(title).isEmpty(); }

    XvfbServer m_x;
    std::vector<std::unique_ptr<QTemporaryDir>> m_tmpDirs;
    std::vector<std::unique_ptr<QProcess>> m_copies;
};

static const QString kMainTitle = QString::fromUtf8("KORVANE\xEF\xBC\x88V1.0.0\xEF\xBC\x89");

void TestSingleInstance::initTestCase() {
    QVERIFY(m_x.start());
}

void TestSingleInstance::init() {
    // The single-instance keys are derived from files below TMPDIR: a private one keeps
    // each case apart from the others and from any copy running on the machine. The
    // folders live until the end, so no key file's inode (and so key) is reused.
    m_tmpDirs.push_back(std::make_unique<QTemporaryDir>());
    QVERIFY(m_tmpDirs.back()->isValid());
}

void TestSingleInstance::cleanup() {
    for (auto& p : m_copies) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    m_copies.clear();
}

std::unique_ptr<QProcess> TestSingleInstance::startCopy(const QString& lang) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TMPDIR"), m_tmpDirs.back()->path());
    env.insert(QStringLiteral("LANG"), lang);
    env.insert(QStringLiteral("LC_ALL"), lang);
    // Nothing listens there: the program must not depend on a server to start.
    env.insert(QStringLiteral("KORVANE_SERVER_URL"), QStringLiteral("https://127.0.0.1:9/"));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(KORVANE_BIN), QStringList());
    p->waitForStarted(5000);
    return p;
}

QStringList TestSingleInstance::windowsTitled(const QString& title) {
    QStringList found;
    const QString ids = m_x.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--name"), QStringLiteral(".")});
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (m_x.xdotool({QStringLiteral("getwindowname"), id}) == title)
            found << id;
    return found;
}

QStringList TestSingleInstance::waitForWindow(const QString& title, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QStringList found = windowsTitled(title);
        if (!found.isEmpty() || deadline.hasExpired())
            return found;
        QThread::msleep(100);
    }
}

void TestSingleInstance::twoCopiesAtOnce_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("noticeTitle");
    QTest::newRow("English") << "en_US.UTF-8"
                             << "Tip";
    QTest::newRow("Spanish") << "es_ES.UTF-8"
                             << "Tip";
    QTest::newRow("Chinese") << "zh_TW.UTF-8" << QStringLiteral("提示");
}

void TestSingleInstance::twoCopiesAtOnce() {
    QFETCH(QString, lang);
    QFETCH(QString, noticeTitle);
    m_copies.push_back(startCopy(lang));
    m_copies.push_back(startCopy(lang));
    for (auto& p : m_copies)
        QVERIFY(p->waitForStarted(5000));

    const QStringList notice = waitForWindow(noticeTitle, 20000);
    QCOMPARE(notice.size(), 1);
    QVERIFY(!waitForWindow(kMainTitle, 20000).isEmpty());

    // Both are still running: one with its window, one waiting on its notice.
    QThread::msleep(300);
    for (auto& p : m_copies)
        QCOMPARE(p->state(), QProcess::Running);

    // Answer the notice as a person would: focus it and press Enter.
    m_x.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), notice.first(),
                 QStringLiteral("key"), QStringLiteral("Return")});

    QProcess* ended = nullptr;
    QDeadlineTimer deadline(10000);
    while (!ended && !deadline.hasExpired()) {
        for (auto& p : m_copies)
            if (p->waitForFinished(50))
                ended = p.get();
    }
    QVERIFY2(ended, "the second copy did not end after its notice was answered");
    QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended->exitCode(), 0);
    QThread::msleep(300);
    for (auto& p : m_copies)
        if (p.get() != ended)
            QCOMPARE(p->state(), QProcess::Running);
    QVERIFY(windowTitled(kMainTitle));
    QVERIFY(!windowTitled(noticeTitle));
}

void TestSingleInstance::startsAfterKilledCopy() {
    m_copies.push_back(startCopy(QStringLiteral("en_US.UTF-8")));
    QVERIFY(!waitForWindow(kMainTitle, 20000).isEmpty());
    ::kill(static_cast<pid_t>(m_copies.front()->processId()), SIGKILL);
    QVERIFY(m_copies.front()->waitForFinished(5000));
    QVERIFY(waitForWindow(kMainTitle, 5000).isEmpty());

    m_copies.push_back(startCopy(QStringLiteral("en_US.UTF-8")));
    QVERIFY(!waitForWindow(kMainTitle, 20000).isEmpty());
    QVERIFY(!windowTitled(QStringLiteral("Tip")));
    QCOMPARE(m_copies.back()->state(), QProcess::Running);

    // And the guard still works against the new copy.
    m_copies.push_back(startCopy(QStringLiteral("en_US.UTF-8")));
    QVERIFY(!waitForWindow(QStringLiteral("Tip"), 20000).isEmpty());
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
