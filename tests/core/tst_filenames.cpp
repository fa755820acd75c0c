// Names from the server that become file names in our folders.
#include "core/FileNames.h"

#include <QUrl>
#include <QtTest>

class TestFileNames : public QObject {
    Q_OBJECT
private slots:
    // The URL's file name, and whether it may name a file in one of our folders.
    void urlNames_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("plain") << "https://h/files/fw_V110.bin"
                               << "fw_V110.bin" << true;
        // The name comes from the path alone, so the slash and '#' inside the query and fragment
        // do not split it.
        QTest::newRow("query and fragment are not the name") << "https://h/a/b.png?size=1&x=/y#z/w"
                                                             << "b.png" << true;
        QTest::newRow("percent-encoded space") << "https://h/a/my%20file.zip"
                                               << "my file.zip" << true;
        // A path ending in a slash leaves an empty last segment, and an empty name is never plain.
        QTest::newRow("ends in /") << "https://h/files/"
                                   << "" << false;
        QTest::newRow("no path") << "https://h"
                                 << "" << false;
        QTest::newRow("empty") << ""
                               << "" << false;
        // %2F is decoded before the split, so "x%2F..%2Fy.bin" gives segments x, .. and y.bin, and
        // only the last one is kept.
        QTest::newRow("encoded slash splits") << "https://h/a/x%2F..%2Fy.bin"
                                              << "y.bin" << true;
        // %5C decodes to a backslash, which splits like a slash and leaves evil.exe.
        QTest::newRow("backslash splits") << "https://h/a/x%5Cevil.exe"
                                          << "evil.exe" << true;
        // Decoded dot segments come back unchanged as names, but they are rejected as not plain.
        QTest::newRow("dot-dot") << "https://h/a/%2E%2E"
                                 << ".." << false;
        QTest::newRow("dot") << "https://h/a/%2E"
                             << "." << false;
        QTest::newRow("three dots is a name") << "https://h/a/..."
                                              << "..." << true;
        // %00 decodes to a NUL that stays in the name, and that NUL alone makes an otherwise
        // ordinary name not plain.
        QTest::newRow("NUL") << "https://h/a/fw.bin%00.png" << QStringLiteral("fw.bin") + QChar(0) + ".png"
                             << false;
    }
    void urlNames() {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(urlFileName(QUrl(url)), name);
        // Plainness is checked on the extracted name, so each row exercises both functions
        // together.
        QCOMPARE(isPlainFileName(urlFileName(QUrl(url))), plain);
    }

    // Names that come without a URL (a model's name becomes its executable's).
    void plainNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("model name") << "AUREL-200" << true;
        // A leading dot alone does not make a name unplain.
        QTest::newRow("leading dot") << ".korvane-x.zip" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("..") << ".." << false;
        QTest::newRow("step up") << "../ESCAPE-1" << false;
        QTest::newRow("path") << "a/b" << false;
        // A backslash makes a name unplain even when no URL split it first.
        QTest::newRow("Windows path") << "C:\\x" << false;
        QTest::newRow("NUL inside") << QStringLiteral("A") + QChar(0) + "B" << false;
    }
    void plainNames() {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(isPlainFileName(name), plain);
    }
};

QTEST_GUILESS_MAIN(TestFileNames)
#include "tst_filenames.moc"
