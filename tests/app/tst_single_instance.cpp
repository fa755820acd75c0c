#include "tests/support/SingleInstanceCases.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// The cases every system shares come from SingleInstanceCases; these are this system's own: the
// temporary folder and users.
class TestSingleInstance : public SingleInstanceCases {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void oneCopyWhateverTheTemporaryFolder();
    void oneCopyPerUser();

private:
    // A copy as that user (with its own home and runtime folder) in the temporary folder tmpDir.
    QProcess* startCopyAs(uid_t uid, const QString& tmpDir);

    std::vector<std::unique_ptr<QTemporaryDir>> m_tmpDirs;
    std::unique_ptr<QTemporaryDir> m_userHome;
    gid_t m_userGid = 0;
};

void TestSingleInstance::init() {
    // A TMPDIR of each case's own: the guard must not depend on it (it lives in the runtime folder).
    m_tmpDirs.push_back(std::make_unique<QTemporaryDir>());
    QVERIFY(m_tmpDirs.back()->isValid());
    m_copies.setVariable(QStringLiteral("TMPDIR"), m_tmpDirs.back()->path());
}

QProcess* TestSingleInstance::startCopyAs(uid_t uid, const QString& tmpDir) {
    QMap<QString, QString> variables{{QStringLiteral("TMPDIR"), tmpDir}};
    if (uid == 0)
        return m_copies.startCopy(QStringLiteral("en_US.UTF-8"), variables);
    // The other user's own folders, as a login would give it.
    const QString home = m_userHome->path();
    variables.insert(QStringLiteral("HOME"), home);
    variables.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    variables.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    variables.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    return m_copies.startCopy(QStringLiteral("en_US.UTF-8"), variables,
                              {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(uid),
                               QStringLiteral("--regid=%1").arg(m_userGid),
                               QStringLiteral("--clear-groups")});
}

// TMPDIR is often set per program; it must not make a second copy of the same user possible.
void TestSingleInstance::oneCopyWhateverTheTemporaryFolder() {
    QTemporaryDir other;
    m_copies.startCopy(QStringLiteral("en_US.UTF-8"));
    QVERIFY(!m_copies.waitForWindow(kMainTitle, 20000).isEmpty());
    QProcess* second = startCopyAs(0, other.path());
    QVERIFY(m_copies.answerNotice(QStringLiteral("Tip")));
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(m_copies.windowsTitled(kMainTitle).size(), 1);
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
        m_copies.stopAll(); // its copies go first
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

    QProcess* first = startCopyAs(0, tmp);
    QVERIFY(!m_copies.waitForWindow(kMainTitle, 20000).isEmpty());
    QProcess* second = startCopyAs(uid, tmp);
    QDeadlineTimer deadline(20000);
    while (m_copies.windowsTitled(kMainTitle).size() < 2 && !deadline.hasExpired())
        QThread::msleep(100);
    QCOMPARE(m_copies.windowsTitled(kMainTitle).size(), 2);

    // The second user's second copy: the notice, as for any user.
    QProcess* third = startCopyAs(uid, tmp);
    QVERIFY(m_copies.answerNotice(QStringLiteral("Tip")));
    QVERIFY(third->waitForFinished(10000));
    QCOMPARE(third->exitCode(), 0);

    // Each ends as at logout, and each user starts again while the other's copy runs.
    for (QProcess* ended : {first, second}) {
        ::kill(static_cast<pid_t>(ended->processId()), SIGTERM);
        QVERIFY(ended->waitForFinished(10000));
        QTRY_COMPARE_WITH_TIMEOUT(m_copies.windowsTitled(kMainTitle).size(), 1, 10000);
        startCopyAs(ended == first ? 0 : uid, tmp);
        deadline = QDeadlineTimer(20000);
        while (m_copies.windowsTitled(kMainTitle).size() < 2 && !deadline.hasExpired())
            QThread::msleep(100);
        QCOMPARE(m_copies.windowsTitled(kMainTitle).size(), 2);
        QVERIFY(!m_copies.windowTitled(QStringLiteral("Tip")));
    }
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
