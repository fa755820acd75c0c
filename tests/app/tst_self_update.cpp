// The whole self-update as a user sees it: the real program, copied to a folder of its own, finds a
// newer version on the reference server and asks; Yes starts the updater it carries, the program
// ends, and the updater replaces the program file with the download and starts the new version.
#include "tests/support/RefServer.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/ZipBuilder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

namespace {
const int kWait = 60000;

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

class TestSelfUpdate : public QObject {
    Q_OBJECT

    XvfbServer m_x;

    // Visible windows with exactly this title (xdotool cannot match non-ASCII names itself).
    QString waitForWindow(const QString& title, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        do {
            const QString ids = m_x.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral(".")});
            for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (m_x.xdotool({QStringLiteral("getwindowname"), id}) == title)
                    return id;
            QThread::msleep(100);
        } while (!deadline.hasExpired());
        return QString();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_x.start()); }

    void yesReplacesAndRestartsTheProgram() {
        // A server whose newest version is V2.0.0, published as a package holding the new program.
        QTemporaryDir catalogue;
        QVERIFY(QDir().mkpath(catalogue.filePath(QStringLiteral("files/korvane"))));
        const QByteArray fresh = readAll(QStringLiteral(FAKE_PROGRAM_BIN));
        QVERIFY(makeZip(
            catalogue.filePath(QStringLiteral("files/korvane/KORVANE-V2.0.0.zip")),
            {{"KORVANE-V2.0.0/", {}, S_IFDIR | 0755}, {"KORVANE-V2.0.0/korvane", fresh, S_IFREG | 0755}}));
        QFile collection(catalogue.filePath(QStringLiteral("collection.json")));
        QVERIFY(collection.open(QIODevice::WriteOnly));
        collection.write(R"({"product":"KORVANE","macList":[],"appList":[{"version":"V2.0.0",
            "url":"@ORIGIN@/files/korvane/KORVANE-V2.0.0.zip",
            "updateLog":[{"lang":"en","log":"KORVANE V2.0.0: faster detection."}]}]})");
        collection.close();
        QFile offers(catalogue.filePath(QStringLiteral("firmware.json")));
        QVERIFY(offers.open(QIODevice::WriteOnly));
        offers.write("[]");
        offers.close();
        RefServer::Options options;
        options.catalogue = catalogue.path();
        RefServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        // The installed program: a copy of this build in a folder the user owns.
        QTemporaryDir installed;
        const QString program = installed.filePath(QStringLiteral("korvane"));
        QVERIFY(QFile::copy(QStringLiteral(KORVANE_BIN), program));
        const QString log = installed.filePath(QStringLiteral("ran.log"));
        QTemporaryDir tmp;

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        env.insert(QStringLiteral("KORVANE_SERVER_URL"), server.baseUrl().toString());
        env.insert(QStringLiteral("KORVANE_CA_FILE"), server.caFile());
        env.insert(QStringLiteral("KORVANE_FAKE_LOG"), log);
        QProcess korvane;
        korvane.setProcessEnvironment(env);
        korvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        korvane.setWorkingDirectory(tmp.path()); // the program names its own file, not a relative path
        korvane.start(program, QStringList());
        QVERIFY(korvane.waitForStarted());

        const QString question = waitForWindow(QStringLiteral("KORVANESoftware Update"), kWait);
        QVERIFY2(!question.isEmpty(), "no update question");
        QCOMPARE(korvane.state(), QProcess::Running);
        m_x.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), question, QStringLiteral("key"),
                     QStringLiteral("alt+y")});

        // The window goes at once; the program itself ends a few seconds later, then the updater
        // replaces it and starts the new one.
        const QString mainTitle = QString::fromUtf8("KORVANE\xEF\xBC\x88V1.0.0\xEF\xBC\x89");
        QDeadlineTimer hidden(kWait);
        while (!waitForWindow(mainTitle, 0).isEmpty() && !hidden.hasExpired())
            QThread::msleep(50);
        QVERIFY(waitForWindow(mainTitle, 0).isEmpty());
        QCOMPARE(korvane.state(), QProcess::Running);
        QVERIFY(korvane.waitForFinished(kWait));
        QCOMPARE(korvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(korvane.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(log), QByteArray("V2.0.0 ") + QFile::encodeName(program) + '\n',
                                  kWait);
        QCOMPARE(readAll(program), fresh);
        QCOMPARE(QDir(installed.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{QStringLiteral("korvane"), QStringLiteral("ran.log")}));

        QList<RefServer::Post> records;
        for (const RefServer::Post& post : server.posts())
            if (post.path == QStringLiteral("/api/api/v1/machine/saveCollectionDownloadLog"))
                records << post;
        QCOMPARE(records.size(), 1);
        QVERIFY2(QRegularExpression(
                     QStringLiteral(
                         "^type=2&collectionName=KORVANE&originVersion=V1\\.0\\.0&equipmentId=[0-9a-f]{32}$"))
                     .match(QString::fromUtf8(records.first().body))
                     .hasMatch(),
                 records.first().body.constData());
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdate)
#include "tst_self_update.moc"
