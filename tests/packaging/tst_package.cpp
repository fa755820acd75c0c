// The Debian package as a user gets it: unpacked into a scratch root, its files, its control data,
// the installed program run from there (command line, window class and icon on a private X
// server), and the distribution's own checkers: lintian, desktop-file-validate, appstreamcli.
#include "tests/support/XvfbServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {
// Application id from the build. It names the desktop entry, metainfo and icon files checked
// below.
const QString appId = QStringLiteral(KORVANE_APP_ID);

struct Run {
    // -1 for a timeout or crash; never a real exit code.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = {},
        int timeoutMs = 120000) {
    QProcess p;
    // An empty environment leaves the inherited one in place.
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    // With the root as working directory, no relative path can resolve into the build tree.
    p.setWorkingDirectory(QDir::rootPath());
    p.start(program, arguments);
    Run result;
    // Two minutes by default. On timeout the reason goes into err, so checks that print err show
    // why.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        result.err = "did not finish: " + p.errorString().toUtf8();
        return result;
    }
    // A crash gives -1, so it never matches the 0 or 2 the checks expect.
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    result.out = p.readAllStandardOutput();
    result.err = p.readAllStandardError();
    return result;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An environment with no display and nothing of the build around.
QProcessEnvironment bareEnvironment(const QString& home) {
    // Starts empty, not from the system environment. Only these four variables exist, so no
    // DISPLAY, library path or build variable reaches the program.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), home);
    // Files the program puts in the temporary folder stay inside the scratch home.
    env.insert(QStringLiteral("TMPDIR"), home);
    // A fixed locale keeps the caller's language settings out of the texts compared below.
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return env;
}
} // namespace

class TestPackage : public QObject {
    Q_OBJECT

    QString m_deb;
    // Path of the separate debug-symbol package, listed by programStandsAlone.
    QString m_dbgsym;
    // Scratch root the package is unpacked into. installed() prefixes it to the package's absolute
    // paths.
    QTemporaryDir m_root;
    // Control fields by name. Continuation lines are appended after a newline, keeping their
    // leading space.
    QMap<QString, QString> m_control;
    // Keys are the paths without the leading dot and trailing slash; values are the mode and owner
    // columns, e.g. "-rwxr-xr-x root/root".
    QMap<QString, QString> m_listing; // path -> "mode owner"

    QString installed(const QString& path) const { return m_root.path() + path; }

private Q_SLOTS:
    void initTestCase() {
        const QDir dir(QStringLiteral(KORVANE_DEB_DIR));
        const QStringList debs = dir.entryList({QStringLiteral("korvane_*.deb")}, QDir::Files);
        // Exactly one package must be in the folder, so that which one is tested is never
        // ambiguous.
        QCOMPARE(debs.size(), 1);
        m_deb = dir.filePath(debs.first());
        const QStringList ddebs = dir.entryList({QStringLiteral("korvane-dbgsym_*.ddeb")}, QDir::Files);
        QCOMPARE(ddebs.size(), 1);
        m_dbgsym = dir.filePath(ddebs.first());
        // Logs the package size, so it shows in the test output.
        qInfo("%s: %lld bytes", qPrintable(m_deb), QFileInfo(m_deb).size());

        // -x unpacks only the file tree; no maintainer script runs.
        Run extract = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root.path()});
        QVERIFY2(extract.exitCode == 0, extract.err.constData());
        Run control = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb});
        QCOMPARE(control.exitCode, 0);
        // Holds the last field name, so indented continuation lines, as in a multi-line
        // Description, join the field above them.
        QString field;
        for (const QString& line : QString::fromUtf8(control.out).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char(' ')))
                m_control[field] += QLatin1Char('\n') + line;
            else if (line.contains(QLatin1Char(':'))) {
                // Splits at the first colon only. The name is what comes before it, and
                // section(':', 1) keeps any later colons in the value.
                field = line.section(QLatin1Char(':'), 0, 0);
                m_control[field] = line.section(QLatin1Char(':'), 1).trimmed();
            }
        }
        // -c lists the archive in tar style: mode, owner/group, size, date, time and path.
        Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb});
        QCOMPARE(contents.exitCode, 0);
        for (const QString& line :
             QString::fromUtf8(contents.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // The path is taken as the last column, and lines with fewer than six columns fail the
            // setup.
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            QVERIFY(parts.size() >= 6);
            QString path = parts.last();
            path.remove(0, 1); // "./usr/bin/korvane"
            // "./usr/bin/korvane" has become "/usr/bin/korvane". The top folder "./" becomes "/"
            // and keeps its slash because of the size check.
            if (path.endsWith(QLatin1Char('/')) && path.size() > 1)
                path.chop(1);
            m_listing.insert(path, parts[0] + QLatin1Char(' ') + parts[1]);
        }
        // Prints every installed path, so a failing listing check can be read against it.
        qInfo().noquote() << "installed files:\n" + QStringList(m_listing.keys()).join(QLatin1Char('\n'));
    }

    void holdsWhatAUserNeeds() {
        QStringList expected{
            "/usr/bin/korvane",
            "/usr/bin/korvane-cli",
            "/usr/share/bash-completion/completions/korvane-cli",
            "/usr/share/man/man1/korvane-cli.1.gz",
            "/usr/lib/udev/rules.d/69-korvane.rules",
            "/usr/share/applications/" + appId + ".desktop",
            "/usr/share/metainfo/" + appId + ".metainfo.xml",
            "/usr/share/icons/hicolor/scalable/apps/" + appId + ".svg",
            "/usr/share/man/man1/korvane.1.gz",
            "/usr/share/doc/korvane/copyright",
            "/usr/share/doc/korvane/changelog.gz",
        };
        // Eight PNG sizes from 16 to 256, the same list iconsHaveTheirSizes loads.
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            expected << QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(appId);
        for (const QString& path : expected) {
            QVERIFY2(m_listing.contains(path), qPrintable(path));
            // Programs in /usr/bin must be 0755 and everything else 0644, all owned by root/root.
            const QString mode = path.startsWith("/usr/bin/") ? "-rwxr-xr-x" : "-rw-r--r--";
            QCOMPARE(m_listing.value(path), mode + " root/root");
        }
        // Nothing else but the folders that hold them: no configuration, nothing in /etc, /opt or /var.
        for (auto it = m_listing.cbegin(); it != m_listing.cend(); ++it) {
            // Folders may be anywhere under /usr. Every other entry, files and links alike, must
            // be in the expected list.
            if (it.value().startsWith(QLatin1Char('d')))
                QVERIFY2(it.key() == "/" || it.key() == "/usr" || it.key().startsWith("/usr/"),
                         qPrintable(it.key()));
            else
                QVERIFY2(expected.contains(it.key()), qPrintable(it.key()));
        }
    }

    void iconsHaveTheirSizes() {
        // Each PNG is loaded from the unpacked tree. A missing or unreadable file gives a null
        // image, whose size fails the comparison.
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const QImage icon(
                installed(QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(appId)));
            QCOMPARE(icon.size(), QSize(size, size));
            QVERIFY(icon.hasAlphaChannel());
        }
        const QByteArray svg = readAll(installed("/usr/share/icons/hicolor/scalable/apps/" + appId + ".svg"));
        // Checks only the svg tag and an exact viewBox of 256 by 256.
        QVERIFY(svg.contains("<svg") && svg.contains("viewBox=\"0 0 256 256\""));
    }

    void controlData() {
        QCOMPARE(m_control.value("Package"), QStringLiteral("korvane"));
        QCOMPARE(m_control.value("Architecture"), QStringLiteral("amd64"));
        // The package's version is the program's own.
        const Run version =
            run(installed("/usr/bin/korvane"), {QStringLiteral("--version")}, bareEnvironment(m_root.path()));
        // The Version field must match the installed binary's --version line. For example, Version
        // 1.0.0 requires the line to end in "V1.0.0" followed by a newline.
        QCOMPARE(version.out, "KORVANE V" + m_control.value("Version").toUtf8() + '\n');

        // Depends is split on ", " and each entry is cut at its first space, so a versioned entry
        // such as "libc6 (>= N)" yields "libc6".
        const QStringList depends = m_control.value("Depends").split(QStringLiteral(", "));
        QStringList names;
        for (const QString& dependency : depends)
            names << dependency.section(QLatin1Char(' '), 0, 0);
        for (const char* needed : {"libqt5widgets5", "libqt5network5", "libqt5gui5", "libqt5core5a",
                                   "libzip4", "libudev1", "libssl3", "fonts-wqy-microhei", "libc6"})
            QVERIFY2(names.contains(QLatin1String(needed)), qPrintable(m_control.value("Depends")));
        // Computed from the program's links, so with the versions it was built against.
        QVERIFY2(depends.indexOf(QRegularExpression(QStringLiteral("^libqt5widgets5 \\(>= 5\\.15.*"))) >= 0,
                 qPrintable(m_control.value("Depends")));
        // udev is only recommended, and it must be the whole Recommends field.
        QCOMPARE(m_control.value("Recommends"), QStringLiteral("udev"));
    }

    void maintainerScripts() {
        QTemporaryDir control;
        // -e extracts the control area, which holds the maintainer scripts and md5sums.
        QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_deb, control.path()}).exitCode, 0);
        for (const char* script : {"postinst", "postrm"}) {
            const QString path = control.filePath(QLatin1String(script));
            QVERIFY2(QFileInfo(path).isExecutable(), script);
            // sh -n parses the script without running it, so a syntax error fails here and nothing
            // is executed.
            QCOMPARE(run(QStringLiteral("sh"), {QStringLiteral("-n"), path}).exitCode, 0);
        }
        const QByteArray postinst = readAll(control.filePath(QStringLiteral("postinst")));
        QVERIFY(postinst.contains("udevadm control --reload-rules"));
        // Reloading rules does not apply them to devices already plugged in. The trigger with
        // action change applies them again to hidraw devices.
        QVERIFY(postinst.contains("udevadm trigger --subsystem-match=hidraw --action=change"));
        QVERIFY(readAll(control.filePath(QStringLiteral("md5sums"))).contains("usr/bin/korvane"));
    }

    // The installed program needs nothing of the build: no run path into it, no paths of it (resources,
    // catalogues and the updater are inside), symbols and debug information split off.
    void programStandsAlone() {
        // Checks the installed copy, not the build output.
        const QString program = installed("/usr/bin/korvane");
        // -d lists the dynamic tags (RPATH, RUNPATH) and -S the section names (.debug_info,
        // .symtab), so one run covers all four absences.
        const Run dynamic =
            run(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral("-S"), program});
        QCOMPARE(dynamic.exitCode, 0);
        for (const char* absent : {"RPATH", "RUNPATH", ".debug_info", ".symtab"})
            QVERIFY2(!dynamic.out.contains(absent), absent);
        // The binary is read once for the searches below. The ELF search starts at offset 4, which
        // skips the file's own header at offset 0, so any hit is a second program embedded inside
        // it.
        const QByteArray bytes = readAll(program);
        // The source and build folders must not appear as path prefixes anywhere in the binary.
        QVERIFY(!bytes.contains(QByteArray(KORVANE_SOURCE_DIR "/")));
        QVERIFY(!bytes.contains(QByteArray(KORVANE_DEB_DIR "/")));
        // The updater (an ELF program of its own) and both catalogues are embedded.
        QVERIFY(bytes.indexOf("\x7f"
                              "ELF",
                              4) > 0);
        const QByteArray qmMagic("\x3c\xb8\x64\x18\xca\xef\x9c\x95\xcd\x21\x1c\xbf\x60\xa1\xbd\xdd", 16);
        // Exactly two occurrences are required, one per catalogue. A missing or duplicated
        // catalogue changes the count.
        QCOMPARE(bytes.count(qmMagic), 2);

        // Debug information must be in the separate package, filed by build id: a folder of two
        // hex digits, then the rest of the id.
        const Run debug = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_dbgsym});
        QVERIFY(QString::fromUtf8(debug.out).contains(
            QRegularExpression(QStringLiteral("/usr/lib/debug/\\.build-id/[0-9a-f]{2}/[0-9a-f]+\\.debug"))));
    }

    // Runs the unpacked binaries with the bare environment, so nothing of the build can help them
    // start.
    void commandLineAsInstalled() {
        const QProcessEnvironment env = bareEnvironment(m_root.path());
        const Run help = run(installed("/usr/bin/korvane"), {QStringLiteral("--help")}, env);
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains("--verbose"));
        const Run wrong = run(installed("/usr/bin/korvane"), {QStringLiteral("--no-such-option")}, env);
        // Misuse exits with 2 as installed too, with the message on standard error.
        QCOMPARE(wrong.exitCode, 2);
        QVERIFY(wrong.err.contains("Unknown option 'no-such-option'"));
        // The command line runs as installed, with its catalogues built in.
        const Run cli = run(installed("/usr/bin/korvane-cli"), {QStringLiteral("--help")}, env);
        // The help must name the update and report commands.
        QCOMPARE(cli.exitCode, 0);
        QVERIFY2(cli.out.contains("update") && cli.out.contains("report"), cli.out.constData());
    }

    // The installed program in a real window: its class is the one the desktop entry names, and it
    // carries the icon.
    void windowAsInstalled() {
        // A private X server, so the window test needs no real display and leaves the user's
        // alone.
        XvfbServer x;
        QVERIFY(x.start());
        QTemporaryDir home;
        // A fresh home for each run, so no state from earlier runs is read.
        QProcessEnvironment env = bareEnvironment(home.path());
        env.insert(QStringLiteral("DISPLAY"), x.display());
        env.insert(QStringLiteral("KORVANE_SERVER_URL"), QStringLiteral("https://127.0.0.1:9/"));
        QProcess korvane;
        korvane.setProcessEnvironment(env);
        korvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Started with no arguments, so it opens its main window.
        korvane.start(installed("/usr/bin/korvane"), QStringList());
        QVERIFY(korvane.waitForStarted(10000));

        QString window;
        QDeadlineTimer deadline(60000);
        // Polls every 200 ms for a visible window whose class name is exactly the program name. If
        // several ids are printed, only the first is kept.
        while (window.isEmpty() && !deadline.hasExpired()) {
            window = x.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--classname"), QStringLiteral("^korvane$")})
                         .section(QLatin1Char('\n'), 0, 0);
            if (window.isEmpty())
                QThread::msleep(200);
        }
        QVERIFY2(!window.isEmpty(), "no window of class korvane");
        // xprop gets the test's own environment plus the private display.
        QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
        xenv.insert(QStringLiteral("DISPLAY"), x.display());
        // The icon follows the window's first frame.
        Run props;
        // Shares the 60 s deadline with the window search. When it expires, the last xprop output
        // is kept and the checks below report it.
        for (;;) {
            props = run(
                QStringLiteral("xprop"),
                {QStringLiteral("-id"), window, QStringLiteral("WM_CLASS"), QStringLiteral("_NET_WM_ICON")},
                xenv);
            if (props.out.contains("_NET_WM_ICON(CARDINAL) = ") || deadline.hasExpired())
                break;
            QThread::msleep(100);
        }
        // The program is stopped before the checks run.
        korvane.kill();
        korvane.waitForFinished(10000);
        QCOMPARE(props.exitCode, 0);
        const QString text = QString::fromUtf8(props.out);
        const QRegularExpressionMatch wmClass =
            QRegularExpression(QStringLiteral("WM_CLASS\\(STRING\\) = \"([^\"]*)\", \"([^\"]*)\""))
                .match(text);
        // WM_CLASS holds the instance name and then the class. The second capture, the class, is
        // compared with the desktop entry below.
        QVERIFY2(wmClass.hasMatch(), qPrintable(text.left(300)));
        const QByteArray desktop = readAll(installed("/usr/share/applications/" + appId + ".desktop"));
        // The newlines around the value require a whole line, so StartupWMClass must equal the
        // class exactly and not merely begin with it.
        QVERIFY(desktop.contains("\nStartupWMClass=" + wmClass.captured(2).toUtf8() + '\n'));
        QVERIFY2(text.contains(QLatin1String("_NET_WM_ICON(CARDINAL) = ")), qPrintable(text.left(300)));
    }

    void desktopEntryValidates() {
        const QString entry = installed("/usr/share/applications/" + appId + ".desktop");
        // Validation must exit 0 and print nothing, so warnings fail the test as well as errors.
        const Run check = run(QStringLiteral("desktop-file-validate"), {entry});
        QCOMPARE(check.exitCode, 0);
        QCOMPARE(QString::fromUtf8(check.out + check.err), QString());
        const QByteArray text = readAll(entry);
        // Name, comment and keywords must each have Chinese and Spanish translations, and Exec
        // must be the bare program name with no arguments.
        for (const char* key :
             {"Name=", "Name[zh_CN]=", "Name[es]=", "Comment=", "Comment[zh_CN]=", "Comment[es]=",
              "Keywords=", "Keywords[zh_CN]=", "Keywords[es]=", "Categories=", "Exec=korvane\n", "Icon="})
            QVERIFY2(text.contains(key), key);
        // Icon must be the application id itself, which matches the names of the installed hicolor
        // icons.
        QVERIFY(text.contains("\nIcon=" + appId.toUtf8() + '\n'));
    }

    void metainfoValidates() {
        const QString metainfo = installed("/usr/share/metainfo/" + appId + ".metainfo.xml");
        const Run check =
            run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                                 QStringLiteral("--no-color"), metainfo});
        qInfo().noquote() << "appstreamcli validate:\n" + QString::fromUtf8(check.out + check.err);
        QCOMPARE(check.exitCode, 0);
        // Issue lines start with E: or W:. Either kind fails the test even when the exit code was
        // 0.
        QVERIFY(!check.out.contains("\nE: ") && !check.out.startsWith("E: "));
        QVERIFY(!check.out.contains("\nW: ") && !check.out.startsWith("W: "));
    }

    // The software centre's hint names the device the udev rule gives access to.
    void modaliasMatchesTheRule() {
        const QString rule = QString::fromUtf8(readAll(installed("/usr/lib/udev/rules.d/69-korvane.rules")));
        // Captures vendor, product and device release, each as four lowercase hex digits, in that
        // order on one line.
        const QRegularExpressionMatch ids =
            QRegularExpression(
                QStringLiteral(
                    "ATTRS\\{idVendor\\}==\"([0-9a-f]{4})\", ATTRS\\{idProduct\\}==\"([0-9a-f]{4})\", "
                    "ATTRS\\{bcdDevice\\}==\"([0-9a-f]{4})\""))
                .match(rule);
        QVERIFY(ids.hasMatch());
        // The uaccess tag is required in the rule.
        QVERIFY(rule.contains(QLatin1String("TAG+=\"uaccess\"")));
        const QByteArray metainfo = readAll(installed("/usr/share/metainfo/" + appId + ".metainfo.xml"));
        // The metainfo must carry the same ids in upper case with a trailing wildcard. For
        // example, vendor 1a2b, product 3c4d and release 0100 must appear as usb:v1A2Bp3C4Dd0100*.
        QVERIFY(metainfo.contains(
            QStringLiteral("<modalias>usb:v%1p%2d%3*</modalias>")
                .arg(ids.captured(1).toUpper(), ids.captured(2).toUpper(), ids.captured(3).toUpper())
                .toUtf8()));
    }

    // Every screenshot the metainfo names is one `./run.sh screenshots` takes.
    void screenshotsAreOnesWeTake() {
        // Reads the screenshot script from the source tree, not from the package.
        const QString script =
            QString::fromUtf8(readAll(QStringLiteral(KORVANE_SOURCE_DIR "/tools/screenshots.sh")));
        // The list is the text between "scenarios=(" and the next ')'. Each scenario name is a
        // lowercase hyphenated word right after a quote and followed by a space.
        const QString block =
            script.section(QStringLiteral("scenarios=("), 1).section(QLatin1Char(')'), 0, 0);
        QStringList scenarios;
        QRegularExpressionMatchIterator it =
            QRegularExpression(QStringLiteral("\"([a-z-]+) ")).globalMatch(block);
        while (it.hasNext())
            scenarios << it.next().captured(1);
        // At least three names must be found, so a parse that finds nothing cannot pass by
        // default.
        QVERIFY(scenarios.size() >= 3);
        const QByteArray metainfo = readAll(installed("/usr/share/metainfo/" + appId + ".metainfo.xml"));
        // Image file names end in -zh, -en or -es before .png. The part before that is the
        // scenario name.
        QRegularExpressionMatchIterator images =
            QRegularExpression(QStringLiteral("<image>[^<]*/screenshots/([a-z-]+)-(zh|en|es)\\.png</image>"))
                .globalMatch(QString::fromUtf8(metainfo));
        int count = 0;
        while (images.hasNext()) {
            const QString name = images.next().captured(1);
            QVERIFY2(scenarios.contains(name), qPrintable(name));
            ++count;
        }
        // Every <image> must match the pattern. One with another name or language makes the counts
        // differ.
        QCOMPARE(count, metainfo.count("<image>"));
        QVERIFY(count > 0);
    }

    void lintianFindsNoErrors() {
        // Ten minutes for lintian. --tag-display-limit 0 shows every occurrence of each tag
        // instead of a capped number, and --display-info adds informational tags to the printed
        // output.
        const Run lintian = run(QStringLiteral("lintian"),
                                {QStringLiteral("--tag-display-limit"), QStringLiteral("0"),
                                 QStringLiteral("--display-info"), m_deb},
                                QProcessEnvironment::systemEnvironment(), 600000);
        const QString output = QString::fromUtf8(lintian.out + lintian.err);
        qInfo().noquote() << "lintian:\n" + output;
        QVERIFY2(lintian.exitCode == 0, qPrintable(output));
        // Besides the exit status, any line starting with E: fails the test. MultilineOption makes
        // ^ match at the start of every line.
        QVERIFY2(!QRegularExpression(QStringLiteral("^E: "), QRegularExpression::MultilineOption)
                      .match(output)
                      .hasMatch(),
                 qPrintable(output));
    }
};

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
