// The updater replacing a real Windows program: downloads from the reference server over HTTPS,
// checks for a program of this machine (PE), waits for the running program to end, and puts the
// new one in place with the system's replace call.
#include "tests/support/TestFiles.h"
#include "tests/support/UpdaterCases.h"
#include "tools/updater/ProgramFile.h"

#include <QFile>
#include <QtTest>

// The cases every system shares come from UpdaterCases; these are Windows' own.
class TestWinUpdater : public UpdaterCases {
    Q_OBJECT

private Q_SLOTS:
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
