// Archive extraction on Windows against real ZIP files: packages unpack, and names that mean
// something else to Windows (drives, streams, device names, trimmed dots) or lead elsewhere are
// refused before anything is written.
#include "platform/ZipExtractor.h"
#include "tests/support/RefServer.h"
#include "tests/support/ZipBuilder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

namespace {
constexpr quint32 regular = 0100644;
constexpr quint32 folder = 0040755;
constexpr quint32 symlink = 0120777;

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList tree(const QString& root) {
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(root).relativeFilePath(it.next());
    paths.sort();
    return paths;
}
} // namespace

Q_DECLARE_METATYPE(QList<ZipEntry>)

class TestWinZipExtractor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void extractsPackage();
    void samplePackages();
    void refusedNames_data();
    void refusedNames();
    void damagedEntryKeepsThePreviousCopy();
    void linksAreSkippedAndRequiredFileChecked();
    void byteCap();
    void junctionInTheFolderIsNotFollowed();
    void notAnArchive();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_zip;
    QString m_target;
    QString m_outside;
};

void TestWinZipExtractor::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_zip = m_dir->filePath(QStringLiteral("package.zip"));
    m_target = m_dir->filePath(QStringLiteral("apps"));
    m_outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(m_target));
    QVERIFY(QDir().mkpath(m_outside));
}

void TestWinZipExtractor::extractsPackage() {
    QVERIFY(writeFile(m_target + QStringLiteral("/tool.exe"), "old copy, longer than the new one"));
    QVERIFY(makeZip(m_zip, {{"tool.exe", "MZ new", regular},
                            {"tool-res/", QByteArray(), folder},
                            {"tool-res/deep/notes.txt", QByteArray(100000, 'n'), regular},
                            {"./plain.txt", "no unix attributes"},
                            {"型号/说明.txt", "CJK names"}}));
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.written,
             QStringList({QStringLiteral("tool.exe"), QStringLiteral("tool-res/deep/notes.txt"),
                          QStringLiteral("plain.txt"), QStringLiteral("型号/说明.txt")}));
    QCOMPARE(readAll(m_target + QStringLiteral("/tool.exe")), QByteArray("MZ new"));
    QCOMPARE(readAll(m_target + QStringLiteral("/tool-res/deep/notes.txt")), QByteArray(100000, 'n'));
    QCOMPARE(readAll(m_target + QStringLiteral("/型号/说明.txt")), QByteArray("CJK names"));
    // No temporary files stay behind.
    QCOMPARE(
        tree(m_target),
        QStringList({QStringLiteral("plain.txt"), QStringLiteral("tool-res"), QStringLiteral("tool-res/deep"),
                     QStringLiteral("tool-res/deep/notes.txt"), QStringLiteral("tool.exe"),
                     QStringLiteral("型号"), QStringLiteral("型号/说明.txt")}));
}

void TestWinZipExtractor::samplePackages() {
    for (const QString& model :
         {QStringLiteral("AUREL-200"), QStringLiteral("BORIN-410"), QStringLiteral("CASSIA-8")}) {
        const QString zip =
            RefServer::sampleCatalogue() + QStringLiteral("/files/apps/") + model + QStringLiteral(".zip");
        const ZipExtractor::Result result = ZipExtractor::extractAll(zip, m_target);
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(QFileInfo(m_target + QLatin1Char('/') + model + QStringLiteral(".exe")).isFile());
        QVERIFY(readAll(m_target + QLatin1Char('/') + model + QStringLiteral("-res/version.txt"))
                    .startsWith(model.toUtf8()));
    }
}

void TestWinZipExtractor::refusedNames_data() {
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<QString>("reason");
    const QString name = QStringLiteral("refused entry name");
    // A good entry first: a refused archive must not be half written.
    const ZipEntry good{"good.txt", "fine", regular};
    const QByteArray outside = QDir::toNativeSeparators(m_outside + QStringLiteral("/evil")).toUtf8();
    QTest::newRow("drive path") << QList<ZipEntry>{good,
                                                   {QDir::fromNativeSeparators(outside).toUtf8(), "evil"}}
                                << name;
    QTest::newRow("drive-relative") << QList<ZipEntry>{good, {"C:evil.txt", "evil"}} << name;
    QTest::newRow("rooted") << QList<ZipEntry>{good, {"/evil.txt", "evil"}} << name;
    QTest::newRow("backslashes") << QList<ZipEntry>{good, {"..\\outside\\evil", "evil"}} << name;
    QTest::newRow("parent step") << QList<ZipEntry>{good, {"a/../../outside/evil", "evil"}} << name;
    QTest::newRow("stream") << QList<ZipEntry>{good, {"good.txt:hidden", "evil"}} << name;
    QTest::newRow("device") << QList<ZipEntry>{good, {"NUL", "evil"}} << name;
    QTest::newRow("device with extension") << QList<ZipEntry>{good, {"res/com1.txt", "evil"}} << name;
    QTest::newRow("console") << QList<ZipEntry>{good, {"CONOUT$", "evil"}} << name;
    QTest::newRow("trailing dot") << QList<ZipEntry>{good, {"tool.exe.", "evil"}} << name;
    QTest::newRow("trailing space") << QList<ZipEntry>{good, {"res /file", "evil"}} << name;
    QTest::newRow("wildcard") << QList<ZipEntry>{good, {"a*b.txt", "evil"}} << name;
    QTest::newRow("control character") << QList<ZipEntry>{good, {"a\tb.txt", "evil"}} << name;
    QTest::newRow("pipe entry") << QList<ZipEntry>{good, {"pipe", QByteArray(), 0010644}}
                                << QStringLiteral("refused special entry");
}

void TestWinZipExtractor::refusedNames() {
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QString, reason);
    QVERIFY(makeZip(m_zip, entries));
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.startsWith(reason), qPrintable(result.error));
    QCOMPARE(tree(m_target), QStringList());
    QCOMPARE(tree(m_outside), QStringList());
}

void TestWinZipExtractor::damagedEntryKeepsThePreviousCopy() {
    const QByteArray data = QByteArray("KORVANE-DAMAGE-MARK ") + QByteArray(5000, 'd');
    QVERIFY(makeZip(m_zip, {{"first.txt", "intact", regular},
                            {"new/second.txt", "intact", regular},
                            {"damaged.bin", data, regular, true}}));
    QByteArray bytes = readAll(m_zip);
    const int at = bytes.indexOf("KORVANE-DAMAGE-MARK");
    QVERIFY(at > 0);
    bytes[at + 3] = 'X';
    QVERIFY(writeFile(m_zip, bytes));
    QVERIFY(writeFile(m_target + QStringLiteral("/damaged.bin"), "previous copy"));
    QVERIFY(writeFile(m_target + QStringLiteral("/first.txt"), "previous first"));
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QStringLiteral("damaged.bin")), qPrintable(result.error));
    QVERIFY(result.written.isEmpty());
    // The bad bytes never replace the previous copy, and nothing of the package stays.
    QCOMPARE(readAll(m_target + QStringLiteral("/damaged.bin")), QByteArray("previous copy"));
    QCOMPARE(readAll(m_target + QStringLiteral("/first.txt")), QByteArray("previous first"));
    QCOMPARE(tree(m_target), QStringList({QStringLiteral("damaged.bin"), QStringLiteral("first.txt")}));
}

void TestWinZipExtractor::linksAreSkippedAndRequiredFileChecked() {
    // A link is reported, never made, and does not fail the package.
    QVERIFY(makeZip(m_zip, {{"TOOL.exe", "MZ", regular}, {"lib/link", "../outside", symlink}}));
    ZipExtractor::Result result =
        ZipExtractor::extractAll(m_zip, m_target, ZipExtractor::Limits(), QStringLiteral("TOOL.exe"));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.skipped.size(), 1);
    QVERIFY(result.skipped.first().startsWith(QStringLiteral("lib/link: ")));
    QVERIFY(!QFileInfo::exists(m_target + QStringLiteral("/lib/link")));
    // Without the program the package is refused before anything is written.
    QVERIFY(QDir(m_target).removeRecursively() && QDir().mkpath(m_target));
    QVERIFY(makeZip(m_zip, {{"other.exe", "x", regular}, {"TOOL.exe/", QByteArray(), folder}}));
    result = ZipExtractor::extractAll(m_zip, m_target, ZipExtractor::Limits(), QStringLiteral("TOOL.exe"));
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QStringLiteral("TOOL.exe")), qPrintable(result.error));
    QCOMPARE(tree(m_target), QStringList());
}

void TestWinZipExtractor::byteCap() {
    QVERIFY(makeZip(m_zip, {{"a.bin", QByteArray(3000, 'a')}, {"b.bin", QByteArray(3000, 'b')}}));
    ZipExtractor::Limits limits;
    limits.maxTotalBytes = 5000;
    QVERIFY(!ZipExtractor::extractAll(m_zip, m_target, limits).ok);
    QCOMPARE(tree(m_target), QStringList());
    limits.maxTotalBytes = 6000;
    QVERIFY(ZipExtractor::extractAll(m_zip, m_target, limits).ok);
    limits.maxEntries = 1;
    QVERIFY(!ZipExtractor::extractAll(m_zip, m_target, limits).ok);
}

void TestWinZipExtractor::junctionInTheFolderIsNotFollowed() {
    // A folder link planted in the application folder is not written through.
    const std::wstring link = QDir::toNativeSeparators(m_target + QStringLiteral("/tool-res")).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(m_outside).toStdWString();
    // Wine reports success and makes nothing: the link must be there to be tested.
    const bool made = ::CreateSymbolicLinkW(link.c_str(), to.c_str(),
                                            SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */);
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        QSKIP("this system makes no folder links for this user");
    QVERIFY(makeZip(m_zip, {{"tool-res/evil", "evil"}}));
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY(!result.ok);
    QCOMPARE(tree(m_outside), QStringList());
}

void TestWinZipExtractor::notAnArchive() {
    QVERIFY(writeFile(m_zip, "this is not a zip file"));
    QVERIFY(!ZipExtractor::extractAll(m_zip, m_target).ok);
    QVERIFY(!ZipExtractor::extractAll(m_dir->filePath(QStringLiteral("missing.zip")), m_target).ok);
    QCOMPARE(tree(m_target), QStringList());
}

QTEST_GUILESS_MAIN(TestWinZipExtractor)
#include "tst_win_zipextractor.moc"
