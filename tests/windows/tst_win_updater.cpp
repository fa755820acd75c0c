// The updater replacing a real Windows program: downloads from the reference server over HTTPS,
// checks for a program of this machine (PE), waits for the running program to end, and puts the
// new one in place with the system's replace call.
#include "tests/support/RefServer.h"
#include "tests/support/ZipBuilder.h"
#include "tools/updater/ProgramFile.h"
#include "tools/updater/SelfUpdate.h"

#include "net/ServerSettings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const int kWait = 60000;
const QByteArray recordBody = "type=2&collectionName=KORVANE&originVersion=V1.0.0&equipmentId=0f1e";
const QString recordPath = QStringLiteral("/api/api/v1/machine/saveCollectionDownloadLog");
const QString programName = QStringLiteral("korvane.exe");

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The same program with another machine in its PE header (x86 instead of x64, or back).
QByteArray foreignMachine(QByteArray program) {
    const int pe = int(quint8(program.at(0x3C))) | int(quint8(program.at(0x3D))) << 8;
    program[pe + 4] = program.at(pe + 4) == char(0x64) ? char(0x4C) : char(0x64);
    program[pe + 5] = program.at(pe + 5) == char(0x86) ? char(0x01) : char(0x86);
    return program;
}
} // namespace

class TestWinUpdater : public QObject {
    Q_OBJECT

    QTemporaryDir m_catalogue;
    std::unique_ptr<RefServer> m_server;
    QByteArray m_newProgram;
    QByteArray m_oldProgram;

    QString publish(const QString& name, const QByteArray& bytes) {
        writeFile(m_catalogue.filePath(QStringLiteral("files/korvane/") + name), bytes);
        return m_server->fileUrl(QStringLiteral("korvane/") + name).toString();
    }
    UpdaterArguments parsed(const QString& downloadUrl, const QString& program) const {
        const QString json = QStringLiteral("{\"macName\":\"KORVANE\",\"pcUrl\":\"%1\"}").arg(downloadUrl);
        UpdaterArguments arguments;
        QString error;
        const bool ok = parseUpdaterArguments(
            {json, program, m_server->baseUrl().toString() + "api/v1/machine/saveCollectionDownloadLog",
             QString::fromUtf8(recordBody)},
            &arguments, &error);
        if (!ok)
            qWarning() << error;
        return arguments;
    }
    QString installOld(const QTemporaryDir& folder) const {
        const QString path = folder.filePath(programName);
        writeFile(path, m_oldProgram);
        return path;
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
        m_oldProgram = readAll(QStringLiteral(OLD_PROGRAM_BIN));
        QVERIFY(m_newProgram.startsWith("MZ"));
        QVERIFY(m_oldProgram.startsWith("MZ"));
    }

    void programCheck_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("program");
        QTest::newRow("this test") << QCoreApplication::applicationFilePath() << true;
        QTest::newRow("another x64 program") << QStringLiteral(FAKE_PROGRAM_BIN) << true;
        QTest::newRow("a DLL") << QStringLiteral(QT_CORE_DLL) << false;
        QTest::newRow("no such file") << QStringLiteral("C:/no/such/file.exe") << false;
    }
    void programCheck() {
        QFETCH(QString, path);
        QFETCH(bool, program);
        QCOMPARE(ProgramFile::isProgramForThisMachine(path), program);
    }

    void installs_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("download");
        QTest::addColumn<int>("failure");
        const int none = int(SelfUpdate::Failure::None);
        const int noProgram = int(SelfUpdate::Failure::NoProgram);
        const QByteArray fresh = readAll(QStringLiteral(FAKE_PROGRAM_BIN));
        const auto zip = [](const QList<ZipEntry>& entries) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("p.zip"));
            return makeZip(path, entries) ? readAll(path) : QByteArray();
        };
        QTest::newRow("bare program") << "korvane-2.exe" << fresh << none;
        QTest::newRow("package, program in one folder")
            << "KORVANE-V2.0.0.zip" << zip({{"KORVANE-V2.0.0/", {}}, {"KORVANE-V2.0.0/korvane.exe", fresh}})
            << none;
        QTest::newRow("package without the program")
            << "empty.zip" << zip({{"README.txt", "none"}}) << noProgram;
        QTest::newRow("text, not a program") << "notes.txt" << QByteArray("@echo hi\r\n") << noProgram;
        QTest::newRow("program for another machine") << "foreign.exe" << foreignMachine(fresh) << noProgram;
    }
    void installs() {
        QFETCH(QString, name);
        QFETCH(QByteArray, download);
        QFETCH(int, failure);
        QTemporaryDir folder;
        const QString program = installOld(folder);
        const int postsBefore = m_server->posts().size();
        SelfUpdate update(parsed(publish(name, download), program));
        QSignalSpy finished(&update, &SelfUpdate::finished);
        update.start();
        QVERIFY(finished.size() > 0 || finished.wait(kWait));
        QCOMPARE(int(update.failure()), failure);
        const bool ok = failure == int(SelfUpdate::Failure::None);
        QCOMPARE(readAll(program), ok ? m_newProgram : m_oldProgram);
        QCOMPARE(QDir(folder.path())
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{programName});
        // The download is recorded either way.
        QVERIFY(m_server->waitForPosts(postsBefore + 1, kWait));
        QCOMPARE(m_server->posts().last().path, recordPath);
        QCOMPARE(m_server->posts().last().body, recordBody);
        if (ok) {
            // The new program runs from where the old one was.
            QProcess run;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            const QString log = folder.filePath(QStringLiteral("ran.txt"));
            env.insert(QStringLiteral("KORVANE_FAKE_LOG"), log);
            run.setProcessEnvironment(env);
            run.start(program, QStringList());
            QVERIFY(run.waitForFinished(20000));
            QVERIFY(readAll(log).startsWith("V2.0.0 "));
        }
    }

    // A running program cannot be replaced: the update waits until it has ended, then installs.
    void waitsForTheProgramToEnd() {
        const QString url = publish(QStringLiteral("korvane-2.exe"), m_newProgram);
        QTemporaryDir folder;
        const QString program = installOld(folder);
        QProcess old;
        old.start(program, {QStringLiteral("--sleep"), QStringLiteral("120000")});
        QVERIFY(old.waitForStarted());

        SelfUpdate update(parsed(url, program));
        update.setTimings({20, 300, 15000});
        QSignalSpy asked(&update, &SelfUpdate::programStillRunning);
        QSignalSpy finished(&update, &SelfUpdate::finished);
        update.start();
        QVERIFY(asked.wait(kWait));
        QCOMPARE(update.stage(), SelfUpdate::Stage::Waiting);
        QCOMPARE(readAll(program), m_oldProgram);

        old.kill();
        QVERIFY(old.waitForFinished());
        QVERIFY(finished.wait(kWait));
        QCOMPARE(update.failure(), SelfUpdate::Failure::None);
        QCOMPARE(readAll(program), m_newProgram);
    }

    void replaceIsOneStep() {
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("target.exe"));
        const QString source = folder.filePath(QStringLiteral("source.exe"));
        QVERIFY(writeFile(target, "old"));
        QVERIFY(writeFile(source, "new"));
        QString error;
        QVERIFY2(ProgramFile::replace(source, target, &error), qPrintable(error));
        QCOMPARE(readAll(target), QByteArray("new"));
        QVERIFY(!QFile::exists(source));
        // Into a place where nothing was yet.
        QVERIFY(writeFile(source, "first"));
        const QString fresh = folder.filePath(QStringLiteral("fresh.exe"));
        QVERIFY2(ProgramFile::replace(source, fresh, &error), qPrintable(error));
        QCOMPARE(readAll(fresh), QByteArray("first"));
        // Nothing to put in place: a failure with its reason, the target untouched.
        QVERIFY(!ProgramFile::replace(folder.filePath(QStringLiteral("gone.exe")), target, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readAll(target), QByteArray("new"));
        QVERIFY(ProgramFile::checkReplaceable(folder.path()).isEmpty());
        QVERIFY(!ProgramFile::checkReplaceable(folder.filePath(QStringLiteral("no-such-folder"))).isEmpty());
    }
};

QTEST_MAIN(TestWinUpdater)
#include "tst_win_updater.moc"
