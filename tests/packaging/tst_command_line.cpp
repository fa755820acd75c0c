// The program's command line, answered without a display: the real binary with no DISPLAY and no
// Wayland socket, where opening a window would fail.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestCommandLine : public QObject {
    Q_OBJECT

    struct Run {
        // Stays -1 when the run timed out or crashed, so such a run never equals the 0 or 2 a row
        // expects.
        int exitCode = -1;
        QString out;
        QString err;
    };

    // Scratch XDG_STATE_HOME shared by every row. The check after each run needs the log folder
    // never to be made inside it, so one leftover folder would fail every later row.
    QTemporaryDir m_state;

    Run run(const QStringList& arguments) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removing DISPLAY and WAYLAND_DISPLAY leaves no display to open. Dropping QT_QPA_PLATFORM
        // keeps the caller's platform choice out of the run, and dropping QT_LOGGING_RULES keeps
        // the caller's rules from adding lines to the stderr the rows match.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_LOGGING_RULES"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_state.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KORVANE_BIN), arguments);
        Run result;
        // Thirty seconds. On timeout the process is killed and the default Run comes back with
        // exitCode -1 and empty output.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return result;
        }
        // A crash counts as -1 instead of whatever exitCode() reports for an abnormal exit.
        result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        result.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(p.readAllStandardError());
        return result;
    }

private Q_SLOTS:
    void answersWithoutDisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // a regular expression the standard output matches
        QTest::addColumn<QString>("err");

        // Anchored at the start. \S* admits any path before the program name in the usage line,
        // and --verbose must appear somewhere after it.
        const QString help =
            QStringLiteral("^Usage: \\S*korvane \\[options\\]\\n[\\s\\S]*--verbose[\\s\\S]*");
        // Appended to each error pattern and anchored with $, so nothing may follow the hint.
        const QString tryHelp = QStringLiteral("\\nTry 'korvane --help' for more information.\\n$");
        // "^$" requires standard error to be completely empty.
        QTest::newRow("--help") << QStringList{"--help"} << 0 << help << "^$";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << help << "^$";
        QTest::newRow("--help-all") << QStringList{"--help-all"} << 0 << help << "^$";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "^KORVANE V1\\.0\\.0\\n$"
                                   << "^$";
        // The toolkit's own options are the toolkit's: accepted, and not a reason to stop.
        QTest::newRow("toolkit option")
            << QStringList{"-platform", "offscreen", "--version"} << 0 << "^KORVANE V1\\.0\\.0\\n$"
            << "^$";
        // Exit code 2 and empty standard output for every misuse. For example, --bogus must give
        // "Unknown option 'bogus'." followed by a newline and the help hint, with nothing after
        // it.
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "^$"
                                        << "^korvane: Unknown option 'bogus'\\." + tryHelp;
        // --version comes first here, yet the run must still end with 2 and print no version. So
        // every argument is checked before any of them is acted on.
        QTest::newRow("unknown beside --version") << QStringList{"--version", "--frobnicate"} << 2 << "^$"
                                                  << "Unknown option 'frobnicate'";
        QTest::newRow("argument") << QStringList{"firmware.bin"} << 2 << "^$"
                                  << "^korvane: unexpected argument 'firmware\\.bin'\\." + tryHelp;
        // A flag given a value is rejected; the value is not silently taken.
        QTest::newRow("value for a flag") << QStringList{"--verbose=yes"} << 2 << "^$"
                                          << "Unexpected value after '--verbose'";
    }

    void answersWithoutDisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Run result = run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        // On failure the actual output is printed, which shows what the regular expression missed.
        QVERIFY2(QRegularExpression(out).match(result.out).hasMatch(), qPrintable(result.out));
        QVERIFY2(QRegularExpression(err).match(result.err).hasMatch(), qPrintable(result.err));
        // Answered before anything else started: not even the log folder was made.
        QVERIFY(!QDir(m_state.filePath(QStringLiteral("korvane"))).exists());
    }

    // Toolkit options such as -platform are accepted (see the toolkit option row) but must not be
    // advertised. The help names the three program options and nothing about platform or session.
    void helpHidesToolkitOptions() {
        const Run result = run({QStringLiteral("--help")});
        for (const char* option : {"--help", "--version", "--verbose"})
            QVERIFY2(result.out.contains(QLatin1String(option)), option);
        QVERIFY(!result.out.contains(QLatin1String("platform")));
        QVERIFY(!result.out.contains(QLatin1String("session")));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
