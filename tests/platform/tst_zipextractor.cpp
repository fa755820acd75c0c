// Archive extraction against real ZIP files, made here with libzip: well-formed packages, the
// sample application packages, and hostile archives that try to write outside the folder.
#include "platform/ZipExtractor.h"
#include "tests/support/RefServer.h"
#include "tests/support/ZipBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
using Entry = ZipEntry;

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every path below folder, relative, sorted.
QStringList tree(const QString& folder) {
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(folder).relativeFilePath(it.next());
    paths.sort();
    return paths;
}
} // namespace

Q_DECLARE_METATYPE(QList<Entry>)

class TestZipExtractor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void extractsPackage();
    void samplePackages_data();
    void samplePackages();
    void hostileArchives_data();
    void hostileArchives();
    void damagedEntry();
    void byteCap();
    void linksInTheFolderAreNotFollowed();
    void notAnArchive();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_zip;
    QString m_target;
    QString m_outside;
};

void TestZipExtractor::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_zip = m_dir->filePath(QStringLiteral("package.zip"));
    m_target = m_dir->filePath(QStringLiteral("apps"));
    m_outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(m_target));
    QVERIFY(QDir().mkpath(m_outside));
}

void TestZipExtractor::extractsPackage() {
    // An older copy is replaced; folders come from folder entries and from file paths alike.
    writeFile(m_target + QStringLiteral("/tool.exe"), "old copy, longer than the new one");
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

void TestZipExtractor::samplePackages_data() {
    QTest::addColumn<QString>("model");
    for (const char* model : {"AUREL-200", "BORIN-410", "CASSIA-8"})
        QTest::newRow(model) << QString::fromLatin1(model);
}

void TestZipExtractor::samplePackages() {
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

void TestZipExtractor::hostileArchives_data() {
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("reason");
    const QString name = QStringLiteral("refused entry name");
    const QString special = QStringLiteral("refused special entry");
    const QByteArray outside =
        QFile::encodeName(QDir::tempPath()) + "/korvane-zip-escape-" + QByteArray::number(qint64(getpid()));
    // A good entry first: a refused archive must not be half written.
    const Entry good{"good.txt", "fine", S_IFREG | 0644};
    QTest::newRow("absolute name") << QList<Entry>{good, {outside, "evil", S_IFREG | 0644}} << name;
    QTest::newRow("parent step") << QList<Entry>{good, {"../outside/evil", "evil", S_IFREG | 0644}} << name;
    QTest::newRow("parent step inside") << QList<Entry>{good, {"a/../../outside/evil", "evil"}} << name;
    QTest::newRow("parent folder entry")
        << QList<Entry>{good, {"../outside/", QByteArray(), S_IFDIR | 0755}} << name;
    QTest::newRow("backslash") << QList<Entry>{good, {"..\\outside\\evil", "evil"}} << name;
    QTest::newRow("backslash in a name") << QList<Entry>{good, {"res\\file.txt", "evil"}} << name;
    QTest::newRow("symlink entry") << QList<Entry>{good,
                                                   {"link", "../outside", S_IFLNK | 0777},
                                                   {"link/evil", "evil", S_IFREG | 0644}}
                                   << special;
    QTest::newRow("fifo entry") << QList<Entry>{good, {"pipe", QByteArray(), S_IFIFO | 0644}} << special;
    QTest::newRow("only dots") << QList<Entry>{good, {"./", QByteArray(), S_IFDIR | 0755}} << name;
}

void TestZipExtractor::hostileArchives() {
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, reason);
    QVERIFY(makeZip(m_zip, entries));
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.startsWith(reason), qPrintable(result.error));
    QCOMPARE(tree(m_target), QStringList());
    QCOMPARE(tree(m_outside), QStringList());
    QVERIFY(
        !QFile::exists(QDir::tempPath() + QStringLiteral("/korvane-zip-escape-%1").arg(qint64(getpid()))));
}

void TestZipExtractor::damagedEntry() {
    // A stored entry with one byte changed: only the checksum at its end shows it.
    const QByteArray data = QByteArray("KORVANE-DAMAGE-MARK ") + QByteArray(5000, 'd');
    QVERIFY(makeZip(m_zip,
                    {{"first.txt", "intact", S_IFREG | 0644}, {"damaged.bin", data, S_IFREG | 0644, true}}));
    QByteArray bytes = readAll(m_zip);
    const int at = bytes.indexOf("KORVANE-DAMAGE-MARK");
    QVERIFY(at > 0);
    bytes[at + 3] = 'X';
    writeFile(m_zip, bytes);

    writeFile(m_target + QStringLiteral("/damaged.bin"), "previous copy");
    const ZipExtractor::Result result = ZipExtractor::extractAll(m_zip, m_target);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QStringLiteral("damaged.bin")), qPrintable(result.error));
    QCOMPARE(result.written, QStringList{QStringLiteral("first.txt")});
    // The bad bytes never replace the previous copy, and no partial file stays.
    QCOMPARE(readAll(m_target + QStringLiteral("/damaged.bin")), QByteArray("previous copy"));
    QCOMPARE(tree(m_target), QStringList({QStringLiteral("damaged.bin"), QStringLiteral("first.txt")}));
}

void TestZipExtractor::byteCap() {
    QVERIFY(makeZip(m_zip, {{"a.bin", QByteArray(3000, 'a'), S_IFREG | 0644},
                            {"b.bin", QByteArray(3000, 'b'), S_IFREG | 0644}}));
    ZipExtractor::Limits limits;
    limits.maxTotalBytes = 5000;
    const ZipExtractor::Result capped = ZipExtractor::extractAll(m_zip, m_target, limits);
    QVERIFY(!capped.ok);
    QCOMPARE(tree(m_target), QStringList());

    limits.maxTotalBytes = 6000;
    QVERIFY(ZipExtractor::extractAll(m_zip, m_target, limits).ok);

    limits.maxEntries = 1;
    QVERIFY(!ZipExtractor::extractAll(m_zip, m_target, limits).ok);
}

void TestZipExtractor::linksInTheFolderAreNotFollowed() {
    // Links already in the folder (planted, or left by anything else) are not written through.
    writeFile(m_outside + QStringLiteral("/victim"), "untouched");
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

void TestZipExtractor::notAnArchive() {
    writeFile(m_zip, "this is not a zip file");
    QVERIFY(!ZipExtractor::extractAll(m_zip, m_target).ok);
    QVERIFY(!ZipExtractor::extractAll(m_dir->filePath(QStringLiteral("missing.zip")), m_target).ok);
    QCOMPARE(tree(m_target), QStringList());
}

QTEST_GUILESS_MAIN(TestZipExtractor)
#include "tst_zipextractor.moc"
