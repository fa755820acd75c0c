#include "app/Startup.h"
#include "core/AppContext.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void localeToCode_data();
    void localeToCode();
    void styleSheetIsTheResourceText();
    void styleSheetStopsAtZeroByte();
    void missingStyleSheetIsNull();
    void secondCopyNotice_data();
    void secondCopyNotice();
    void titleUsesFullWidthBrackets();
};

void TestStartup::localeToCode_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("code");
    QTest::newRow("zh_CN") << "zh_CN" << 2;
    QTest::newRow("zh_TW") << "zh_TW" << 2;
    QTest::newRow("es_ES") << "es_ES" << 3;
    QTest::newRow("es_MX") << "es_MX" << 3;
    QTest::newRow("en_US") << "en_US" << 1;
    QTest::newRow("fr_FR") << "fr_FR" << 1;
    QTest::newRow("de_DE") << "de_DE" << 1;
}

void TestStartup::localeToCode() {
    QFETCH(QString, locale);
    QFETCH(int, code);
    QCOMPARE(languageCodeForLocale(QLocale(locale)), code);
}

void TestStartup::styleSheetIsTheResourceText() {
    QFile file(QStringLiteral(":/Images/MainStyle.qss"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    QVERIFY(!raw.contains('\0'));
    const QString sheet = readStyleSheet(file.fileName());
    // Latin-1, one character per byte: the comments' UTF-8 bytes pass through unchanged.
    QCOMPARE(sheet.size(), raw.size());
    QCOMPARE(sheet.toLatin1(), raw);
    QVERIFY(sheet.contains(QStringLiteral("#MainWindow{background:url(:/Images/CH_Main) no-repeat;}")));
    QVERIFY(sheet.contains(QStringLiteral("\r\n")));
}

void TestStartup::styleSheetStopsAtZeroByte() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sheet.qss"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("QLabel{color:#fff;}\xe4\xb8\xad", 22) + '\0' + QByteArray("QLabel{color:#000;}"));
    file.close();
    QCOMPARE(readStyleSheet(path), QString::fromLatin1("QLabel{color:#fff;}\xe4\xb8\xad"));
}

void TestStartup::missingStyleSheetIsNull() {
    QVERIFY(readStyleSheet(QStringLiteral(":/Images/NoSuchSheet.qss")).isNull());
}

void TestStartup::secondCopyNotice_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("English") << 1 << "Tip"
                             << "Program hasbeen running!";
    QTest::newRow("Chinese") << 2 << QStringLiteral("提示") << QStringLiteral("应用运行中，请勿重复打开!");
    QTest::newRow("Spanish") << 3 << "Tip"
                             << "Program hasbeen running!";
}

void TestStartup::secondCopyNotice() {
    QFETCH(int, code);
    QFETCH(QString, title);
    QFETCH(QString, text);
    const SecondCopyNotice notice = ::secondCopyNotice(code);
    QCOMPARE(notice.title, title);
    QCOMPARE(notice.text, text);
}

void TestStartup::titleUsesFullWidthBrackets() {
    QCOMPARE(appTitle, QString::fromUtf8("KORVANE\xEF\xBC\x88V1.0.0\xEF\xBC\x89"));
    QVERIFY(!appTitle.contains(QLatin1Char('(')));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
