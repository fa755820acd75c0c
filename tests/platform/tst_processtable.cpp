// The process table against real processes: a script under its own long name, a process that
// has ended but was not reaped yet.
#include "platform/ProcessTable.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class TestProcessTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scriptShowsUnderItsFullName();
    void endedProcessIsLeftOut();
    void runningByExecutablePath();
    void otherUsersProcessesAreNotOurs();
};

void TestProcessTable::scriptShowsUnderItsFullName() {
    // Longer than the 15 bytes the kernel keeps of a name.
    QTemporaryDir dir;
    const QString name = QStringLiteral("KORVANE-LONG-MODEL-NAME.exe");
    QFile script(dir.filePath(name));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nread -r _\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess process;
    process.start(script.fileName(), {QStringLiteral("arg")});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(ProcessTable::snapshot().split(QLatin1Char('\n')).contains(name), 10000);
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished());
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessTable::snapshot().contains(name), 10000);
}

void TestProcessTable::endedProcessIsLeftOut() {
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The test framework's crash handler would report this child's SIGTERM as a failure.
        ::signal(SIGTERM, SIG_DFL);
        ::prctl(PR_SET_NAME, "korvane-zombie", 0, 0, 0);
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    QVERIFY(child > 0);
    ::close(ready[1]);
    char byte = 0;
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    ::close(ready[0]);
    QVERIFY(ProcessTable::snapshot().split(QLatin1Char('\n')).contains(QStringLiteral("korvane-zombie")));

    // Ended, not yet reaped: still in /proc, but no longer running.
    QCOMPARE(::kill(child, SIGTERM), 0);
    siginfo_t info;
    QCOMPARE(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
    QVERIFY(!ProcessTable::snapshot().contains(QStringLiteral("korvane-zombie")));
    ::waitpid(child, nullptr, 0);
}

void TestProcessTable::runningByExecutablePath() {
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("korvane"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString link = dir.filePath(QStringLiteral("link-to-korvane"));
    QVERIFY(QFile::link(program, link));
    QVERIFY(!ProcessTable::isRunning(program));

    QProcess process;
    process.start(program, {QStringLiteral("60")});
    QVERIFY(process.waitForStarted());
    QVERIFY(ProcessTable::isRunning(program));
    QVERIFY(ProcessTable::isRunning(link));
    // The same program file under another name is another program.
    const QString twin = dir.filePath(QStringLiteral("twin"));
    QVERIFY(QFile::copy(program, twin));
    QVERIFY(!ProcessTable::isRunning(twin));

    // Replaced under the running process: the old copy still runs from the same path.
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), dir.filePath(QStringLiteral("new"))));
    QCOMPARE(::rename(QFile::encodeName(dir.filePath(QStringLiteral("new"))).constData(),
                      QFile::encodeName(program).constData()),
             0);
    QVERIFY(ProcessTable::isRunning(program));

    process.kill();
    QVERIFY(process.waitForFinished());
    QVERIFY(!ProcessTable::isRunning(program));
}

void TestProcessTable::otherUsersProcessesAreNotOurs() {
    if (::geteuid() != 0)
        QSKIP("starting a process as another user needs root");
    // Somewhere another user may run the program from.
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::ExeOther));
    const QString name = QStringLiteral("KORVANE-ANOTHER");
    const QString program = dir.filePath(name);
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QVERIFY(QFile::setPermissions(program,
                                  QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

    QProcess theirs;
    theirs.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                  QStringLiteral("--clear-groups"), program, QStringLiteral("60")});
    QVERIFY(theirs.waitForStarted());
    // Wait until setpriv has become the other user's program, then it must not be listed.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo(QStringLiteral("/proc/%1/exe").arg(theirs.processId())).symLinkTarget() == program, 10000);
    QVERIFY(!ProcessTable::snapshot().split(QLatin1Char('\n')).contains(name));

    QProcess ours;
    ours.start(program, {QStringLiteral("60")});
    QVERIFY(ours.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(ProcessTable::snapshot().split(QLatin1Char('\n')).contains(name), 10000);
    ours.kill();
    theirs.kill();
    QVERIFY(ours.waitForFinished());
    QVERIFY(theirs.waitForFinished());
}

QTEST_GUILESS_MAIN(TestProcessTable)
#include "tst_processtable.moc"
