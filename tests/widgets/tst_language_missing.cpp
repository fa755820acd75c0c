#include "widgets/SetLanguage.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>

// Built without the program's resources, so no catalogue can be loaded.
class TestLanguageMissingCatalogue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void failedLoadChangesNothing();
};

void TestLanguageMissingCatalogue::failedLoadChangesNothing() {
    SetLanguage* language = SetLanguage::instance();
    QSignalSpy spy(language, &SetLanguage::LanguageChaned);
    for (int code : {1, 3}) {
        language->setLanguage(code);
        QCOMPARE(language->currentCode(), 0);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(QCoreApplication::translate("MainWindow", u8"重试"), QString::fromUtf8(u8"重试"));
    }
    // The code stayed, so Chinese is still a change and goes through.
    language->setLanguage(2);
    QCOMPARE(language->currentCode(), 2);
    QCOMPARE(spy.count(), 1);
    // And a later English attempt tries (and fails) again rather than being skipped.
    language->setLanguage(1);
    QCOMPARE(language->currentCode(), 2);
    QCOMPARE(spy.count(), 1);
}

QTEST_GUILESS_MAIN(TestLanguageMissingCatalogue)
#include "tst_language_missing.moc"
