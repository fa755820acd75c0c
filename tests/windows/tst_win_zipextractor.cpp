// Archive extraction on Windows against real ZIP files: packages unpack, and names that mean
// something else to Windows (drives, streams, device names, trimmed dots) or lead elsewhere are
// refused before anything is written.
#include "platform/ZipExtractor.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZipExtractorCases.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <windows.h>

// The cases every system shares come from ZipExtractorCases; these are Windows' own.
class TestWinZipExtractor : public ZipExtractorCases {
    Q_OBJECT
private Q_SLOTS:
    void extractsPackage();
    void linksAreSkipped();
    void junctionInTheFolderIsNotFollowed();

private:
    void addSystemRefusedNames(const ZipEntry& good) override;
};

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

void TestWinZipExtractor::addSystemRefusedNames(const ZipEntry& good) {
    const QString name = QStringLiteral("refused entry name");
    QTest::newRow("drive-relative") << QList<ZipEntry>{good, {"C:evil.txt", "evil"}} << name;
    QTest::newRow("stream") << QList<ZipEntry>{good, {"good.txt:hidden", "evil"}} << name;
    QTest::newRow("device") << QList<ZipEntry>{good, {"NUL", "evil"}} << name;
    QTest::newRow("device with extension") << QList<ZipEntry>{good, {"res/com1.txt", "evil"}} << name;
    QTest::newRow("console") << QList<ZipEntry>{good, {"CONOUT$", "evil"}} << name;
    QTest::newRow("trailing dot") << QList<ZipEntry>{good, {"tool.exe.", "evil"}} << name;
    QTest::newRow("trailing space") << QList<ZipEntry>{good, {"res /file", "evil"}} << name;
    QTest::newRow("wildcard") << QList<ZipEntry>{good, {"a*b.txt", "evil"}} << name;
    QTest::newRow("control character") << QList<ZipEntry>{good, {"a\tb.txt", "evil"}} << name;
}

void TestWinZipExtractor::linksAreSkipped() {
    // A link is reported, never made, and does not fail the package.
    QVERIFY(makeZip(m_zip, {{"TOOL.exe", "MZ", regular}, {"lib/link", "../outside", symlink}}));
    const ZipExtractor::Result result =
        ZipExtractor::extractAll(m_zip, m_target, ZipExtractor::Limits(), QStringLiteral("TOOL.exe"));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.skipped.size(), 1);
    QVERIFY(result.skipped.first().startsWith(QStringLiteral("lib/link: ")));
    QVERIFY(!QFileInfo::exists(m_target + QStringLiteral("/lib/link")));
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

QTEST_GUILESS_MAIN(TestWinZipExtractor)
#include "tst_win_zipextractor.moc"
