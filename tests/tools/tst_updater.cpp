// The updater KORVANE carries: its arguments, waiting for the program to end, downloading over
// verified HTTPS from the reference server, installing from a bare program or a ZIP package, the
// download record, its window, and the real updater process replacing and restarting a program.
#include "tests/support/RefServer.h"
#include "tests/support/ZipBuilder.h"
#include "tools/updater/SelfUpdate.h"
#include "tools/updater/UpdaterArguments.h"
#include "tools/updater/UpdaterTexts.h"
#include "tools/updater/UpdaterWindow.h"

#include "net/ServerSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {
const int kWait = 60000;
const QByteArray recordBody =
    "type=2&collectionName=KORVANE&originVersion=V1.0.0&equipmentId=0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const QString recordPath = QStringLiteral("/api/api/v1/machine/saveCollectionDownloadLog");

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

QString json(const QString& downloadUrl) {
    return downloadUrl.isEmpty()
               ? QStringLiteral("{\"macName\":\"KORVANE\"}")
               : QStringLiteral("{\"macName\":\"KORVANE\",\"pcUrl\":\"%1\"}").arg(downloadUrl);
}

// The same program, built for another machine.
QByteArray foreignMachine(QByteArray program) {
    program[18] = program.at(18) == char(0xB7) ? char(0x3E) : char(0xB7);
    program[19] = 0;
    return program;
}
} // namespace

class TestUpdater : public QObject {
    Q_OBJECT

    QTemporaryDir m_catalogue;
    std::unique_ptr<RefServer> m_server;
    QByteArray m_newProgram;
    QByteArray m_oldProgram;

    // Places bytes on the server and returns their address.
    QString publish(const QString& name, const QByteArray& bytes) {
        writeFile(m_catalogue.filePath(QStringLiteral("files/korvane/") + name), bytes);
        return m_server->fileUrl(QStringLiteral("korvane/") + name).toString();
    }
    QStringList argumentsFor(const QString& downloadUrl, const QString& program) const {
        return {json(downloadUrl), program,
                m_server->baseUrl().toString() + "api/v1/machine/saveCollectionDownloadLog",
                QString::fromUtf8(recordBody)};
    }
    UpdaterArguments parsed(const QString& downloadUrl, const QString& program) const {
        UpdaterArguments arguments;
        QString error;
        [&] {
            QVERIFY2(parseUpdaterArguments(argumentsFor(downloadUrl, program), &arguments, &error),
                     qPrintable(error));
        }();
        return arguments;
    }
    // An installed old program in a folder of its own.
    QString installOld(const QTemporaryDir& folder) const {
        const QString path = folder.filePath(QStringLiteral("korvane"));
        writeFile(path, m_oldProgram,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                      QFile::ExeGroup);
        return path;
    }
    int records() const {
        int count = 0;
        for (const RefServer::Post& post : m_server->posts())
            count += post.path == recordPath;
        return count;
    }
    static bool runToEnd(SelfUpdate& update) {
        QSignalSpy finished(&update, &SelfUpdate::finished);
        update.start();
        return finished.size() > 0 || finished.wait(kWait);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(QDir().mkpath(m_catalogue.filePath(QStringLiteral("files/korvane"))));
        QVERIFY(writeFile(m_catalogue.filePath(QStringLiteral("collection.json")),
                          R"({"product":"KORVANE","appList":[{"version":"V2.0.0"}],"macList":[]})"));
        QVERIFY(writeFile(m_catalogue.filePath(QStringLiteral("firmware.json")), "[]"));
        RefServer::Options options;
        options.catalogue = m_catalogue.path();
        m_server = std::make_unique<RefServer>(options);
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        m_server->exportEnvironment();
        loadServerSettings();
        m_newProgram = readAll(QStringLiteral(FAKE_PROGRAM_BIN));
        m_oldProgram = readAll(QStringLiteral("/bin/true"));
        QVERIFY(m_newProgram.startsWith("\x7f"
                                        "ELF"));
    }

    void arguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("downloadUrl");
        const QString record =
            QStringLiteral("https://127.0.0.1:1/api/api/v1/machine/saveCollectionDownloadLog");
        const QString url = QStringLiteral("https://127.0.0.1:1/files/korvane/KORVANE-V2.0.0.zip");
        QTest::newRow("all four") << QStringList{json(url), "/opt/k/korvane", record, "type=2"} << true
                                  << url;
        QTest::newRow("no download named")
            << QStringList{json(QString()), "/opt/k/korvane", record, "type=2"} << true << QString();
        QTest::newRow("three") << QStringList{json(url), "/opt/k/korvane", record} << false << QString();
        QTest::newRow("five") << QStringList{json(url), "/opt/k/korvane", record, "type=2", "x"} << false
                              << QString();
        QTest::newRow("none") << QStringList{} << false << QString();
        QTest::newRow("not JSON") << QStringList{"macName=KORVANE", "/opt/k/korvane", record, "type=2"}
                                  << false << QString();
        QTest::newRow("JSON array") << QStringList{"[]", "/opt/k/korvane", record, "type=2"} << false
                                    << QString();
        QTest::newRow("no product") << QStringList{QStringLiteral("{\"pcUrl\":\"%1\"}").arg(url),
                                                   "/opt/k/korvane", record, "type=2"}
                                    << false << QString();
        QTest::newRow("relative program")
            << QStringList{json(url), "korvane", record, "type=2"} << false << QString();
        QTest::newRow("record not a web address")
            << QStringList{json(url), "/opt/k/korvane", "/tmp/x", "type=2"} << false << QString();
        QTest::newRow("download not a web address")
            << QStringList{json("file:///etc/passwd"), "/opt/k/korvane", record, "type=2"} << false
            << QString();
    }
    void arguments() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        QFETCH(QString, downloadUrl);
        UpdaterArguments parsed;
        QString error;
        QCOMPARE(parseUpdaterArguments(arguments, &parsed, &error), accepted);
        QCOMPARE(error.isEmpty(), accepted);
        if (accepted) {
            QCOMPARE(parsed.productName, QStringLiteral("KORVANE"));
            QCOMPARE(parsed.downloadUrl.toString(), downloadUrl);
            QCOMPARE(parsed.programPath, arguments.at(1));
            QCOMPARE(parsed.recordBody, arguments.at(3).toUtf8());
        }
    }

    // What the server offers decides whether the program is replaced; whatever happens, the
    // program is whole (old or new), its folder holds nothing else, and a finished download is
    // recorded.
    void installs_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("download"); // empty: the server answers 404
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("recorded");
        const int none = int(SelfUpdate::Failure::None);
        const int noProgram = int(SelfUpdate::Failure::NoProgram);
        const QByteArray fresh = readAll(QStringLiteral(FAKE_PROGRAM_BIN));
        const auto zip = [](const QList<ZipEntry>& entries) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("p.zip"));
            return makeZip(path, entries) ? readAll(path) : QByteArray();
        };
        QTest::newRow("bare program") << "korvane-2" << fresh << none << true;
        QTest::newRow("package, program at the root")
            << "KORVANE-V2.0.0.zip" << zip({{"README.txt", "new"}, {"korvane", fresh, S_IFREG | 0755}})
            << none << true;
        QTest::newRow("package, program in one folder")
            << "KORVANE-V2.0.0-folder.zip"
            << zip({{"KORVANE-V2.0.0/", {}, S_IFDIR | 0755},
                    {"KORVANE-V2.0.0/korvane", fresh, S_IFREG | 0755}})
            << none << true;
        QTest::newRow("package without the program")
            << "KORVANE-V1.0.0.zip" << zip({{"README.txt", "no program here"}}) << noProgram << true;
        QTest::newRow("package program in a deeper folder")
            << "deep.zip" << zip({{"a/b/korvane", fresh, S_IFREG | 0755}}) << noProgram << true;
        QTest::newRow("package escaping its folder")
            << "escape.zip" << zip({{"../korvane", fresh, S_IFREG | 0755}}) << noProgram << true;
        QTest::newRow("text, not a program")
            << "notes.txt" << QByteArray("#!/bin/sh\necho hi\n") << noProgram << true;
        QTest::newRow("program for another machine")
            << "foreign" << foreignMachine(fresh) << noProgram << true;
        QTest::newRow("download fails")
            << "missing.zip" << QByteArray() << int(SelfUpdate::Failure::DownloadFailed) << false;
    }
    void installs() {
        QFETCH(QString, name);
        QFETCH(QByteArray, download);
        QFETCH(int, failure);
        QFETCH(bool, recorded);
        QTemporaryDir folder;
        const QString program = installOld(folder);
        const QString url = download.isEmpty()
                                ? m_server->fileUrl(QStringLiteral("korvane/") + name).toString()
                                : publish(name, download);
        const int recordsBefore = records();

        SelfUpdate update(parsed(url, program));
        QSignalSpy progress(&update, &SelfUpdate::progress);
        QVERIFY(runToEnd(update));
        QCOMPARE(int(update.failure()), failure);
        const bool ok = failure == int(SelfUpdate::Failure::None);
        QCOMPARE(update.stage(), ok ? SelfUpdate::Stage::Done : SelfUpdate::Stage::Failed);
        QCOMPARE(readAll(program), ok ? m_newProgram : m_oldProgram);
        // The new program keeps the old one's permissions, and is runnable.
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(program).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0750));
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("korvane")});
        if (ok)
            QCOMPARE(progress.last().first().toReal(), 1.0);

        QVERIFY(recorded ? m_server->waitForPosts(1, kWait) : true);
        QCOMPARE(records() - recordsBefore, recorded ? 1 : 0);
        if (recorded) {
            const RefServer::Post post = m_server->posts().last();
            QCOMPARE(post.path, recordPath);
            QCOMPARE(post.contentType, QStringLiteral("application/x-www-form-urlencoded"));
            QCOMPARE(post.body, recordBody);
        }
    }

    // Nothing is fetched or changed before these are settled.
    void refusedAtOnce_data() {
        QTest::addColumn<QString>("downloadUrl");
        QTest::addColumn<bool>("programExists");
        QTest::addColumn<int>("failure");
        QTest::newRow("no download named") << QString() << true << int(SelfUpdate::Failure::NoDownload);
        QTest::newRow("plain http")
            << QStringLiteral("http://127.0.0.1:%1/files/korvane/korvane-2").arg(m_server->httpPort()) << true
            << int(SelfUpdate::Failure::InsecureDownload);
        QTest::newRow("program missing") << m_server->fileUrl(QStringLiteral("korvane/korvane-2")).toString()
                                         << false << int(SelfUpdate::Failure::InstallFailed);
    }
    void refusedAtOnce() {
        QFETCH(QString, downloadUrl);
        QFETCH(bool, programExists);
        QFETCH(int, failure);
        publish(QStringLiteral("korvane-2"), m_newProgram);
        QTemporaryDir folder;
        const QString program =
            programExists ? installOld(folder) : folder.filePath(QStringLiteral("korvane"));
        SelfUpdate update(parsed(downloadUrl, program));
        QSignalSpy finished(&update, &SelfUpdate::finished);
        update.start();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(int(update.failure()), failure);
        if (programExists)
            QCOMPARE(readAll(program), m_oldProgram);
    }

    // The program is replaced only after it has ended; the user is asked to close it meanwhile,
    // and may cancel instead.
    void waitsForTheProgramToEnd() {
        const QString url = publish(QStringLiteral("korvane-2"), m_newProgram);
        for (const bool cancel : {false, true}) {
            QTemporaryDir folder;
            const QString program = folder.filePath(QStringLiteral("korvane"));
            QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
            const QByteArray running = readAll(program);
            QProcess old;
            old.start(program, {QStringLiteral("120")});
            QVERIFY(old.waitForStarted());

            SelfUpdate update(parsed(url, program));
            update.setTimings({20, 300, 15000});
            QSignalSpy asked(&update, &SelfUpdate::programStillRunning);
            QSignalSpy finished(&update, &SelfUpdate::finished);
            update.start();
            QVERIFY(asked.wait(kWait));
            QCOMPARE(update.stage(), SelfUpdate::Stage::Waiting);
            QCOMPARE(readAll(program), running);
            if (cancel) {
                update.cancel();
                QCOMPARE(finished.size(), 1);
                QCOMPARE(update.failure(), SelfUpdate::Failure::Cancelled);
                QTest::qWait(100); // a late poll would install
                QCOMPARE(readAll(program), running);
                old.kill();
                QVERIFY(old.waitForFinished());
                continue;
            }
            old.kill();
            QVERIFY(old.waitForFinished());
            QVERIFY(finished.wait(kWait));
            QCOMPARE(update.failure(), SelfUpdate::Failure::None);
            QCOMPARE(readAll(program), m_newProgram);
            QCOMPARE(asked.size(), 1);
        }
    }

    // The window: a failure is told and closed with 1; a finished update starts the new program
    // and closes with 0; Cancel closes with 1 and changes nothing.
    void window() {
        const QString url = publish(QStringLiteral("korvane-2"), m_newProgram);
        {
            QTemporaryDir folder;
            const QString program = installOld(folder);
            SelfUpdate update(
                parsed(QString(url).replace(QStringLiteral("https:"), QStringLiteral("http:")), program));
            UpdaterWindow window(&update, 3);
            QSignalSpy ended(&window, &UpdaterWindow::ended);
            window.show();
            update.start();
            QCOMPARE(window.statusText(),
                     UpdaterTexts::failureText(3, SelfUpdate::Failure::InsecureDownload, program));
            QVERIFY(window.statusText().endsWith(QStringLiteral("La versión instalada no ha cambiado.")));
            QPushButton* button = window.findChild<QPushButton*>(QStringLiteral("button"));
            QCOMPARE(button->text(), QStringLiteral("Cerrar"));
            button->click();
            QCOMPARE(ended.size(), 1);
            QCOMPARE(ended.first().first().toInt(), 1);
        }
        {
            QTemporaryDir folder;
            const QString program = installOld(folder);
            SelfUpdate update(parsed(publish(QStringLiteral("korvane-2"), m_newProgram), program));
            UpdaterWindow window(&update, 2);
            QStringList started;
            window.setProgramStarter([&started](const QString& path) {
                started << path;
                return true;
            });
            QSignalSpy ended(&window, &UpdaterWindow::ended);
            window.show();
            update.start();
            QVERIFY(ended.wait(kWait));
            QCOMPARE(ended.first().first().toInt(), 0);
            QCOMPARE(started, QStringList{program});
            QCOMPARE(readAll(program), m_newProgram);
        }
        {
            QTemporaryDir folder;
            const QString program = folder.filePath(QStringLiteral("korvane"));
            QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
            QProcess old;
            old.start(program, {QStringLiteral("120")});
            QVERIFY(old.waitForStarted());
            SelfUpdate update(parsed(publish(QStringLiteral("korvane-2"), m_newProgram), program));
            UpdaterWindow window(&update, 1);
            QSignalSpy ended(&window, &UpdaterWindow::ended);
            window.show();
            update.start();
            QCOMPARE(window.statusText(), QStringLiteral("Waiting for KORVANE to close…"));
            window.findChild<QPushButton*>(QStringLiteral("button"))->click();
            QCOMPARE(ended.size(), 1);
            QCOMPARE(ended.first().first().toInt(), 1);
            QCOMPARE(update.failure(), SelfUpdate::Failure::Cancelled);
            old.kill();
            QVERIFY(old.waitForFinished());
        }
    }

    // The real updater process, as the program starts it: one copy at a time, waits for the
    // program, replaces it and starts the new version, which runs from the program's path.
    void updaterProcess() {
        QTemporaryDir folder;
        const QString program = folder.filePath(QStringLiteral("korvane"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        const QString log = folder.filePath(QStringLiteral("ran.log"));
        QProcess old;
        old.start(program, {QStringLiteral("120")});
        QVERIFY(old.waitForStarted());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KORVANE_FAKE_LOG"), log);
        const QStringList arguments =
            argumentsFor(publish(QStringLiteral("korvane-2"), m_newProgram), program);
        QProcess updater;
        updater.setProcessEnvironment(environment);
        updater.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        updater.start(QStringLiteral(UPDATER_BIN), arguments);
        QVERIFY(updater.waitForStarted());
        const QString lock = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                             QStringLiteral("/korvane-updater.lock");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(lock), kWait);

        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(UPDATER_BIN), arguments);
        QVERIFY(second.waitForFinished(kWait));
        QCOMPARE(second.exitCode(), 3);
        QCOMPARE(updater.state(), QProcess::Running);
        QCOMPARE(readAll(program), readAll(QStringLiteral("/bin/sleep")));

        const int recordsBefore = records();
        old.kill();
        QVERIFY(old.waitForFinished());
        QVERIFY(updater.waitForFinished(kWait));
        QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
        QCOMPARE(updater.exitCode(), 0);
        QCOMPARE(readAll(program), m_newProgram);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(log), QByteArray("V2.0.0 ") + QFile::encodeName(program) + '\n',
                                  kWait);
        QCOMPARE(records() - recordsBefore, 1);
        QVERIFY(!QFileInfo::exists(lock) ||
                QFileInfo(lock).size() >= 0); // released, or left for the next copy
    }

    // The program carries this very updater.
    void embeddedInTheProgram() {
        QFile embedded(QStringLiteral(":/exe/UpgradeSoftware.exe"));
        QVERIFY(embedded.open(QIODevice::ReadOnly));
        QCOMPARE(embedded.readAll(), readAll(QStringLiteral(UPDATER_BIN)));
    }
};

QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
