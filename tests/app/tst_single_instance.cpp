#include "tests/support/XvfbServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
    void oneCopyWhateverTheTemporaryFolder();
    void oneCopyPerUser();

private:
    // A copy as this user, or (uid > 0) as that user with its own home and runtime folder.
    std::unique_ptr<QProcess> startCopy(const QString& lang, const QString& tmpDir = QString(),
                                        uid_t uid = 0);
    bool answerNotice(const QString& title);
    // Visible windows with exactly this title. xdotool's own name search cannot match
    // non-ASCII titles, so titles are compared here.
    QStringList windowsTitled(const QString& title);
    QStringList waitForWindow(const QString& title, int timeoutMs);
    bool windowTitled(const QString& title) { return !windowsTitled(title).isEmpty(); }

    XvfbServer m_x;
    std::vector<std::unique_ptr<QTemporaryDir>> m_tmpDirs;
    std::unique_ptr<QTemporaryDir> m_userHome;
    gid_t m_userGid = 0;
    std::vector<std::unique_ptr<QProcess>> m_copies;
};

static const QString kMainTitle = QString::fromUtf8("KORVANE\xEF\xBC\x88V1.0.0\xEF\xBC\x89");

void TestSingleInstance::initTestCase() {
    QVERIFY(m_x.start());
}

void TestSingleInstance::init() {
    // A TMPDIR of each case's own: the guard must not depend on it (it lives in the runtime folder).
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

std::unique_ptr<QProcess> TestSingleInstance::startCopy(const QString& lang, const QString& tmpDir,
                                                        uid_t uid) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TMPDIR"), tmpDir.isEmpty() ? m_tmpDirs.back()->path() : tmpDir);
    env.insert(QStringLiteral("LANG"), lang);
    env.insert(QStringLiteral("LC_ALL"), lang);
    env.remove(QStringLiteral("XDG_SESSION_ID"));
    // Nothing listens there: the program must not depend on a server to start.
    env.insert(QStringLiteral("KORVANE_SERVER_URL"), QStringLiteral("https://127.0.0.1:9/"));
    QString program = QStringLiteral(KORVANE_BIN);
    QStringList arguments;
    if (uid > 0) {
        // The other user's own folders, as a login would give it.
        const QString home = m_userHome->path();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        arguments =
            QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(m_userGid),
                        QStringLiteral("--clear-groups"), program};
        program = QStringLiteral("setpriv");
    }
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(program, arguments);
    p->waitForStarted(5000);
    return p;
}

bool TestSingleInstance::answerNotice(const QString& title) {
    const QStringList notice = waitForWindow(title, 20000);
    if (notice.size() != 1)
        return false;
    // As a person would: focus it and press Enter.
    m_x.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), notice.first(),
                 QStringLiteral("key"), QStringLiteral("Return")});
    return true;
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

// TMPDIR is often set per program; it must not make a second copy of the same user possible.
void TestSingleInstance::oneCopyWhateverTheTemporaryFolder() {
    QTemporaryDir other;
    m_copies.push_back(startCopy(QStringLiteral("en_US.UTF-8")));
    QVERIFY(!waitForWindow(kMainTitle, 20000).isEmpty());
    m_copies.push_back(startCopy(QStringLiteral("en_US.UTF-8"), other.path()));
    QVERIFY(answerNotice(QStringLiteral("Tip")));
    QVERIFY(m_copies.back()->waitForFinished(10000));
    QCOMPARE(m_copies.back()->exitCode(), 0);
    QCOMPARE(windowsTitled(kMainTitle).size(), 1);
}

// Two users on one display (fast user switching, a shared /tmp): each gets a window, a second
// copy of one of them still gets the notice, and a copy ended by SIGTERM (as at logout) leaves
// nothing behind that keeps either user from starting again.
void TestSingleInstance::oneCopyPerUser() {
    if (::geteuid() != 0)
        QSKIP("needs root to run the program as a second, throwaway user");
    const QString name = QStringLiteral("korvane-t%1").arg(::getpid());
    QProcess useradd;
    useradd.start(QStringLiteral("useradd"), {QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                                              QStringLiteral("/usr/sbin/nologin"), name});
    if (!useradd.waitForFinished(30000) || useradd.exitCode() != 0)
        QSKIP("useradd is not available or failed: cannot make a second user");
    auto removeUser = qScopeGuard([this, &name] {
        cleanup(); // its copies go first
        QProcess::execute(QStringLiteral("userdel"), {QStringLiteral("--force"), name});
    });
    const passwd* user = ::getpwnam(name.toLocal8Bit().constData());
    QVERIFY(user);
    const uid_t uid = user->pw_uid;
    m_userGid = user->pw_gid;
    m_userHome = std::make_unique<QTemporaryDir>();
    const QString home = m_userHome->path();
    for (const char* sub : {"/.config", "/.local/share", "/.cache", "/Documents", "/run"})
        QVERIFY(QDir().mkpath(home + QLatin1String(sub)));
    QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                               {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(uid).arg(m_userGid), home}),
             0);
    QCOMPARE(::chmod(QFile::encodeName(home + QStringLiteral("/run")).constData(), 0700), 0);

    // One temporary folder for both, as /tmp is.
    QTemporaryDir sharedTmp;
    QCOMPARE(::chmod(QFile::encodeName(sharedTmp.path()).constData(), 01777), 0);
    const QString tmp = sharedTmp.path();

    m_copies.push_back(startCopy(QStringLiteral("en_US.UTF-8"), tmp));
    QVERIFY(!waitForWindow(kMainTitle, 20000).isEmpty());
    m_copies.push_back(startCopy(QStringLiteral("en_US.UTF-8"), tmp, uid));
    QDeadlineTimer deadline(20000);
    while (windowsTitled(kMainTitle).size() < 2 && !deadline.hasExpired())
        QThread::msleep(100);
    QCOMPARE(windowsTitled(kMainTitle).size(), 2);
    QProcess* first = m_copies.at(0).get();
    QProcess* second = m_copies.at(1).get();

    // The second user's second copy: the notice, as for any user.
    m_copies.push_back(startCopy(QStringLiteral("en_US.UTF-8"), tmp, uid));
    QVERIFY(answerNotice(QStringLiteral("Tip")));
    QVERIFY(m_copies.back()->waitForFinished(10000));
    QCOMPARE(m_copies.back()->exitCode(), 0);

    // Each ends as at logout, and each user starts again while the other's copy runs.
    for (QProcess* ended : {first, second}) {
        ::kill(static_cast<pid_t>(ended->processId()), SIGTERM);
        QVERIFY(ended->waitForFinished(10000));
        QTRY_COMPARE_WITH_TIMEOUT(windowsTitled(kMainTitle).size(), 1, 10000);
        m_copies.push_back(startCopy(QStringLiteral("en_US.UTF-8"), tmp, ended == first ? 0 : uid));
        deadline = QDeadlineTimer(20000);
        while (windowsTitled(kMainTitle).size() < 2 && !deadline.hasExpired())
            QThread::msleep(100);
        QCOMPARE(windowsTitled(kMainTitle).size(), 2);
        QVERIFY(!windowTitled(QStringLiteral("Tip")));
    }
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
