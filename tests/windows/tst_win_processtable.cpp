// The running-application check against real processes: a model application's program started
// under its own name, found by name in the table and by path, and gone once it has ended.
#include "platform/ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

class TestWinProcessTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runningProgramIsListedAndFound();
    void sameNameElsewhereIsAnotherProgram();
    void selfIsNotCounted();
};

namespace {
// A copy of the helper under a name no other process has.
QString placeProgram(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    return QFile::copy(QStringLiteral(COPYDATA_SENDER), path) ? path : QString();
}
// Starts a program that sleeps, and waits until it says it runs: ended while Wine still starts it,
// a program can leave Wine's console host behind, which keeps the prefix from ending.
bool startSleeping(QProcess& app, const QString& path) {
    app.start(path, {QStringLiteral("--sleep"), QStringLiteral("60000")});
    return app.waitForStarted(10000) && app.waitForReadyRead(30000) && app.readLine().startsWith("running");
}
} // namespace

void TestWinProcessTable::runningProgramIsListedAndFound() {
    QTemporaryDir dir;
    const QString name =
        QStringLiteral("KV") + QUuid::createUuid().toString(QUuid::Id128).left(10) + QStringLiteral(".exe");
    const QString path = placeProgram(dir, name);
    QVERIFY(!path.isEmpty());
    QVERIFY(!ProcessTable::snapshot().contains(name));
    QVERIFY(!ProcessTable::isRunning(path));

    QProcess app;
    QVERIFY(startSleeping(app, path));
    const QStringList lines = ProcessTable::snapshot().split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(name), qPrintable(lines.join(QLatin1Char(' '))));
    QVERIFY(ProcessTable::isRunning(path));
    // The same file however the path is spelt.
    QVERIFY(ProcessTable::isRunning(QDir::toNativeSeparators(path)));
    QVERIFY(ProcessTable::isRunning(path.toUpper()));

    app.kill();
    QVERIFY(app.waitForFinished(10000));
    QTRY_VERIFY(!ProcessTable::snapshot().contains(name));
    QVERIFY(!ProcessTable::isRunning(path));
}

void TestWinProcessTable::sameNameElsewhereIsAnotherProgram() {
    QTemporaryDir one;
    QTemporaryDir two;
    const QString name = QStringLiteral("KVsame") + QUuid::createUuid().toString(QUuid::Id128).left(6) +
                         QStringLiteral(".exe");
    const QString running = placeProgram(one, name);
    const QString idle = placeProgram(two, name);
    QProcess app;
    QVERIFY(startSleeping(app, running));
    QVERIFY(ProcessTable::isRunning(running));
    QVERIFY(!ProcessTable::isRunning(idle));
    app.kill();
    QVERIFY(app.waitForFinished(10000));
}

void TestWinProcessTable::selfIsNotCounted() {
    const QString self = QCoreApplication::applicationFilePath();
    QVERIFY(ProcessTable::snapshot().contains(QFileInfo(self).fileName(), Qt::CaseInsensitive));
    QVERIFY(!ProcessTable::isRunning(self));
}

QTEST_GUILESS_MAIN(TestWinProcessTable)
#include "tst_win_processtable.moc"
