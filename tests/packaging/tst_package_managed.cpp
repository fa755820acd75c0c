// A program installed by the system's package manager is updated by it: the window says so instead
// of asking to run the updater, and the updater refuses to replace the file. dpkg itself is asked,
// with DPKG_ADMINDIR pointing at a package database made for the test.
#include "tests/net/RecordingWindow.h"
#include "tests/support/RefServer.h"

#include "core/AppContext.h"
#include "net/CheckUpgrade.h"
#include "net/PackageOwner.h"
#include "net/ServerSettings.h"
#include "tools/updater/SelfUpdate.h"
#include "tools/updater/UpdaterArguments.h"
#include "tools/updater/UpdaterTexts.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {
const QString packagedText =
    QStringLiteral("检测到有新版本软件。本程序由系统的软件包管理器安装，请使用软件包管理器更新。");

// Returns true only if the file opened and every byte was written, so a short write counts as
// failure; WriteOnly on a QFile truncates any existing content.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A dpkg database in which the package "korvane" is installed and owns exactly these files.
class PackageDatabase {
public:
    // Builds the status file and the package's info list that dpkg reads from an admin directory,
    // then points DPKG_ADMINDIR at it, so every dpkg query this process makes sees this database
    // until the object is destroyed. Only one instance should exist at a time, because the
    // destructor unsets the variable instead of restoring an earlier value.
    explicit PackageDatabase(const QStringList& files) {
        QDir(m_dir.path()).mkpath(QStringLiteral("info"));
        QDir(m_dir.path()).mkpath(QStringLiteral("updates"));
        // The status record marks the package as installed and ends with a blank line, which the
        // dpkg control format needs to close a record.
        writeFile(m_dir.filePath(QStringLiteral("status")),
                  "Package: korvane\nStatus: install ok installed\nPriority: optional\nSection: sound\n"
                  "Maintainer: KORVANE <support@korvane.example>\nArchitecture: amd64\nVersion: 1.0.0\n"
                  "Description: companion for KORVANE USB audio DSP devices\n\n");
        // One path per line plus a trailing newline. Callers list the containing folder as well as
        // the file, as a real list names parent directories. An empty list leaves a file holding
        // only a newline.
        writeFile(m_dir.filePath(QStringLiteral("info/korvane.list")), (files.join('\n') + '\n').toUtf8());
        qputenv("DPKG_ADMINDIR", m_dir.path().toUtf8());
    }
    // Unsets rather than restores, so a later test that queries dpkg without its own database
    // reaches the machine's real one.
    ~PackageDatabase() { qunsetenv("DPKG_ADMINDIR"); }

private:
    QTemporaryDir m_dir;
};

// One dialog recorded by the test: kind is "question" or "notice", matching which box callback
// ran.
struct Prompt {
    QString kind;
    QString title;
    QString text;
};
} // namespace

class TestPackageManaged : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;

    // The file lives under m_files, which lasts as long as the test object, and no test database
    // lists it.
    QString makeFile(const QString& name) {
        const QString path = m_files.filePath(name);
        writeFile(path, "program");
        return path;
    }

private Q_SLOTS:
    // Columns: listed is the file name written into the database, asked is the name handed to
    // owningPackage, and owner is the expected package, or empty for none.
    void ownerIsAskedOfDpkg_data() {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("owner");
        QTest::newRow("listed") << "korvane"
                                << "korvane"
                                << "korvane";
        QTest::newRow("not listed") << "korvane"
                                    << "other" << QString();
        // dpkg takes its argument as a pattern: a name with wildcards must not match another file.
        QTest::newRow("wildcard name") << "korvane"
                                       << "korv*" << QString();
        // Through a link, as /bin/korvane is /usr/bin/korvane on a merged /usr.
        QTest::newRow("link to listed") << "korvane"
                                        << "link"
                                        << "korvane";
        // Listed and asked, but never created on disk. The expectation is no owner, even though
        // the list names it.
        QTest::newRow("missing file") << "gone"
                                      << "gone" << QString();
    }

    void ownerIsAskedOfDpkg() {
        QFETCH(QString, listed);
        QFETCH(QString, asked);
        QFETCH(QString, owner);
        QTemporaryDir dir;
        // A real file literally named "korv*" exists, so the wildcard row asks about an actual
        // file that is not listed.
        for (const char* name : {"korvane", "other", "korv*"})
            writeFile(dir.filePath(QLatin1String(name)), "x");
        // The link points at the listed file, and the "link to listed" row expects the owner to be
        // found through it.
        QFile::link(dir.filePath(QStringLiteral("korvane")), dir.filePath(QStringLiteral("link")));
        const PackageDatabase database({dir.path(), dir.filePath(listed)});
        QCOMPARE(owningPackage(dir.filePath(asked)), owner);
    }

    // The machine's own database: dpkg's program belongs to dpkg.
    void ownerOnThisSystem() {
        // Runs with no PackageDatabase, so the system's own database is asked. This needs
        // dpkg-query on PATH.
        QCOMPARE(owningPackage(QStandardPaths::findExecutable(QStringLiteral("dpkg-query"))),
                 QStringLiteral("dpkg"));
        QCOMPARE(owningPackage(makeFile(QStringLiteral("unpackaged"))), QString());
    }

    // A newer version on the server: a packaged program tells the user to use the package manager
    // and goes on to the device; an unpackaged one asks the usual question.
    void newerVersionOffered_data() {
        QTest::addColumn<bool>("packaged");
        QTest::newRow("packaged") << true;
        QTest::newRow("not packaged") << false;
    }

    void newerVersionOffered() {
        QFETCH(bool, packaged);
        RefServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // The collection offers V2.0.0 as the only application entry, which the test treats as
        // newer than the running program.
        QVERIFY(server.setCollection(R"({"product":"KORVANE","macList":[],"appList":[{"version":"V2.0.0",
            "url":"@ORIGIN@/files/korvane/KORVANE-V2.0.0.zip"}]})"));
        server.exportEnvironment();
        loadServerSettings();
        AppContext app;
        RecordingWindow window;
        // Only the "packaged" row lists the test binary's own path, so the client sees itself as
        // dpkg-owned.
        const PackageDatabase database(packaged ? QStringList{QCoreApplication::applicationFilePath()}
                                                : QStringList{});

        QList<Prompt> prompts;
        CheckUpgrade client(app, ServerSettings(), window);
        // Returning false declines the update, so both rows go on to the device connection instead
        // of writing out the updater.
        client.setQuestionBox([&](const QString& title, const QString& text) {
            prompts.append({QStringLiteral("question"), title, text});
            return false;
        });
        client.setNoticeBox([&](const QString& title, const QString& text) {
            prompts.append({QStringLiteral("notice"), title, text});
        });
        QSignalSpy listed(&client, &CheckUpgrade::loadOver);
        client.queryCollectionInfo();
        // The auto-connect call marks the end of the check flow. The wait allows up to 30 s for
        // the network round trip.
        QTRY_VERIFY_WITH_TIMEOUT(window.calls.contains(QStringLiteral("AutoConnectDevice(true)")), 30000);

        QCOMPARE(listed.size(), 1);
        QCOMPARE(prompts.size(), 1);
        // Exactly one prompt is expected. Its kind is a notice when packaged and a question
        // otherwise, and both share the same title.
        QCOMPARE(prompts[0].kind, packaged ? QStringLiteral("notice") : QStringLiteral("question"));
        QCOMPARE(prompts[0].title, QStringLiteral("KORVANE软件更新"));
        if (packaged)
            QCOMPARE(prompts[0].text, packagedText);
        // The exact order is the updating flag set, then cleared, then the auto-connect. Any extra
        // window call fails the test.
        QCOMPARE(window.calls, (QStringList{"setSoftwareUpdating(true)", "setSoftwareUpdating(false)",
                                            "AutoConnectDevice(true)"}));
        // Neither row may leave an updater on disk: the notice skips it, and the declined question
        // does too.
        QVERIFY(client.updaterPath().isEmpty()); // nothing written out
    }

    // The catalogues are Qt resource paths, so they must be compiled into the test binary.
    void noticeIsTranslated_data() {
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<QString>("text");
        QTest::newRow("English")
            << ":/QT_English.qm"
            << "A new version of the software is available. This program was installed by "
               "the system's package manager; please update it with the package manager.";
        QTest::newRow("Spanish")
            << ":/QT_Spain.qm"
            << "Hay una nueva versión del software. Este programa se instaló con el gestor "
               "de paquetes del sistema; actualícelo con el gestor de paquetes.";
    }

    void noticeIsTranslated() {
        QFETCH(QString, catalogue);
        QFETCH(QString, text);
        QTranslator translator;
        QVERIFY(translator.load(catalogue));
        // The lookup uses the CheckUpgrade context with the source text as key. An untranslated
        // entry returns an empty string, so the comparison fails.
        QCOMPARE(translator.translate("CheckUpgrade", packagedText.toUtf8().constData()), text);
    }

    // Started by hand on a packaged program, the updater leaves it alone and says why.
    void updaterRefusesPackagedProgram() {
        QTemporaryDir folder;
        const QString program = folder.filePath(QStringLiteral("korvane"));
        QVERIFY(writeFile(program, "program"));
        // Both the folder and the program are listed, so dpkg reports the program as owned.
        const PackageDatabase database({folder.path(), program});
        UpdaterArguments arguments;
        QString error;
        // The four positional arguments are a JSON object with macName and pcUrl, the program
        // path, a log URL and "type=2". parseUpdaterArguments fills arguments and, on failure,
        // writes the reason into error.
        QVERIFY2(parseUpdaterArguments(
                     {QStringLiteral(
                          "{\"macName\":\"KORVANE\",\"pcUrl\":\"https://127.0.0.1:9/KORVANE-V2.0.0.zip\"}"),
                      program, QStringLiteral("https://127.0.0.1:9/api/v1/machine/saveCollectionDownloadLog"),
                      QStringLiteral("type=2")},
                     &arguments, &error),
                 qPrintable(error));
        SelfUpdate update(arguments);
        QSignalSpy finished(&update, &SelfUpdate::finished);
        update.start();
        // The signal is counted right after start() with no event loop in between, so the refusal
        // must be emitted from inside start().
        QCOMPARE(finished.size(), 1);
        // A false first argument of finished means the update did not succeed.
        QCOMPARE(finished[0][0].toBool(), false);
        QCOMPARE(update.failure(), SelfUpdate::Failure::PackageManaged);
        QVERIFY(update.detail().contains(QLatin1String("korvane")));
        QFile file(program);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("program"));
        // No other entry may appear in the folder, hidden ones included, so no download, backup or
        // temporary file is left beside the program.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("korvane")});

        const QString canonical = QFileInfo(program).canonicalFilePath();
        // The first argument selects the language. Judged by these expectations, 1 gives English,
        // 2 Chinese and 3 Spanish, each built around the canonical path.
        QCOMPARE(UpdaterTexts::failureText(1, SelfUpdate::Failure::PackageManaged, canonical),
                 canonical +
                     " was installed by the system's package manager. Update it with the package manager. "
                     "The installed version is unchanged.");
        QCOMPARE(
            UpdaterTexts::failureText(2, SelfUpdate::Failure::PackageManaged, canonical),
            canonical +
                QStringLiteral(" 由系统的软件包管理器安装，请使用软件包管理器更新。 已安装的版本保持不变。"));
        // The Spanish text is checked only by its opening sentence.
        QVERIFY(UpdaterTexts::failureText(3, SelfUpdate::Failure::PackageManaged, canonical)
                    .startsWith(canonical + " se instaló con el gestor de paquetes del sistema."));
    }
};

QTEST_MAIN(TestPackageManaged)
#include "tst_package_managed.moc"
