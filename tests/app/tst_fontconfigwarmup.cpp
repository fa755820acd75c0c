#include "app/FontConfigWarmUp.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QtTest>

#include <fontconfig/fontconfig.h>

// The warm-up starts before the application object, as in the program, so the toolkit's start
// runs beside it.
class TestFontConfigWarmUp : public QObject {
    Q_OBJECT
public:
    explicit TestFontConfigWarmUp(FontConfigWarmUp& warmUp) : m_warmUp(warmUp) {}

private Q_SLOTS:
    // The toolkit takes the configuration the warm-up read instead of reading its own.
    void toolkitUsesTheConfigurationRead() {
        m_warmUp.wait();
        QVERIFY(m_warmUp.done());
        FcConfig* const read = FcConfigGetCurrent();
        QVERIFY(read);
        QVERIFY(!QFontDatabase().families().isEmpty());
        QCOMPARE(FcConfigGetCurrent(), read);
    }

    // Text in the window's font is measured in both scripts it shows.
    void textMeasures() {
        const QFontMetrics metrics(QFont(QStringLiteral("Microsoft YaHei")));
        QVERIFY(metrics.horizontalAdvance(QStringLiteral("No Data")) > 0);
        QVERIFY(metrics.horizontalAdvance(QStringLiteral("无数据")) > 0);
    }

private:
    FontConfigWarmUp& m_warmUp;
};

int main(int argc, char* argv[]) {
    FontConfigWarmUp warmUp;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestFontConfigWarmUp test(warmUp);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fontconfigwarmup.moc"
