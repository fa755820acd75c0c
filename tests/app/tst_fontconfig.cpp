#include "app/FontConfig.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QtTest>

#include <fontconfig/fontconfig.h>

// The system's configuration with a rescan interval no other configuration has.
constexpr int probeRescanInterval = 4321;

// The warm-up starts before the application object, as in the program, so the toolkit's start
// runs beside it.
class TestFontConfig : public QObject {
    Q_OBJECT
public:
    explicit TestFontConfig(FontConfigWarmUp& warmUp) : m_warmUp(warmUp) {}

private Q_SLOTS:
    // The toolkit takes the configuration the warm-up read instead of reading its own. The warm-up
    // started under a configuration file of the test's own, which is swapped for the system's once
    // it is done: only a configuration read by the warm-up carries the file's rescan interval.
    void toolkitUsesTheConfigurationRead() {
        m_warmUp.wait();
        QVERIFY(m_warmUp.done());
        qunsetenv("FONTCONFIG_FILE");
        FcConfig* const read = FcConfigGetCurrent();
        QVERIFY(read);
        QCOMPARE(FcConfigGetRescanInterval(read), probeRescanInterval);
        QVERIFY(!QFontDatabase().families().isEmpty());
        QCOMPARE(FcConfigGetCurrent(), read);
    }

    // WenQuanYi Micro Hei's own fontconfig rule turns hinting off (the test machine installs it);
    // the default configuration hints DejaVu Sans. A family the database lacks is followed through
    // its substitute, and one with neither leaves the font alone.
    void hintingFollowsFontConfig_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("substitute");
        QTest::addColumn<int>("preference");
        QTest::newRow("unhinted by its rule") << "WenQuanYi Micro Hei"
                                              << "" << int(QFont::PreferNoHinting);
        QTest::newRow("hinted") << "DejaVu Sans"
                                << "" << int(QFont::PreferDefaultHinting);
        QTest::newRow("through its substitute") << "No Such Family Here"
                                                << "WenQuanYi Micro Hei" << int(QFont::PreferNoHinting);
        QTest::newRow("unknown, no substitute") << "Nor This One"
                                                << "" << int(QFont::PreferDefaultHinting);
    }
    void hintingFollowsFontConfig() {
        QFETCH(QString, family);
        QFETCH(QString, substitute);
        QFETCH(int, preference);
        QFont plain = QGuiApplication::font();
        plain.setHintingPreference(QFont::PreferDefaultHinting);
        QGuiApplication::setFont(plain);
        if (!substitute.isEmpty())
            QFont::insertSubstitution(family, substitute);
        followFontConfigHinting(family);
        QCOMPARE(int(QGuiApplication::font().hintingPreference()), preference);
    }

    // Text in the window's font is measured in both scripts it shows, unhinted as well.
    void textMeasures() {
        QFont font(QStringLiteral("WenQuanYi Micro Hei"));
        font.setHintingPreference(QFont::PreferNoHinting);
        const QFontMetrics metrics(font);
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("WenQuanYi Micro Hei"));
        QVERIFY(metrics.horizontalAdvance(QStringLiteral("No Data")) > 0);
        QVERIFY(metrics.horizontalAdvance(QStringLiteral("无数据")) > 0);
    }

private:
    FontConfigWarmUp& m_warmUp;
};

int main(int argc, char* argv[]) {
    QTemporaryDir dir;
    const QString probe = dir.filePath(QStringLiteral("fonts.conf"));
    QFile file(probe);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
        return 1;
    file.write(QStringLiteral("<?xml version=\"1.0\"?>\n<fontconfig>\n"
                              "  <include ignore_missing=\"no\">/etc/fonts/fonts.conf</include>\n"
                              "  <config><rescan><int>%1</int></rescan></config>\n</fontconfig>\n")
                   .arg(probeRescanInterval)
                   .toUtf8());
    file.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(probe));
    FontConfigWarmUp warmUp;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestFontConfig test(warmUp);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fontconfig.moc"
