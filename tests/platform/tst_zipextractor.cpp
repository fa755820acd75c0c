// Archive extraction against real ZIP files, made here with libzip: well-formed packages, the
// sample application packages, and hostile archives that try to write outside the folder.
#include "platform/ZipExtractor.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZipExtractorCases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
using Entry = ZipEntry;

// Name of a file below depth nested folders.
QByteArray deepName(int depth, const QByteArray& leaf) {
    return QByteArray("d/").repeated(depth) + leaf;
}
} // namespace

// The cases every system shares come from ZipExtractorCases; these are this system's own (file
// modes, links in the archive and in the folder, name and depth limits, parallel writing).
class TestZipExtractor : public ZipExtractorCases {
    Q_OBJECT
private Q_SLOTS:
    void extractsPackage();
    void linksInTheFolderAreNotFollowed();
    void longEntryNames_data();
    void longEntryNames();
    void deepFolders();
    void inFolderLinks();
    void escapingLinksSkipped();
    void manyFilesAtOnce();

private:
    void addSystemFailures() override;
};

void TestZipExtractor::extractsPackage() {
    // An older copy is replaced; folders come from folder entries and from file paths alike.
    QVERIFY(writeFile(m_target + QStringLiteral("/tool.exe"), "old copy, longer than the new one"));
    const QList<Entry> entries{
        {"tool.exe", "#!/bin/sh\nexit 0\n", S_IFREG | 0755},
        {"tool-res/", QByteArray(), S_IFDIR | 0755},
        {"tool-res/deep/notes.txt", QByteArray(100000, 'n'), S_IFREG | 0644},
        {"./plain.txt", "no unix attributes"},
        {"suid.exe", "x", S_IFREG | 06755},
    };
    QVERIFY(makeZip(m_zip, entries));
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.written,
             QStringList({QStringLiteral("tool.exe"), QStringLiteral("tool-res/deep/notes.txt"),
                          QStringLiteral("plain.txt"), QStringLiteral("suid.exe")}));
    QCOMPARE(readAll(m_target + QStringLiteral("/tool.exe")), QByteArray("#!/bin/sh\nexit 0\n"));
    QCOMPARE(readAll(m_target + QStringLiteral("/tool-res/deep/notes.txt")), QByteArray(100000, 'n'));
    QCOMPARE(readAll(m_target + QStringLiteral("/plain.txt")), QByteArray("no unix attributes"));

    const mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(m_target + QStringLiteral("/tool.exe")).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0755 & ~mask);
    QCOMPARE(::stat(QFile::encodeName(m_target + QStringLiteral("/suid.exe")).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07000, mode_t(0));
    QCOMPARE(st.st_mode & 0777, 0755 & ~mask);
    // No temporary files stay behind.
    QCOMPARE(tree(m_target),
             QStringList({QStringLiteral("plain.txt"), QStringLiteral("suid.exe"), QStringLiteral("tool-res"),
                          QStringLiteral("tool-res/deep"), QStringLiteral("tool-res/deep/notes.txt"),
                          QStringLiteral("tool.exe")}));
}

void TestZipExtractor::linksInTheFolderAreNotFollowed() {
    // Links already in the folder (planted, or left by anything else) are not written through.
    QVERIFY(writeFile(m_outside + QStringLiteral("/victim"), "untouched"));
    QVERIFY(QFile::link(m_outside + QStringLiteral("/victim"), m_target + QStringLiteral("/tool.exe")));
    QVERIFY(QFile::link(m_outside, m_target + QStringLiteral("/tool-res")));

    QVERIFY(makeZip(m_zip, {{"tool.exe", "new", S_IFREG | 0755}}));
    QVERIFY(ZipExtractor::extractAll(m_zip, m_target).ok);
    QCOMPARE(readAll(m_outside + QStringLiteral("/victim")), QByteArray("untouched"));
    QVERIFY(!QFileInfo(m_target + QStringLiteral("/tool.exe")).isSymLink());
    QCOMPARE(readAll(m_target + QStringLiteral("/tool.exe")), QByteArray("new"));

    QVERIFY(makeZip(m_zip, {{"tool-res/evil", "evil", S_IFREG | 0644}}));
    QVERIFY(!ZipExtractor::extractAll(m_zip, m_target).ok);
    QCOMPARE(tree(m_outside), QStringList{QStringLiteral("victim")});
}

void TestZipExtractor::addSystemFailures() {
    QTest::newRow("name longer than the system takes")
        << QList<Entry>{{QByteArray(256, 'n'), "long", S_IFREG | 0644}} << "cannot replace";
}

void TestZipExtractor::longEntryNames_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("ok");
    QTest::newRow("250 bytes") << 250 << true;
    QTest::newRow("255 bytes, the longest a name may be") << 255 << true;
    QTest::newRow("256 bytes") << 256 << false;
}

void TestZipExtractor::longEntryNames() {
    QFETCH(int, length);
    QFETCH(bool, ok);
    const QByteArray name(length, 'x');
    QVERIFY(writeFile(m_target + QStringLiteral("/other.txt"), "other"));
    const QMap<QString, QByteArray> before = snapshot(m_target);
    // Twice in a folder and once at the root, replacing the first copy on the second run.
    const QList<Entry> entries{{name, "root copy", S_IFREG | 0644},
                               {"sub/" + name, "sub copy", S_IFREG | 0644}};
    QVERIFY(makeZip(m_zip, entries));
    for (int run = 0; run < 2; ++run) {
        const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
        QCOMPARE(result.ok, ok);
        if (!ok) {
            QCOMPARE(snapshot(m_target), before);
            continue;
        }
        QCOMPARE(readAll(m_target + QLatin1Char('/') + QString::fromLatin1(name)), QByteArray("root copy"));
        QCOMPARE(readAll(m_target + QStringLiteral("/sub/") + QString::fromLatin1(name)),
                 QByteArray("sub copy"));
        QCOMPARE(tree(m_target).size(), 4);
    }
}

void TestZipExtractor::deepFolders() {
    // Deeper than the folders kept open: entries go down, back up to the root, and up part way.
    const int depth = 300;
    QList<Entry> entries;
    for (int i = 0; i < 5; ++i)
        entries << Entry{deepName(depth, "f" + QByteArray::number(i)), "deep " + QByteArray::number(i),
                         S_IFREG | 0644};
    entries << Entry{"top.txt", "top", S_IFREG | 0644};
    entries << Entry{deepName(depth - 100, "middle.txt"), "middle", S_IFREG | 0644};
    entries << Entry{deepName(depth, "last.txt"), "last", S_IFREG | 0644};
    entries << Entry{deepName(depth - 1, "near.txt"), "near", S_IFREG | 0644};
    QVERIFY(makeZip(m_zip, entries));
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY2(result.ok, qPrintable(result.error));
    for (const Entry& entry : entries)
        QCOMPARE(readAll(m_target + QLatin1Char('/') + QString::fromLatin1(entry.name)), entry.data);
    QCOMPARE(tree(m_target).size(), depth + entries.size());

    // The same tree failing at its last entry leaves nothing of its hundreds of folders.
    QDir(m_target + QStringLiteral("/d")).removeRecursively();
    QFile::remove(m_target + QStringLiteral("/top.txt"));
    entries << Entry{deepName(depth + 1, "bad.bin"), "KORVANE-DAMAGE-MARK", S_IFREG | 0644, true};
    QVERIFY(makeZip(m_zip, entries));
    QByteArray bytes = readAll(m_zip);
    bytes[bytes.indexOf("KORVANE-DAMAGE-MARK") + 3] = 'X';
    QVERIFY(writeFile(m_zip, bytes));
    QVERIFY(!ZipExtractor::extractAll(m_zip, m_target).ok);
    QCOMPARE(tree(m_target), QStringList());
}

void TestZipExtractor::inFolderLinks() {
    // The usual shape of a Linux library folder, and a program that reaches a library across folders.
    QVERIFY(QDir().mkpath(m_target + QStringLiteral("/lib")));
    QVERIFY(writeFile(m_target + QStringLiteral("/lib/libold.so"), "old"));
    QVERIFY(QFile::link(QStringLiteral("libold.so"), m_target + QStringLiteral("/lib/libfoo.so")));
    const QList<Entry> entries{
        {"lib/libfoo.so", "libfoo.so.1", S_IFLNK | 0777},
        {"lib/libfoo.so.1", "libfoo.so.1.2", S_IFLNK | 0777},
        {"lib/libfoo.so.1.2", "library code", S_IFREG | 0755},
        {"bin/tool", "../lib/libfoo.so.1", S_IFLNK | 0777},
        {"share", "lib", S_IFLNK | 0777},
    };
    QVERIFY(makeZip(m_zip, entries));
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY2(result.skipped.isEmpty(), qPrintable(result.skipped.join(QLatin1Char('\n'))));
    QCOMPARE(result.links, (QStringList{QStringLiteral("lib/libfoo.so"), QStringLiteral("lib/libfoo.so.1"),
                                        QStringLiteral("bin/tool"), QStringLiteral("share")}));
    for (const char* path : {"lib/libfoo.so", "lib/libfoo.so.1", "bin/tool", "share/libfoo.so"}) {
        QVERIFY(QFileInfo(m_target + QLatin1Char('/') + QLatin1String(path)).isSymLink() ||
                QLatin1String(path) == QLatin1String("share/libfoo.so"));
        QCOMPARE(readAll(m_target + QLatin1Char('/') + QLatin1String(path)), QByteArray("library code"));
    }
    QCOMPARE(QFileInfo(m_target + QStringLiteral("/lib/libfoo.so")).symLinkTarget(),
             QFileInfo(m_target + QStringLiteral("/lib/libfoo.so.1")).absoluteFilePath());
}

void TestZipExtractor::escapingLinksSkipped() {
    QVERIFY(writeFile(m_outside + QStringLiteral("/victim"), "untouched"));
    QVERIFY(writeFile(m_target + QStringLiteral("/mine.txt"), "the user's file"));
    const QByteArray outsideVictim = QFile::encodeName(m_outside + QStringLiteral("/victim"));
    const QList<Entry> entries{
        {"tool.exe", "tool", S_IFREG | 0755},
        {"up", "../outside", S_IFLNK | 0777},
        {"absolute", outsideVictim, S_IFLNK | 0777},
        // Harmless by itself (it leads to the folder), but a door for the next one.
        {"lib/root", "..", S_IFLNK | 0777},
        {"lib/through", "root/../outside/victim", S_IFLNK | 0777},
        {"dangling", "nothing/here", S_IFLNK | 0777},
        {"mine.txt", "tool.exe", S_IFLNK | 0777},
        // A file below the refused link goes into a real folder of that name.
        {"up/evil", "evil", S_IFREG | 0644},
    };
    QVERIFY(makeZip(m_zip, entries));
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.links, QStringList{QStringLiteral("lib/root")});
    QCOMPARE(result.skipped.size(), 5);
    for (const char* skipped : {"up:", "absolute:", "lib/through:", "dangling:", "mine.txt:"})
        QVERIFY2(result.skipped.join(QLatin1Char('\n')).contains(QLatin1String(skipped)), skipped);

    QCOMPARE(tree(m_outside), QStringList{QStringLiteral("victim")});
    QCOMPARE(readAll(m_outside + QStringLiteral("/victim")), QByteArray("untouched"));
    QCOMPARE(readAll(m_target + QStringLiteral("/mine.txt")), QByteArray("the user's file"));
    QVERIFY(!QFileInfo(m_target + QStringLiteral("/up")).isSymLink());
    QCOMPARE(readAll(m_target + QStringLiteral("/up/evil")), QByteArray("evil"));
    for (const char* gone : {"absolute", "lib/through", "dangling"})
        QVERIFY(!QFileInfo(m_target + QLatin1Char('/') + QLatin1String(gone)).exists() &&
                !QFileInfo(m_target + QLatin1Char('/') + QLatin1String(gone)).isSymLink());
}

// Files are written several at a time: a package of many files of every size comes out whole and in
// archive order, and a damaged entry in its middle, found while later files are being written,
// still leaves the folder as it was.
void TestZipExtractor::manyFilesAtOnce() {
    QRandomGenerator rng(515);
    QList<Entry> entries;
    for (int i = 0; i < 300; ++i) {
        const int size = i % 50 == 7 ? 300000 + rng.bounded(300000) : rng.bounded(9000);
        QByteArray data(size, Qt::Uninitialized);
        for (char& c : data)
            c = i % 3 ? char('a' + rng.bounded(4)) : char(rng.generate());
        entries.append({QStringLiteral("many/g%1/f%2.bin").arg(i % 9).arg(i).toUtf8(), data, S_IFREG | 0644,
                        i % 3 == 0});
    }
    entries[150].data.prepend("KORVANE-DAMAGE-MARK ");
    entries[150].stored = true;
    QVERIFY(QDir().mkpath(m_target + QStringLiteral("/many/g2")));
    QVERIFY(writeFile(m_target + QStringLiteral("/many/g2/f2.bin"), "old copy"));
    QVERIFY(writeFile(m_target + QStringLiteral("/many/g2/f299.bin"), "old last"));

    QVERIFY(makeZip(m_zip, entries));
    QByteArray bytes = readAll(m_zip);
    const int mark = bytes.indexOf("KORVANE-DAMAGE-MARK");
    QVERIFY(mark > 0);
    bytes[mark + 3] = 'X';
    QVERIFY(writeFile(m_zip, bytes));
    const QMap<QString, QByteArray> before = snapshot(m_target);
    const ZipExtractor::Result failed = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY(!failed.ok);
    QVERIFY2(failed.error.contains(QStringLiteral("f150.bin")), qPrintable(failed.error));
    QCOMPARE(snapshot(m_target), before);

    bytes[mark + 3] = 'V';
    QVERIFY(writeFile(m_zip, bytes));
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.written.size(), entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        QCOMPARE(result.written.at(i), QString::fromUtf8(entries.at(i).name));
        QVERIFY2(readAll(m_target + QLatin1Char('/') + result.written.at(i)) == entries.at(i).data,
                 entries.at(i).name.constData());
    }
    QCOMPARE(snapshot(m_target).size(), entries.size() + 9 + 1);
}

QTEST_GUILESS_MAIN(TestZipExtractor)
#include "tst_zipextractor.moc"
