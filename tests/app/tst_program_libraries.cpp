// What the programs load before their main(): libzip is opened on first use instead, so neither it
// nor the libcrypto it brings (relocated in full at load) is paid for by every start-up.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {
QByteArray output(const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        return QByteArray();
    }
    return p.readAllStandardOutput();
}

const QRegularExpression unwanted(QStringLiteral("^(libzip|libcrypto)\\.so"));
} // namespace

class TestProgramLibraries : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void noArchiveOrCryptoLibraryAtStart_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("korvane") << QStringLiteral(KORVANE_BIN);
        QTest::newRow("updater") << QStringLiteral(UPDATER_BIN);
    }

    void noArchiveOrCryptoLibraryAtStart() {
        QFETCH(QString, program);
        // The program's own links.
        const QByteArray dynamic =
            output(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral("-W"), program});
        QVERIFY(dynamic.contains("(NEEDED)"));
        const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
        QStringList names;
        for (auto m = needed.globalMatch(QString::fromLocal8Bit(dynamic)); m.hasNext();)
            names << m.next().captured(1);
        QVERIFY(names.contains(QStringLiteral("libQt5Core.so.5")));
        for (const QString& name : qAsConst(names))
            QVERIFY2(!unwanted.match(name).hasMatch(), qPrintable(name));

        // Everything the loader maps before main(), through any library's own links too.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
        const QByteArray loaded = output(program, {}, env);
        QVERIFY(loaded.contains("libQt5Core.so.5 => "));
        for (const QByteArray& line : loaded.split('\n'))
            QVERIFY2(!unwanted.match(QString::fromLocal8Bit(line.trimmed())).hasMatch(), line.constData());
    }
};

QTEST_GUILESS_MAIN(TestProgramLibraries)
#include "tst_program_libraries.moc"
