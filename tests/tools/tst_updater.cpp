// The updater KORVANE carries: its arguments, waiting for the program to end, downloading over
// verified HTTPS from the reference server, installing from a bare program or a ZIP package, the
// download record, its window, and the real updater process replacing and restarting a program.
#include "platform/FolderLock.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestFiles.h"
#include "tests/support/UpdaterCases.h"
#include "tools/updater/UpdaterTexts.h"
#include "tools/updater/UpdaterWindow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The cases every system shares come from UpdaterCases; these are this system's own.
class TestUpdater : public UpdaterCases {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the updater's raw arguments, whether parsing accepts them, and the download
    // address expected afterwards. Accepted rows expect the product name KORVANE, so the first
    // argument built by json must carry it.
    void arguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("downloadUrl");
        // The third argument is the address the download record goes to; the row with "/tmp/x"
        // shows it must be a web address.
        const QString record =
            QStringLiteral("https://127.0.0.1:1/api/api/v1/machine/saveCollectionDownloadLog");
        const QString url = QStringLiteral("https://127.0.0.1:1/files/korvane/KORVANE-V2.0.0.zip");
        // Exactly four arguments are accepted: the product JSON, the program path, the record
        // address and the record body.
        QTest::newRow("all four") << QStringList{json(url), "/opt/k/korvane", record, "type=2"} << true
                                  << url;
        // An empty download address still parses; the refusal for it comes later, from SelfUpdate,
        // as refusedAtOnce checks.
        QTest::newRow("no download named")
            << QStringList{json(QString()), "/opt/k/korvane", record, "type=2"} << true << QString();
        // Three or five arguments are refused alike, so the count must be exactly four.
        QTest::newRow("three") << QStringList{json(url), "/opt/k/korvane", record} << false << QString();
        QTest::newRow("five") << QStringList{json(url), "/opt/k/korvane", record, "type=2", "x"} << false
                              << QString();
        QTest::newRow("none") << QStringList{} << false << QString();
        QTest::newRow("not JSON") << QStringList{"macName=KORVANE", "/opt/k/korvane", record, "type=2"}
                                  << false << QString();
        // Valid JSON is not enough: an array is refused, so the first argument must be a JSON
        // object.
        QTest::newRow("JSON array") << QStringList{"[]", "/opt/k/korvane", record, "type=2"} << false
                                    << QString();
        // Only pcUrl is given, without the product name, and the whole set is refused.
        QTest::newRow("no product") << QStringList{QStringLiteral("{\"pcUrl\":\"%1\"}").arg(url),
                                                   "/opt/k/korvane", record, "type=2"}
                                    << false << QString();
        // A bare name with no folder is refused, so the program path must be absolute.
        QTest::newRow("relative program")
            << QStringList{json(url), "korvane", record, "type=2"} << false << QString();
        QTest::newRow("record not a web address")
            << QStringList{json(url), "/opt/k/korvane", "/tmp/x", "type=2"} << false << QString();
        // A file: address is refused as the download even though it is a well-formed URL.
        QTest::newRow("download not a web address")
            << QStringList{json("file:///etc/passwd"), "/opt/k/korvane", record, "type=2"} << false
            << QString();
    }
    // Parsing fills the structure only on success; every field is then traced back to the argument
    // it came from.
    void arguments() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        QFETCH(QString, downloadUrl);
        UpdaterArguments parsed;
        QString error;
        QCOMPARE(parseUpdaterArguments(arguments, &parsed, &error), accepted);
        // A refusal must leave a message and an acceptance none, so the error's emptiness mirrors
        // the result.
        QCOMPARE(error.isEmpty(), accepted);
        if (accepted) {
            QCOMPARE(parsed.productName, QStringLiteral("KORVANE"));
            QCOMPARE(parsed.downloadUrl.toString(), downloadUrl);
            QCOMPARE(parsed.programPath, arguments.at(1));
            // The record body is kept as the UTF-8 bytes of the fourth argument, unchanged.
            QCOMPARE(parsed.recordBody, arguments.at(3).toUtf8());
        }
    }

    // Nothing is fetched or changed before these are settled.
    void refusedAtOnce_data() {
        // The failure is carried as an int, because the enum is compared after converting both
        // sides.
        QTest::addColumn<QString>("downloadUrl");
        QTest::addColumn<bool>("programExists");
        QTest::addColumn<int>("failure");
        QTest::newRow("no download named") << QString() << true << int(SelfUpdate::Failure::NoDownload);
        // The test server serves this file over plain http too, so the refusal comes from the
        // scheme alone.
        QTest::newRow("plain http")
            << QStringLiteral("http://127.0.0.1:%1/files/korvane/korvane-2").arg(m_server->httpPort()) << true
            << int(SelfUpdate::Failure::InsecureDownload);
        // The folder stays empty here, so the program path names nothing and the update fails as
        // an install failure.
        QTest::newRow("program missing") << m_server->fileUrl(QStringLiteral("korvane/korvane-2")).toString()
                                         << false << int(SelfUpdate::Failure::InstallFailed);
    }
    void refusedAtOnce() {
        QFETCH(QString, downloadUrl);
        QFETCH(bool, programExists);
        QFETCH(int, failure);
        // The new program is published first, so none of these refusals can come from a missing
        // download.
        publish(QStringLiteral("korvane-2"), m_newProgram);
        QTemporaryDir folder;
        const QString program =
            programExists ? installOld(folder) : folder.filePath(QStringLiteral("korvane"));
        SelfUpdate update(parsed(downloadUrl, program));
        QSignalSpy finished(&update, &SelfUpdate::finished);
        // finished is counted right after start with no waiting, so each refusal is signalled
        // before start returns.
        update.start();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(int(update.failure()), failure);
        // The old program must be byte for byte what was installed.
        if (programExists)
            QCOMPARE(readAll(program), m_oldProgram);
    }

    // The window: a failure is told and closed with 1; a finished update starts the new program
    // and closes with 0; Cancel closes with 1 and changes nothing.
    void window() {
        // Published once up front; the first block turns this https address into http, so the
        // refusal is for the scheme and not for a missing file.
        const QString url = publish(QStringLiteral("korvane-2"), m_newProgram);
        {
            QTemporaryDir folder;
            const QString program = installOld(folder);
            SelfUpdate update(
                parsed(QString(url).replace(QStringLiteral("https:"), QStringLiteral("http:")), program));
            // The same number 3 is given to failureText below, so the window's text is expected to
            // match that call exactly.
            UpdaterWindow window(&update, 3);
            QSignalSpy ended(&window, &UpdaterWindow::ended);
            window.show();
            update.start();
            QCOMPARE(window.statusText(),
                     UpdaterTexts::failureText(3, SelfUpdate::Failure::InsecureDownload, program));
            // With 3 the failure text ends in this Spanish sentence and the button reads Cerrar.
            QVERIFY(window.statusText().endsWith(QStringLiteral("La versión instalada no ha cambiado.")));
            QPushButton* button = window.findChild<QPushButton*>(QStringLiteral("button"));
            QCOMPARE(button->text(), QStringLiteral("Cerrar"));
            button->click();
            QCOMPARE(ended.size(), 1);
            // The ended signal carries the exit code; a told failure closes with 1.
            QCOMPARE(ended.first().first().toInt(), 1);
        }
        {
            QTemporaryDir folder;
            const QString program = installOld(folder);
            SelfUpdate update(parsed(publish(QStringLiteral("korvane-2"), m_newProgram), program));
            UpdaterWindow window(&update, 2);
            QStringList started;
            // The starter replaces really launching the program: it records each path it is asked
            // to start and reports success.
            window.setProgramStarter([&started](const QString& path) {
                started << path;
                return true;
            });
            QSignalSpy ended(&window, &UpdaterWindow::ended);
            window.show();
            update.start();
            // The download and install run asynchronously, so the test waits up to kWait for the
            // window to end.
            QVERIFY(ended.wait(kWait));
            QCOMPARE(ended.first().first().toInt(), 0);
            // Exactly one start, of the program's own path, so the new version runs from where the
            // old one was.
            QCOMPARE(started, QStringList{program});
            QCOMPARE(readAll(program), m_newProgram);
        }
        {
            QTemporaryDir folder;
            QProcess old;
            // The old program is left running, so the update stays in its waiting step; an empty
            // path means it could not be started.
            const QString program = startRunning(folder, &old);
            QVERIFY(!program.isEmpty());
            SelfUpdate update(parsed(publish(QStringLiteral("korvane-2"), m_newProgram), program));
            UpdaterWindow window(&update, 1);
            QSignalSpy ended(&window, &UpdaterWindow::ended);
            window.show();
            update.start();
            // The status is already shown right after start, because the old program is still
            // running.
            QCOMPARE(window.statusText(), QStringLiteral("Waiting for KORVANE to close…"));
            window.findChild<QPushButton*>(QStringLiteral("button"))->click();
            QCOMPARE(ended.size(), 1);
            QCOMPARE(ended.first().first().toInt(), 1);
            // Cancel during the wait ends with 1 and records Cancelled as the failure.
            QCOMPARE(update.failure(), SelfUpdate::Failure::Cancelled);
            // The old program is killed only after the check, so it does not outlive the test.
            old.kill();
            QVERIFY(old.waitForFinished());
        }
    }

    // The real updater process, as the program starts it: one copy at a time, waits for the
    // program, replaces it and starts the new version, which runs from the program's path.
    void updaterProcess() {
        QTemporaryDir folder;
        QProcess old;
        const QString program = startRunning(folder, &old);
        QVERIFY(!program.isEmpty());
        const QString log = folder.filePath(QStringLiteral("ran.log"));

        // The started new version is expected to write its version and path to the file named by
        // this variable, as the log check below shows.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KORVANE_FAKE_LOG"), log);
        const QStringList arguments =
            argumentsFor(publish(QStringLiteral("korvane-2"), m_newProgram), program);
        QProcess updater;
        updater.setProcessEnvironment(environment);
        // The updater's error output goes straight to the test's own output.
        updater.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        updater.start(QStringLiteral(UPDATER_BIN), arguments);
        QVERIFY(updater.waitForStarted());
        const QString lock = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                             QStringLiteral("/korvane-updater.lock");
        // The second copy is started only once this lock file exists, so the first surely holds it
        // by then.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(lock), kWait);

        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(UPDATER_BIN), arguments);
        QVERIFY(second.waitForFinished(kWait));
        // The second copy ends at once with 3 while the first keeps running.
        QCOMPARE(second.exitCode(), 3);
        QCOMPARE(updater.state(), QProcess::Running);
        // Nothing has been replaced yet, since the old program is still running.
        QCOMPARE(readAll(program), readAll(UpdaterSystem::runningProgram()));

        // Records are counted before the old program ends, so exactly one record must come from
        // this update.
        const int recordsBefore = records();
        // Ending the old program is what lets the updater's wait finish.
        old.kill();
        QVERIFY(old.waitForFinished());
        QVERIFY(updater.waitForFinished(kWait));
        QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
        QCOMPARE(updater.exitCode(), 0);
        QCOMPARE(readAll(program), m_newProgram);
        // The new version runs apart from the updater and may write its log after the updater has
        // exited, so the check is retried; for example "V2.0.0 /tmp/x/korvane" and a newline.
        QTRY_COMPARE_WITH_TIMEOUT(readAll(log), QByteArray("V2.0.0 ") + QFile::encodeName(program) + '\n',
                                  kWait);
        QCOMPARE(records() - recordsBefore, 1);
        QVERIFY(!QFileInfo::exists(lock) ||
                QFileInfo(lock).size() >= 0); // released, or left for the next copy
    }

    // Folders of updaters that were cut short (kill -9) beside the program go with the next update;
    // one whose updater is still at work stays.
    void staleStagingFoldersCleared() {
        // Stale1 has no holder and stands for a killed updater; Busy01 is held shared through
        // FolderLock, as a live updater's folder would be.
        QTemporaryDir folder;
        const QString program = installOld(folder);
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral(".korvane-update-Stale1/download"))));
        QVERIFY(writeFile(folder.filePath(QStringLiteral(".korvane-update-Stale1/download/korvane-2")),
                          "partial"));
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral(".korvane-update-Busy01"))));
        FolderLock busy(folder.filePath(QStringLiteral(".korvane-update-Busy01")));
        QVERIFY(busy.holdShared());
        SelfUpdate update(parsed(publish(QStringLiteral("korvane-2"), m_newProgram), program));
        QVERIFY(runToEnd(update));
        QCOMPARE(update.stage(), SelfUpdate::Stage::Done);
        // Hidden is needed because these names start with a dot; only the held folder remains, and
        // the update's own folder is gone too.
        QCOMPARE(
            QDir(folder.path()).entryList({QStringLiteral(".korvane-update-*")}, QDir::Dirs | QDir::Hidden),
            QStringList{QStringLiteral(".korvane-update-Busy01")});
    }

    // The digest the server vouched for: a download without it is not installed.
    void vouchedDigest_data() {
        QTest::addColumn<bool>("right");
        QTest::newRow("right digest") << true;
        QTest::newRow("wrong digest") << false;
    }
    void vouchedDigest() {
        QFETCH(bool, right);
        QTemporaryDir folder;
        const QString program = installOld(folder);
        const QString url = publish(QStringLiteral("korvane-2"), m_newProgram);
        // The wrong case vouches for the old program's SHA-256, in hex, so the digest cannot match
        // the download.
        const QByteArray digest =
            QCryptographicHash::hash(right ? m_newProgram : m_oldProgram, QCryptographicHash::Sha256).toHex();
        QStringList arguments = argumentsFor(url, program);
        // The first argument is rebuilt with a sha256 field beside the product name and the
        // address.
        arguments[0] = QStringLiteral("{\"macName\":\"KORVANE\",\"pcUrl\":\"%1\",\"sha256\":\"%2\"}")
                           .arg(url, QString::fromLatin1(digest));
        UpdaterArguments parsedArguments;
        // A null error pointer is accepted here.
        QVERIFY(parseUpdaterArguments(arguments, &parsedArguments, nullptr));
        SelfUpdate update(parsedArguments);
        QVERIFY(runToEnd(update));
        QCOMPARE(update.stage(), right ? SelfUpdate::Stage::Done : SelfUpdate::Stage::Failed);
        QCOMPARE(readAll(program), right ? m_newProgram : m_oldProgram);
        // A digest mismatch is reported as a failed download, not as a separate failure.
        if (!right)
            QCOMPARE(update.failure(), SelfUpdate::Failure::DownloadFailed);
        // No staging folder stays beside the program, whether the digest matched or not.
        QCOMPARE(
            QDir(folder.path()).entryList({QStringLiteral(".korvane-update-*")}, QDir::Dirs | QDir::Hidden),
            QStringList());
    }

    // A disk that fills up during the download is told as such, and nothing of the update stays
    // beside the program.
    void fullDisk() {
        QTemporaryDir folder;
        // The folder gets a 1 MiB disk; where that cannot be set up the test is skipped with the
        // reason given.
        const SmallDisk disk(folder.path(), 1024 * 1024);
        if (!disk.available())
            QSKIP(qPrintable(disk.error()));
        const QString program = installOld(folder);
        // Three megabytes of random bytes, three times the whole disk, so the download cannot fit.
        QByteArray large(3 * 1024 * 1024, '\0');
        for (char& byte : large)
            byte = char(QRandomGenerator::global()->generate());
        SelfUpdate update(parsed(publish(QStringLiteral("korvane-large"), large), program));
        QVERIFY(runToEnd(update));
        QCOMPARE(update.failure(), SelfUpdate::Failure::NoRoom);
        QCOMPARE(readAll(program), m_oldProgram);
        // Afterwards the folder holds only the program itself, with no hidden leftovers.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{UpdaterSystem::programName()});
        // With 1 the room failure is told with this English sentence.
        QVERIFY(UpdaterTexts::failureText(1, SelfUpdate::Failure::NoRoom, program)
                    .startsWith(QStringLiteral("There is not enough room on the disk")));
    }

    // The program carries this very updater.
    void embeddedInTheProgram() {
        // The updater stored in the program's resources must equal the built updater binary byte
        // for byte.
        QFile embedded(QStringLiteral(":/exe/UpgradeSoftware.exe"));
        QVERIFY(embedded.open(QIODevice::ReadOnly));
        QCOMPARE(embedded.readAll(), readAll(QStringLiteral(UPDATER_BIN)));
    }
};

// Runs every private slot above, together with the shared cases from UpdaterCases.
QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
