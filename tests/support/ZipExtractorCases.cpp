/*
 * Test cases for ZipExtractor::extractAll that hold on every system. Each case gets a fresh
 * temporary folder holding the archive, an "apps" target and an "outside" sibling. Each case
 * builds its archive with makeZip, sometimes patches bytes in it, extracts it and then inspects
 * both folders through tree, snapshot and readAll. Together the cases check four things: a refused
 * or failing package leaves the target exactly as it was; lying sizes and byte or entry caps stop
 * extraction; required and forbidden names are enforced; anything that is not an archive fails.
 * Derived suites add their own rows through two virtual hooks.
 */
#include "ZipExtractorCases.h"

#include "platform/ZipExtractor.h"
#include "tests/support/RefServer.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

namespace {
// Because its entry is stored uncompressed, this text appears literally in the archive bytes, so
// setDamaged can find it with a plain search.
const QByteArray damageMark = "KORVANE-DAMAGE-MARK";

// Where an absolute entry name would write: outside every folder of the case, so a case checks it
// separately.
QString escapePath() {
    // The process id keeps parallel runs of the suite from sharing one escape path.
    return QDir::tempPath() +
           QStringLiteral("/korvane-zip-escape-%1").arg(QCoreApplication::applicationPid());
}

// Sets the announced (uncompressed) size of an entry in both its local and its central header.
bool announceSize(QByteArray* zip, const QByteArray& name, quint32 size) {
    // Counts the matching headers patched across both signatures. Each match gets four
    // little-endian bytes, so 1000 is written as E8 03 00 00.
    int patched = 0;
    const struct {
        const char* signature;
        int nameAt;
        int sizeAt;
    } headers[] = {{"PK\x03\x04", 30, 22}, {"PK\x01\x02", 46, 24}};
    for (const auto& header : headers) {
        // Searching again from at + 4 skips the signature just found, so every occurrence is
        // visited once.
        for (int at = zip->indexOf(header.signature); at >= 0; at = zip->indexOf(header.signature, at + 4)) {
            // Compares only name.size() bytes, so any entry whose name begins with the given name
            // also matches.
            if (zip->mid(at + header.nameAt, name.size()) != name)
                continue;
            for (int i = 0; i < 4; ++i)
                (*zip)[at + header.sizeAt + i] = char((size >> (8 * i)) & 0xff);
            ++patched;
        }
    }
    // Succeeds only when exactly two headers were patched. With a single entry of that name, these
    // are its local and its central header.
    return patched == 2;
}
} // namespace

// Works on the raw archive bytes. It flips byte 3 of the mark ('V') to 'X' or puts it back,
// leaving every size unchanged. Since the entry is stored, only its CRC disagrees afterwards.
bool ZipExtractorCases::setDamaged(const QString& zip, bool damaged) {
    QByteArray bytes = readAll(zip);
    const int at = bytes.indexOf(damageMark);
    // A result of -1 means the mark was not found; 0 cannot be a stored entry's data, because the
    // archive begins with a header.
    if (at <= 0)
        return false;
    bytes[at + 3] = damaged ? 'X' : damageMark.at(3);
    return writeFile(zip, bytes);
}

// Runs before every case. Replacing the unique_ptr destroys the previous QTemporaryDir, which by
// default removes that folder with everything a case left in it.
void ZipExtractorCases::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_zip = m_dir->filePath(QStringLiteral("package.zip"));
    m_target = m_dir->filePath(QStringLiteral("apps"));
    m_outside = m_dir->filePath(QStringLiteral("outside"));
    // The target and the outside folder both exist and are empty, so any file found later came
    // from the extraction.
    QVERIFY(QDir().mkpath(m_target));
    QVERIFY(QDir().mkpath(m_outside));
}

// One row per sample package that the reference catalogue ships.
void ZipExtractorCases::samplePackages_data() {
    QTest::addColumn<QString>("model");
    for (const char* model : {"AUREL-200", "BORIN-410", "CASSIA-8"})
        QTest::newRow(model) << QString::fromLatin1(model);
}

// Extracts the real catalogue package for one model. Its program must land at the root of the
// target, be executable and be a shell script, and its resource folder must hold a version file
// that starts with the model name.
void ZipExtractorCases::samplePackages() {
    QFETCH(QString, model);
    const QString zip =
        RefServer::sampleCatalogue() + QStringLiteral("/files/apps/") + model + QStringLiteral(".zip");
    const ZipExtractor::Result result = ZipExtractor::extractAll(zip, m_target);
    QVERIFY2(result.ok, qPrintable(result.error));
    const QFileInfo exe(m_target + QLatin1Char('/') + model + QStringLiteral(".exe"));
    QVERIFY(exe.isFile());
    QVERIFY(exe.isExecutable());
    QVERIFY(readAll(exe.filePath()).startsWith("#!/bin/sh"));
    QVERIFY(readAll(m_target + QLatin1Char('/') + model + QStringLiteral("-res/version.txt"))
                .startsWith(model.toUtf8()));
}

// Each row pairs an archive with the prefix that the error must start with. Rows that give no mode
// leave unixMode at 0, so those entries carry no Unix attributes at all.
void ZipExtractorCases::refusedNames_data() {
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<QString>("reason");
    const QString name = QStringLiteral("refused entry name");
    // A good entry first: a refused archive must not be half written.
    const ZipEntry good{"good.txt", "fine", regular};
    // The entry name is an absolute path to the escape file, so a wrong extraction would create it
    // outside both case folders.
    QTest::newRow("absolute name") << QList<ZipEntry>{good, {escapePath().toUtf8(), "evil", regular}} << name;
    QTest::newRow("rooted") << QList<ZipEntry>{good, {"/evil.txt", "evil"}} << name;
    QTest::newRow("parent step") << QList<ZipEntry>{good, {"../outside/evil", "evil", regular}} << name;
    // The name stays inside at first ("a/"), but its two parent steps then climb past the target.
    QTest::newRow("parent step inside") << QList<ZipEntry>{good, {"a/../../outside/evil", "evil"}} << name;
    QTest::newRow("parent folder entry")
        << QList<ZipEntry>{good, {"../outside/", QByteArray(), folder}} << name;
    QTest::newRow("backslash") << QList<ZipEntry>{good, {"..\\outside\\evil", "evil"}} << name;
    QTest::newRow("backslash in a name") << QList<ZipEntry>{good, {"res\\file.txt", "evil"}} << name;
    // "./" names the target itself as a folder entry, and that is refused as well.
    QTest::newRow("only dots") << QList<ZipEntry>{good, {"./", QByteArray(), folder}} << name;
    // A FIFO mode is rejected with its own reason, unlike the name checks above.
    QTest::newRow("fifo entry") << QList<ZipEntry>{good, {"pipe", QByteArray(), fifo}}
                                << QStringLiteral("refused special entry");
    // Derived suites append rows here, reusing the same good first entry.
    addSystemRefusedNames(good);
}

// Refusal must come before anything is written. The target and the outside folder stay empty, and
// the escape path is never created, even though the good entry comes first.
void ZipExtractorCases::refusedNames() {
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QString, reason);
    QVERIFY(makeZip(m_zip, entries));
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.startsWith(reason), qPrintable(result.error));
    QCOMPARE(tree(m_target), QStringList());
    QCOMPARE(tree(m_outside), QStringList());
    QVERIFY(!QFile::exists(escapePath()));
}

// Two good entries come before the damaged one. One of them would create the folder "new", which
// must not exist afterwards.
void ZipExtractorCases::damagedEntry() {
    // A stored entry with one byte changed: only the checksum at its end shows it.
    QVERIFY(makeZip(m_zip, {{"first.txt", "intact", regular},
                            {"new/second.txt", "intact", regular},
                            {"damaged.bin", damageMark + ' ' + QByteArray(5000, 'd'), regular, true}}));
    // The damaged entry is 5000 bytes of data behind the mark, so the mismatch can only show once
    // its whole body has been read.
    QVERIFY(setDamaged(m_zip, true));
    QVERIFY(writeFile(m_target + QStringLiteral("/damaged.bin"), "previous copy"));
    QVERIFY(writeFile(m_target + QStringLiteral("/first.txt"), "previous first"));
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QStringLiteral("damaged.bin")), qPrintable(result.error));
    // After the failure, nothing is listed as written, so a caller has no partial install to
    // record.
    QVERIFY(result.written.isEmpty());
    // The bad bytes never replace the previous copy, and nothing of the package stays.
    QCOMPARE(readAll(m_target + QStringLiteral("/damaged.bin")), QByteArray("previous copy"));
    QCOMPARE(readAll(m_target + QStringLiteral("/first.txt")), QByteArray("previous first"));
    QCOMPARE(tree(m_target), QStringList({QStringLiteral("damaged.bin"), QStringLiteral("first.txt")}));
}

// Each row supplies the entry appended last to a fixed package, and the text its error must
// contain.
void ZipExtractorCases::failureLeavesFolderAsBefore_data() {
    QTest::addColumn<QList<ZipEntry>>("last");
    QTest::addColumn<QString>("reason");
    QTest::newRow("damaged last entry")
        << QList<ZipEntry>{{"bad.bin", damageMark, regular, true}} << "damaged entry bad.bin";
    // Every file is written when this shows, and the ones before it already have their names.
    QTest::newRow("a folder where a file goes")
        << QList<ZipEntry>{{"clash", "file", regular}} << "a folder stands where file clash goes";
    addSystemFailures();
}

// Seeds the target with old files, a shared resource and a "clash" folder. It then appends the
// row's failing entry to a package that replaces, adds and creates folders. The failure must leave
// the snapshot unchanged, and the same package without that entry must install cleanly afterwards.
void ZipExtractorCases::failureLeavesFolderAsBefore() {
    QFETCH(QList<ZipEntry>, last);
    QFETCH(QString, reason);
    QVERIFY(writeFile(m_target + QStringLiteral("/tool.exe"), "old tool"));
    QVERIFY(QDir().mkpath(m_target + QStringLiteral("/res")));
    // The "clash" folder is what makes the file entry "clash" of the second row fail.
    QVERIFY(QDir().mkpath(m_target + QStringLiteral("/clash")));
    QVERIFY(writeFile(m_target + QStringLiteral("/res/old.txt"), "old resource"));
    QVERIFY(writeFile(m_target + QStringLiteral("/res/shared.txt"), "old shared"));
    QList<ZipEntry> entries{
        {"tool.exe", "new tool", executable},     {"res/shared.txt", "new shared", regular},
        {"res/new.txt", "new resource", regular}, {"fresh/deeper/file.txt", "fresh", regular},
        {"empty/", QByteArray(), folder},
    };
    entries << last;
    QVERIFY(makeZip(m_zip, entries));
    // Only the damaged row's entry carries the mark; the other rows keep their archive intact.
    if (last.first().data.startsWith(damageMark))
        QVERIFY(setDamaged(m_zip, true));

    const QMap<QString, QByteArray> before = snapshot(m_target);
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(reason), qPrintable(result.error));
    // The snapshot also covers file contents, so a replaced tool.exe or res/shared.txt that was
    // not restored would fail here, not only added or removed paths.
    QCOMPARE(snapshot(m_target), before);

    // Without the failing entry the same package installs over the same folder.
    entries.removeLast();
    QVERIFY(makeZip(m_zip, entries));
    const ZipExtractor::Result good = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY2(good.ok, qPrintable(good.error));
    QCOMPARE(readAll(m_target + QStringLiteral("/tool.exe")), QByteArray("new tool"));
    QCOMPARE(readAll(m_target + QStringLiteral("/res/shared.txt")), QByteArray("new shared"));
    // res/old.txt is not in the package and survives, so extraction adds and replaces files but
    // never deletes them.
    QCOMPARE(readAll(m_target + QStringLiteral("/res/old.txt")), QByteArray("old resource"));
    QCOMPARE(snapshot(m_target).size(), before.size() + 5);
}

// Each row gives the entry's real data, whether it is stored, the uncompressed size to write into
// its headers, and the text the error must contain. An empty reason makes contains() always true,
// so only the entry name is checked.
void ZipExtractorCases::sizeLyingEntries_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<quint32>("announced");
    QTest::addColumn<QString>("reason");
    // 64 MiB of zeros packs into a few tens of KiB: a header that claims 1000 bytes must not let
    // the rest reach the disk.
    QTest::newRow("holds more, deflated") << QByteArray(64 * 1024 * 1024, '\0') << false << quint32(1000)
                                          << "holds more than its announced 1000 bytes";
    // Here 1000 real bytes are announced as 100000, so the data ends early.
    QTest::newRow("holds less, stored") << QByteArray(1000, 's') << true << quint32(100000) << "";
}

// Builds a two-entry archive, then rewrites the announced size of "liar.bin" in both its headers.
// Extraction must fail and name the entry, and the target must still hold only kept.txt,
// unchanged.
void ZipExtractorCases::sizeLyingEntries() {
    QFETCH(QByteArray, data);
    QFETCH(bool, stored);
    QFETCH(quint32, announced);
    QFETCH(QString, reason);
    QVERIFY(writeFile(m_target + QStringLiteral("/kept.txt"), "kept"));
    QVERIFY(makeZip(m_zip, {{"first.txt", "first", regular}, {"liar.bin", data, regular, stored}}));
    QByteArray bytes = readAll(m_zip);
    // This confirms the 64 MiB row really was compressed below 1 MiB, so the oversized data comes
    // from the entry itself, not from the archive's length.
    QVERIFY(bytes.size() < 1024 * 1024);
    QVERIFY(announceSize(&bytes, "liar.bin", announced));
    QVERIFY(writeFile(m_zip, bytes));

    const QMap<QString, QByteArray> before = snapshot(m_target);
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QStringLiteral("liar.bin")) && result.error.contains(reason),
             qPrintable(result.error));
    QCOMPARE(snapshot(m_target), before);
}

// Two entries of 3000 bytes each make 6000 bytes in total. A cap of 5000 refuses the package
// before anything is written, and a cap of 6000 accepts it, so the cap is inclusive.
void ZipExtractorCases::byteCap() {
    QVERIFY(makeZip(m_zip,
                    {{"a.bin", QByteArray(3000, 'a'), regular}, {"b.bin", QByteArray(3000, 'b'), regular}}));
    ZipExtractor::Limits limits;
    limits.maxTotalBytes = 5000;
    QVERIFY(!ZipExtractor::extractAll(m_zip, m_target, limits).ok);
    QCOMPARE(tree(m_target), QStringList());
    limits.maxTotalBytes = 6000;
    QVERIFY(ZipExtractor::extractAll(m_zip, m_target, limits).ok);
    // The byte cap stays at 6000, and allowing one entry out of two still refuses the package.
    limits.maxEntries = 1;
    QVERIFY(!ZipExtractor::extractAll(m_zip, m_target, limits).ok);
}

// Passing "TOOL.exe" as the required file means the archive must contain a regular file of that
// name at its root.
void ZipExtractorCases::requiredFile() {
    // Without the program (a folder of its name does not count) the package is refused before
    // anything is written.
    QVERIFY(makeZip(m_zip, {{"other.exe", "x", regular}, {"TOOL.exe/", QByteArray(), folder}}));
    const ZipExtractor::Result result =
        ZipExtractor::extractAll(m_zip, m_target, ZipExtractor::Limits(), QStringLiteral("TOOL.exe"));
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QStringLiteral("TOOL.exe")), qPrintable(result.error));
    QCOMPARE(tree(m_target), QStringList());
    // The leading "./" still counts as the root, so this package is accepted.
    QVERIFY(makeZip(m_zip, {{"./TOOL.exe", "x", regular}}));
    QVERIFY(ZipExtractor::extractAll(m_zip, m_target, ZipExtractor::Limits(), QStringLiteral("TOOL.exe")).ok);
}

// One own entry, plus one entry per row that may touch the other party's file. The name match
// ignores letter case and a leading "./", and also covers the name used as a folder. A longer name
// that merely begins with it is allowed.
void ZipExtractorCases::forbiddenFiles_data() {
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<bool>("refused");
    const ZipEntry own{"TOOL.exe", "x", executable};
    QTest::newRow("the other's file") << QList<ZipEntry>{own, {"OTHER.exe", "y", executable}} << true;
    QTest::newRow("in another letter case") << QList<ZipEntry>{own, {"./other.EXE", "y", regular}} << true;
    QTest::newRow("a folder in its place") << QList<ZipEntry>{own, {"OTHER.exe/x", "y", regular}} << true;
    QTest::newRow("a name it only begins") << QList<ZipEntry>{own, {"OTHER.exe.txt", "y", regular}} << false;
}

// Files another party owns in the shared folder: a package with any of them is refused whole.
void ZipExtractorCases::forbiddenFiles() {
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(bool, refused);
    QVERIFY(writeFile(m_target + QStringLiteral("/OTHER.exe"), "the other's"));
    QVERIFY(makeZip(m_zip, entries));
    const ZipExtractor::Result result = ZipExtractor::extractAll(
        m_zip, m_target, ZipExtractor::Limits(), QStringLiteral("TOOL.exe"), {QStringLiteral("OTHER.exe")});
    // Whatever the row, the other party's file keeps its content. After a refusal, it is the only
    // thing in the target.
    QCOMPARE(result.ok, !refused);
    QCOMPARE(readAll(m_target + QStringLiteral("/OTHER.exe")), QByteArray("the other's"));
    if (refused)
        QCOMPARE(tree(m_target), QStringList{QStringLiteral("OTHER.exe")});
}

// Both plain text and a path that does not exist must fail without writing anything into the
// target.
void ZipExtractorCases::notAnArchive() {
    QVERIFY(writeFile(m_zip, "this is not a zip file"));
    QVERIFY(!ZipExtractor::extractAll(m_zip, m_target).ok);
    QVERIFY(!ZipExtractor::extractAll(m_dir->filePath(QStringLiteral("missing.zip")), m_target).ok);
    QCOMPARE(tree(m_target), QStringList());
}
