// A program started detached: its arguments arrive exactly, it runs in a session of its own and
// not as our child, and what cannot be started is said.
#include "core/DetachedStart.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class TestDetachedStart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void argumentsArriveAndTheProgramIsDetached();
    void whatCannotStartIsSaid();
};

void TestDetachedStart::argumentsArriveAndTheProgramIsDetached() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("prog.sh"));
    const QString out = dir.filePath(QStringLiteral("out"));
    QFile f(script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Its arguments one a line, then its parent, its own id and its session's (field 6 of stat).
    f.write("#!/bin/sh\n"
            "out=\"$1\"; shift\n"
            "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
            "  echo \"$PPID $$ $(cut -d' ' -f6 /proc/$$/stat)\"; } > \"$out.part\"\n"
            "mv \"$out.part\" \"$out\"\n");
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QStringList arguments{QStringLiteral("{\"macName\":\"K 2\"}"),
                                QStringLiteral("a'b\"c $HOME `x` \\"), QStringLiteral("更新 ñ"),
                                QStringLiteral("-f")};
    QVERIFY(startDetachedProcess(script, QStringList{out} + arguments));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 20000);
    QFile result(out);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromLocal8Bit(result.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), arguments.size() + 1);
    const QStringList ids = lines.takeLast().split(' ');
    QCOMPARE(lines, arguments);
    QCOMPARE(ids.size(), 3);
    QVERIFY2(ids[0].toLongLong() != getpid(), "the program is our own child");
    QCOMPARE(ids[2], ids[1]); // leader of a new session
    QVERIFY(ids[2].toLongLong() != getsid(0));
}

void TestDetachedStart::whatCannotStartIsSaid() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("not-executable"));
    QFile f(plain);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    for (const QString& program : {dir.filePath(QStringLiteral("missing")), plain, dir.path()})
        QVERIFY2(!startDetachedProcess(program, {}), qPrintable(program));
}

QTEST_GUILESS_MAIN(TestDetachedStart)
#include "tst_detachedstart.moc"
