/*
 * Shared updater cases. initTestCase starts a reference server whose catalogue offers V2.0.0 and
 * loads the new and old program bytes. Each case installs an old program, or starts a running one,
 * in a temporary folder, and publishes a download in the served catalogue folder. It then runs
 * SelfUpdate with arguments built by argumentsFor. Afterwards it checks the program's bytes and
 * permissions, what else is in the folder, and the download record posted to the server.
 */
#include "UpdaterCases.h"

#include "net/ServerSettings.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZipBuilder.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

// The exact form body the updater is given, which the server must record unchanged.
const QByteArray UpdaterCases::recordBody =
    "type=2&collectionName=KORVANE&originVersion=V1.0.0&equipmentId=0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const QString UpdaterCases::recordPath = QStringLiteral("/api/api/v1/machine/saveCollectionDownloadLog");

// json("") gives {"macName":"KORVANE"}; a URL is inserted as it is, with no JSON escaping.
QString UpdaterCases::json(const QString& downloadUrl) {
    return downloadUrl.isEmpty()
               ? QStringLiteral("{\"macName\":\"KORVANE\"}")
               : QStringLiteral("{\"macName\":\"KORVANE\",\"pcUrl\":\"%1\"}").arg(downloadUrl);
}

// The catalogue's files folder is served under /files/, so a name written here is reachable at the
// returned URL. The write result is not checked.
QString UpdaterCases::publish(const QString& name, const QByteArray& bytes) {
    writeFile(m_catalogue.filePath(QStringLiteral("files/korvane/") + name), bytes);
    return m_server->fileUrl(QStringLiteral("korvane/") + name).toString();
}

// In order: product JSON, program path, record URL and record body. The record URL is appended
// straight after the base URL.
QStringList UpdaterCases::argumentsFor(const QString& downloadUrl, const QString& program) const {
    return {json(downloadUrl), program,
            m_server->baseUrl().toString() + "api/v1/machine/saveCollectionDownloadLog",
            QString::fromUtf8(recordBody)};
}

UpdaterArguments UpdaterCases::parsed(const QString& downloadUrl, const QString& program) const {
    UpdaterArguments arguments;
    QString error;
    // QVERIFY2 returns from the function it is in, so it sits in a void lambda. On failure the
    // test is marked failed and default arguments are returned.
    [&] {
        QVERIFY2(parseUpdaterArguments(argumentsFor(downloadUrl, program), &arguments, &error),
                 qPrintable(error));
    }();
    return arguments;
}

QString UpdaterCases::installOld(const QTemporaryDir& folder) const {
    const QString path = folder.filePath(UpdaterSystem::programName());
    writeFile(path, m_oldProgram, UpdaterSystem::installedPermissions());
    return path;
}

// Empty when the copy fails, the process does not start, or it does not reach a running state.
QString UpdaterCases::startRunning(const QTemporaryDir& folder, QProcess* process) const {
    const QString program = folder.filePath(UpdaterSystem::programName());
    if (!QFile::copy(UpdaterSystem::runningProgram(), program))
        return QString();
    process->start(program, UpdaterSystem::keepRunningArguments());
    return process->waitForStarted() && UpdaterSystem::waitUntilRunning(process) ? program : QString();
}

int UpdaterCases::records() const {
    int count = 0;
    for (const RefServer::Post& post : m_server->posts())
        count += post.path == recordPath;
    return count;
}

// The spy exists before start, so a finished signal sent during start is caught by the size check,
// with no wait.
bool UpdaterCases::runToEnd(SelfUpdate& update) {
    QSignalSpy finished(&update, &SelfUpdate::finished);
    update.start();
    return finished.size() > 0 || finished.wait(kWait);
}

void UpdaterCases::initTestCase() {
    QVERIFY(QDir().mkpath(m_catalogue.filePath(QStringLiteral("files/korvane"))));
    QVERIFY(writeFile(m_catalogue.filePath(QStringLiteral("collection.json")),
                      R"({"product":"KORVANE","appList":[{"version":"V2.0.0"}],"macList":[]})"));
    QVERIFY(writeFile(m_catalogue.filePath(QStringLiteral("firmware.json")), "[]"));
    RefServer::Options options;
    options.catalogue = m_catalogue.path();
    m_server = std::make_unique<RefServer>(options);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    // The server's URL and CA file go into the environment before loadServerSettings is called.
    m_server->exportEnvironment();
    loadServerSettings();
    m_newProgram = readAll(QStringLiteral(FAKE_PROGRAM_BIN));
    m_oldProgram = UpdaterSystem::oldProgram();
    // Checks that the fixture's own programs are real programs, so that failures below are not
    // caused by bad fixtures.
    QVERIFY(UpdaterSystem::isProgram(m_newProgram));
    QVERIFY(UpdaterSystem::isProgram(m_oldProgram));
}

// What the server offers decides whether the program is replaced; whatever happens, the program is
// whole (old or new), its folder holds nothing else, and a finished download is recorded.
void UpdaterCases::installs_data() {
    // failure holds a SelfUpdate::Failure as an int, and recorded says whether a download record
    // post is expected.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("download"); // empty: the server answers 404
    QTest::addColumn<int>("failure");
    QTest::addColumn<bool>("recorded");
    const int none = int(SelfUpdate::Failure::None);
    const int noProgram = int(SelfUpdate::Failure::NoProgram);
    const QByteArray fresh = readAll(QStringLiteral(FAKE_PROGRAM_BIN));
    const QByteArray program = UpdaterSystem::programName().toUtf8();
    const auto zip = [](const QList<ZipEntry>& entries) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.zip"));
        return makeZip(path, entries) ? readAll(path) : QByteArray();
    };
    // Unix mode bits in octal: 0100755 is a regular file with rwxr-xr-x, and 0040755 in the folder
    // row is a directory.
    const quint32 executable = 0100755;
    QTest::newRow("bare program") << "korvane-2" << fresh << none << true;
    QTest::newRow("package, program at the root")
        << "KORVANE-V2.0.0.zip" << zip({{"README.txt", "new"}, {program, fresh, executable}}) << none << true;
    QTest::newRow("package, program in one folder")
        << "KORVANE-V2.0.0-folder.zip"
        << zip({{"KORVANE-V2.0.0/", {}, 0040755}, {"KORVANE-V2.0.0/" + program, fresh, executable}}) << none
        << true;
    QTest::newRow("package without the program")
        << "KORVANE-V1.0.0.zip" << zip({{"README.txt", "no program here"}}) << noProgram << true;
    // Only a program at the package root or inside one top-level folder is accepted; a deeper one
    // counts as no program.
    QTest::newRow("package program in a deeper folder")
        << "deep.zip" << zip({{"a/b/" + program, fresh, executable}}) << noProgram << true;
    QTest::newRow("package escaping its folder")
        << "escape.zip" << zip({{"../" + program, fresh, executable}}) << noProgram << true;
    QTest::newRow("text, not a program") << "notes.txt" << UpdaterSystem::notAProgram() << noProgram << true;
    QTest::newRow("program for another machine")
        << "foreign" << UpdaterSystem::foreignMachine(fresh) << noProgram << true;
    // A name that was never published makes the server answer 404, and no record is expected.
    QTest::newRow("download fails") << "missing.zip" << QByteArray()
                                    << int(SelfUpdate::Failure::DownloadFailed) << false;
}

void UpdaterCases::installs() {
    QFETCH(QString, name);
    QFETCH(QByteArray, download);
    QFETCH(int, failure);
    QFETCH(bool, recorded);
    QTemporaryDir folder;
    const QString program = installOld(folder);
    const QString url = download.isEmpty() ? m_server->fileUrl(QStringLiteral("korvane/") + name).toString()
                                           : publish(name, download);
    // The server lives across all rows, so posts and records are counted as differences from these
    // values.
    const int postsBefore = m_server->posts().size();
    const int recordsBefore = records();

    SelfUpdate update(parsed(url, program));
    QSignalSpy progress(&update, &SelfUpdate::progress);
    QVERIFY(runToEnd(update));
    QCOMPARE(int(update.failure()), failure);
    const bool ok = failure == int(SelfUpdate::Failure::None);
    QCOMPARE(update.stage(), ok ? SelfUpdate::Stage::Done : SelfUpdate::Stage::Failed);
    QCOMPARE(readAll(program), ok ? m_newProgram : m_oldProgram);
    // The new program keeps the old one's permissions.
    UpdaterSystem::checkInstalledPermissions(program);
    // The permission check can fail without leaving this function, so the test stops here on its
    // own.
    if (QTest::currentTestFailed())
        return;
    // Only the program may remain in the folder, whether the update succeeded or failed.
    QCOMPARE(
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
        QStringList{UpdaterSystem::programName()});
    if (ok)
        QCOMPARE(progress.last().first().toReal(), 1.0);

    // The record can reach the server after finished, so its arrival is waited for before
    // counting.
    QVERIFY(recorded ? m_server->waitForPosts(postsBefore + 1, kWait) : true);
    QCOMPARE(records() - recordsBefore, recorded ? 1 : 0);
    if (recorded) {
        const RefServer::Post post = m_server->posts().last();
        QCOMPARE(post.path, recordPath);
        QCOMPARE(post.contentType, QStringLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(post.body, recordBody);
    }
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

// The program is replaced only after it has ended; the user is asked to close it meanwhile, and may
// cancel instead.
void UpdaterCases::waitsForTheProgramToEnd() {
    const QString url = publish(QStringLiteral("korvane-2"), m_newProgram);
    for (const bool cancel : {false, true}) {
        QTemporaryDir folder;
        QProcess old;
        const QString program = startRunning(folder, &old);
        QVERIFY(!program.isEmpty());
        const QByteArray running = readAll(program);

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
            // Cancelling sends finished at once, with no wait.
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
        // Asked only once, even though the update kept waiting until the program was killed.
        QCOMPARE(asked.size(), 1);
    }
}
