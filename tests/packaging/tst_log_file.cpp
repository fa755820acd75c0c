// The log a user can send: what reaches it, where it lives, how it rotates, and the real program and
// updater writing it.
#include "app/LogFile.h"

#include "tests/support/RefServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// Category the test writes through. Its name appears in every expected log line, right after the
// level.
Q_LOGGING_CATEGORY(lcLogTest, "korvane.logtest")

namespace {
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> linesOf(const QString& path) {
    QList<QByteArray> lines = readAll(path).split('\n');
    // Splitting on '\n' leaves an empty last element when the file ends with a newline. That
    // element is dropped so the count equals the written lines, and an unreadable file yields no
    // lines at all.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Waits until the file holds a line containing text; returns that line.
QByteArray waitForLine(const QString& path, const QByteArray& text, int timeoutMs) {
    // The file is read at least once, even with a zero timeout, and then every 100 ms. An empty
    // result means no line matched before the deadline.
    QDeadlineTimer deadline(timeoutMs);
    do {
        for (const QByteArray& line : linesOf(path))
            if (line.contains(text))
                return line;
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return QByteArray();
}

// Kills only a process still running, and waits up to 10 s so it is gone before the test's
// temporary folders are removed.
void stop(QProcess& p) {
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
    }
}
} // namespace

class TestLogFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function, so an XDG_STATE_HOME set by folderFollowsXdgStateHome does
    // not leak into later tests.
    void cleanup() { qunsetenv("XDG_STATE_HOME"); }

    void keepsWarningsAndDebugOnlyWhenAsked_data() {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("default") << false;
        QTest::newRow("--verbose") << true;
    }

    void keepsWarningsAndDebugOnlyWhenAsked() {
        QFETCH(bool, verbose);
        QTemporaryDir folder;
        QString path;
        {
            // The guard's lifetime bounds the capture. Lines logged inside this block go to the
            // file, while the warning after the block must not reach it, which the line count
            // checks.
            const LogFileGuard log(QStringLiteral("korvane"), verbose, folder.path());
            path = log.filePath();
            // Written only when verbose; this is the one line by which the counts 4 and 3 differ.
            qCDebug(lcLogTest) << "a debug line";
            // The stream puts a space between the two parts, so the file holds "device open
            // refused: Permission denied".
            qCWarning(lcLogTest) << "device open refused:"
                                 << "Permission denied";
            // The embedded newline becomes a second file line with no stamp, indented by four
            // spaces. It counts toward the totals and is compared whole.
            qCCritical(lcLogTest) << "a critical line\nwith a second line";
        }
        qCWarning(lcLogTest) << "after the guard is gone";

        QCOMPARE(path, folder.filePath(QStringLiteral("korvane.log")));
        const QList<QByteArray> lines = linesOf(path);
        // Verbose gives debug, warning, critical and the continuation line, 4 in all. The default
        // drops the debug line, leaving 3.
        QCOMPARE(lines.size(), verbose ? 4 : 3);
        // Every stamped line starts with a date and a time to the millisecond, an optional suffix
        // (\S*), then this process's id in brackets.
        const QRegularExpression stamp(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\S* \\[%1\\] ")
                .arg(QCoreApplication::applicationPid()));
        int at = 0;
        if (verbose) {
            QVERIFY(stamp.match(QString::fromUtf8(lines[at])).hasMatch());
            QVERIFY(lines[at++].endsWith("debug korvane.logtest: a debug line"));
        }
        QVERIFY2(stamp.match(QString::fromUtf8(lines[at])).hasMatch(), lines[at].constData());
        QVERIFY(lines[at++].endsWith("warning korvane.logtest: device open refused: Permission denied"));
        QVERIFY(lines[at++].endsWith("critical korvane.logtest: a critical line"));
        QCOMPARE(lines[at], QByteArray("    with a second line"));
        // Only its owner may read it: device serial numbers and addresses end up there.
        const QFile::Permissions permissions = QFileInfo(path).permissions();
        QVERIFY(permissions.testFlag(QFile::ReadOwner) && permissions.testFlag(QFile::WriteOwner));
        QVERIFY(
            !(permissions & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));
    }

    void rotationKeepsTheBound() {
        QTemporaryDir folder;
        const qint64 maxBytes = 4096;
        const int keepOld = 2;
        // Files of at most 4096 bytes with two old copies, so only t.log, t.log.1 and t.log.2 may
        // exist.
        RotatingLogFile log(folder.path(), QStringLiteral("t"), maxBytes, keepOld);
        const int count = 400;
        for (int i = 0; i < count; ++i)
            log.write(QByteArray::number(i).rightJustified(5, '0') + ' ' + QByteArray(60, 'x'));

        const QStringList files = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files, (QStringList{"t.log", "t.log.1", "t.log.2"}));
        QByteArray kept;
        // Read oldest to newest, so the concatenated numbers ascend.
        for (const QString& name : {"t.log.2", "t.log.1", "t.log"}) {
            const QByteArray content = readAll(folder.filePath(name));
            QVERIFY2(content.size() <= maxBytes, qPrintable(name));
            QVERIFY(content.size() > maxBytes / 2); // rotated when full, not line by line
            kept += content;
        }
        // The newest lines, none lost between the files and none torn.
        const QList<QByteArray> lines = kept.split('\n');
        // The newest file ends with a newline, so the last element of the split is empty; it is
        // left out of the count below.
        QCOMPARE(lines.last(), QByteArray());
        // N kept lines must be the last N written. For example, 180 lines must be numbers 220 to
        // 399, and first > 0 proves some lines were dropped.
        const int first = count - (lines.size() - 1);
        QVERIFY(first > 0);
        // Consecutive numbers across file boundaries show that no line was lost or split in a
        // rotation.
        for (int i = 0; i < lines.size() - 1; ++i)
            QCOMPARE(lines[i].left(5).toInt(), first + i);
    }

    void longLinesAreCut() {
        QTemporaryDir folder;
        RotatingLogFile log(folder.path(), QStringLiteral("t"));
        // A 100 KiB line without a newline. It is cut to maxLineBytes and still ends its own line,
        // so "next" starts a fresh one.
        log.write(QByteArray(100 * 1024, 'r'));
        log.write("next");
        const QList<QByteArray> lines = linesOf(log.filePath());
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].size(), RotatingLogFile::maxLineBytes);
        QCOMPARE(lines[1], QByteArray("next"));
    }

    void unwritableFolderIsNoFailure() {
        QTemporaryDir folder;
        QFile blocker(folder.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The folder path runs through an existing regular file, so it can never be created. Both
        // writes must return without failing, and no log file appears.
        RotatingLogFile log(blocker.fileName() + QStringLiteral("/korvane"), QStringLiteral("t"));
        log.write("nowhere to go");
        log.write("still nowhere");
        QVERIFY(!QFileInfo::exists(log.filePath()));
    }

    void folderFollowsXdgStateHome_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected");
        // An absolute value is used as given, with the program's folder appended.
        QTest::newRow("set") << "/srv/state"
                             << "/srv/state/korvane";
        QTest::newRow("unset") << QString() << QDir::homePath() + "/.local/state/korvane";
        // Relative values are invalid by the base-directory rules and ignored.
        QTest::newRow("relative") << "state" << QDir::homePath() + "/.local/state/korvane";
    }

    void folderFollowsXdgStateHome() {
        QFETCH(QString, state);
        QFETCH(QString, expected);
        // A null QString in a row stands for an unset variable, which is distinct from an empty
        // one.
        if (state.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", state.toUtf8());
        // The three rows change the variable between calls, so they pass only if logFolder reads
        // it on each call.
        QCOMPARE(logFolder(), expected);
    }

    // The updater meets a server whose certificate nobody trusts: the refusal is in its log, once,
    // with the reason.
    void untrustedServerLeavesOneWarning() {
        RefServer::Options options;
        // The server presents a certificate that nothing in the test's setup trusts, so the
        // download must be refused.
        options.tls = RefServer::Tls::Untrusted;
        RefServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QTemporaryDir home;
        // The updater is copied under the name of the program it would replace. The final
        // comparison uses this copy to show nothing was written over it.
        const QString program = home.filePath(QStringLiteral("korvane"));
        QVERIFY(QFile::copy(QStringLiteral(UPDATER_BIN), program));

        QProcess updater;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        // Dropping these two variables keeps the caller's environment from changing what the
        // updater trusts or logs.
        env.remove(QStringLiteral("KORVANE_CA_FILE"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        updater.setProcessEnvironment(env);
        const QString url = server.fileUrl(QStringLiteral("korvane/KORVANE-V1.0.0.zip")).toString();
        // Arguments: a JSON object with the download URL, the path of the program to replace, a
        // report URL on the same server, and its form data.
        updater.start(
            QStringLiteral(UPDATER_BIN),
            {QStringLiteral("{\"macName\":\"KORVANE\",\"pcUrl\":\"%1\"}").arg(url), program,
             server.baseUrl().toString() + QStringLiteral("api/v1/machine/saveCollectionDownloadLog"),
             QStringLiteral("type=2&collectionName=KORVANE&originVersion=V1.0.0&equipmentId=0")});
        QVERIFY(updater.waitForStarted(10000));

        const QString log = home.filePath(QStringLiteral("state/korvane/updater.log"));
        // Waits up to a minute for the failure line. An empty result makes the checks below fail
        // and print an empty line.
        const QByteArray line = waitForLine(log, "update failed", 60000);
        // The updater is killed once the line appears, before the log is read again for the count.
        stop(updater);
        QVERIFY2(line.contains(" warning korvane.updater: update failed:") && line.contains("DownloadFailed"),
                 line.constData());
        QVERIFY(line.contains(url.toUtf8()));
        // Counts lines, not occurrences, so a refusal logged twice fails the comparison with 1.
        int failures = 0;
        for (const QByteArray& l : linesOf(log))
            failures += l.contains("update failed");
        QCOMPARE(failures, 1);
        // Nothing was downloaded, so nothing was replaced.
        QCOMPARE(readAll(program), readAll(QStringLiteral(UPDATER_BIN)));
    }

    // The program itself: --verbose brings its debug lines into the log under XDG_STATE_HOME.
    void verboseProgramLogsDebugLines() {
        QTemporaryDir home;
        QProcess korvane;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("TMPDIR"), home.path()); // its own single-instance keys
        // Points the program's server at a local port, so its network traffic stays on this
        // machine.
        env.insert(QStringLiteral("KORVANE_SERVER_URL"), QStringLiteral("https://127.0.0.1:9/"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        korvane.setProcessEnvironment(env);
        // The program's standard error goes to the test's own output, so its messages are visible
        // if the wait times out.
        korvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        korvane.start(QStringLiteral(KORVANE_BIN), {QStringLiteral("--verbose")});
        QVERIFY(korvane.waitForStarted(10000));
        const QString log = home.filePath(QStringLiteral("state/korvane/korvane.log"));
        // Waits up to a minute. The line exists only if --verbose let debug lines through and the
        // log landed under the given XDG_STATE_HOME.
        const QByteArray line = waitForLine(log, "main window shown", 60000);
        stop(korvane);
        QVERIFY2(line.contains(" debug korvane.app: main window shown"), line.constData());
    }
};

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_log_file.moc"
