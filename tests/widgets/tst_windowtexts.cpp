// Every text the status panel, the caption and the model buttons show stays whole inside the
// geometry of the form, in Chinese, English and Spanish. Run once with the program's fonts and once
// (KORVANE_TEST_WIDE_FONT) with a wider font standing in for "Microsoft YaHei", as a machine
// without the CJK stand-in falls back to.
#include "app/Startup.h"
#include "core/AppContext.h"
#include "device/link/BufDataProce.h"
#include "net/ServerSettings.h"
#include "tests/support/Owners.h"
#include "ui/MainWindow.h"
#include "widgets/FitLabel.h"
#include "widgets/FitPushButton.h"
#include "widgets/Fonts.h"
#include "widgets/SetLanguage.h"
#include "widgets/TextFit.h"
#include "widgets/myPushButton.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

const QString kEllipses[] = {QString(QChar(0x2026)), QStringLiteral("...")};

QString mainText(const char* source) {
    return QCoreApplication::translate("MainWindow", source);
}

QString mainText(const char* source, const QString& name) {
    const QString text = mainText(source);
    return text.contains(QLatin1String("%1")) ? text.arg(name) : text;
}

QString withoutSpaces(QString text) {
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// The fitted lines lie inside the box, measured with the font they are drawn with, and they are
// the whole text or, when cut, a start of it followed by an ellipsis with the whole as tool tip.
bool checkFits(const FittedText& fitted, const QSize& box, const QString& whole, const QString& toolTip,
               bool mayCut, QString* why) {
    const QFontMetrics metrics(fitted.font);
    for (const QString& line : fitted.lines) {
        if (metrics.horizontalAdvance(line) > box.width()) {
            *why = QStringLiteral("line \"%1\" is %2 px wide in a %3 px box at %4 px")
                       .arg(line)
                       .arg(metrics.horizontalAdvance(line))
                       .arg(box.width())
                       .arg(fitted.font.pixelSize());
            return false;
        }
    }
    const int height = metrics.height() + (fitted.lines.size() - 1) * metrics.lineSpacing();
    if (height > box.height()) {
        *why = QStringLiteral("%1 lines need %2 px in a %3 px box")
                   .arg(fitted.lines.size())
                   .arg(height)
                   .arg(box.height());
        return false;
    }
    const QString joined = withoutSpaces(fitted.lines.join(QString()));
    if (!fitted.elided) {
        if (fitted.shown != whole || joined != withoutSpaces(whole)) {
            *why = QStringLiteral("shows \"%1\" instead of \"%2\"")
                       .arg(fitted.lines.join(QLatin1Char('|')), whole);
            return false;
        }
        return true;
    }
    if (!mayCut) {
        *why = QStringLiteral("\"%1\" is cut to \"%2\" at %3 px")
                   .arg(whole, fitted.shown)
                   .arg(fitted.font.pixelSize());
        return false;
    }
    for (const QString& ellipsis : kEllipses) {
        if (fitted.shown.endsWith(ellipsis) && whole.startsWith(fitted.shown.chopped(ellipsis.size())) &&
            joined.endsWith(withoutSpaces(ellipsis)) &&
            withoutSpaces(whole).startsWith(joined.chopped(withoutSpaces(ellipsis).size()))) {
            if (toolTip != whole) {
                *why = QStringLiteral("cut text without the whole as tool tip: \"%1\"").arg(toolTip);
                return false;
            }
            return true;
        }
    }
    *why =
        QStringLiteral("cut form \"%1\" is not a start of \"%2\" and an ellipsis").arg(fitted.shown, whole);
    return false;
}

} // namespace

class TestWindowTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void fittingOrder_data();
    void fittingOrder();
    void statusTexts_data();
    void statusTexts();
    void formCaptions();
    void downloadSizeLine();
    void designedLookKept();
    void modelButtonNames_data();
    void modelButtonNames();

private:
    FitLabel* label(const char* name) const { return m_window->findChild<FitLabel*>(QLatin1String(name)); }

    // With the program's fonts every catalogue text must show whole; a font wider than designed
    // may need the last resort, the cut with the whole as tool tip.
    bool m_wideFont = false;
    std::unique_ptr<Owners> m_owners; // outlives the window
    std::unique_ptr<MainWindow> m_window;
};

void TestWindowTexts::initTestCase() {
    const QString wide = qEnvironmentVariable("KORVANE_TEST_WIDE_FONT");
    if (wide.isEmpty()) {
        installFontSubstitutes();
    } else {
        // Only meaningful when that font is there and really is wider than the stand-in: run.sh
        // installs it, so its absence is a fault of the machine, not a reason to pass.
        QFont designed(QStringLiteral("WenQuanYi Micro Hei"));
        designed.setPixelSize(24);
        QFont wider(wide);
        wider.setPixelSize(24);
        const QString sample = QStringLiteral("The current device model is BORIN-410");
        const double ratio = double(QFontMetrics(wider).horizontalAdvance(sample)) /
                             QFontMetrics(designed).horizontalAdvance(sample);
        QVERIFY2(QFontDatabase().families().contains(wide) && ratio >= 1.08,
                 qPrintable(QStringLiteral("%1 is missing or not wider (%2)").arg(wide).arg(ratio)));
        qInfo("%s is %.0f %% wider than the designed font's stand-in", qPrintable(wide), (ratio - 1) * 100);
        QFont::insertSubstitution(QStringLiteral("Microsoft YaHei"), wide);
        m_wideFont = true;
    }
    qApp->setStyleSheet(readStyleSheet(QStringLiteral(":/Images/MainStyle.qss")));

    // No server: the window shows the no-application state and stays wherever a case puts it.
    qputenv("KORVANE_SERVER_URL", "https://127.0.0.1:9/");
    loadServerSettings();
    m_owners = std::make_unique<Owners>();
    m_window = std::make_unique<MainWindow>(m_owners->app, m_owners->link, m_owners->firmware);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The sheet's designed sizes are what the fit starts from.
    QCOMPARE(label("label_check_nodevice")->font().pixelSize(), 24);
    QCOMPARE(label("label_nodevice_ties")->font().pixelSize(), 14);
}

void TestWindowTexts::cleanupTestCase() {
    m_window.reset();
    SetLanguage::instance()->setLanguage(LanguageChinese);
}

void TestWindowTexts::fittingOrder_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wrapFirst");
    QTest::addColumn<int>("pixelSize"); // 0: below the designed 20 but not below the floor
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("elided");
    // A 200 x 50 box and a designed 20 px font (floor 12 px).
    QTest::newRow("fits as designed") << "Retest" << false << 20 << 1 << false;
    QTest::newRow("shrinks on one line") << "Detected a new version of it" << false << 0 << 1 << false;
    QTest::newRow("wraps only at the floor")
        << "Detected a new version of the software, update it now?" << false << 12 << 2 << false;
    QTest::newRow("cut at the end past both")
        << "Detected a new version of the software, would you like to update it now or later on, today or "
           "tomorrow, or next week?"
        << false << 12 << 3 << true;
    QTest::newRow("one word too long")
        << "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ" << false << 12 << 1 << true;
    QTest::newRow("wrapped box keeps the size while lines fit")
        << "Detected a new version of it" << true << 20 << 2 << false;
    QTest::newRow("explicit line breaks") << "first line\nsecond" << false << 20 << 2 << false;
}

// Shrinking comes first, wrapping only past the floor (or where the box was designed for several
// lines), the cut at the end last; never a cut at the start.
void TestWindowTexts::fittingOrder() {
    QFETCH(QString, text);
    QFETCH(bool, wrapFirst);
    QFETCH(int, pixelSize);
    QFETCH(int, lines);
    QFETCH(bool, elided);
    QFont designed(QStringLiteral("WenQuanYi Micro Hei"));
    designed.setPixelSize(20);
    const QSize box(200, 50);
    const FittedText fitted = fitText(text, designed, box, wrapFirst);
    QCOMPARE(fitFloorPixelSize(designed), 12);
    if (pixelSize)
        QCOMPARE(fitted.font.pixelSize(), pixelSize);
    else
        QVERIFY(fitted.font.pixelSize() < 20 && fitted.font.pixelSize() >= 12);
    QCOMPARE(fitted.lines.size(), lines);
    QCOMPARE(fitted.elided, elided);
    QString why;
    QVERIFY2(checkFits(fitted, box, text, text, true, &why), qPrintable(why));
    if (!elided)
        QVERIFY(fitted.shown == text);
    else
        QVERIFY(fitted.lines.first().startsWith(text.left(3)));
}

void TestWindowTexts::statusTexts_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("state"); // -1: the title and details are set as the flows set them
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("details"); // empty: hidden
    QTest::addColumn<bool>("mayCut");

    struct Row {
        int state;
        const char* title;
        const char* details;
    };
    const Row rows[] = {
        {0, u8"未检测到设备！", u8"请确保设备已经使用USB线连接到电脑"},
        {1, u8"正在检测设备", nullptr},
        {2, u8"检测成功", "*detected"},
        {11, u8"应用%1运行中", nullptr},
        {12, u8"应用启动失败", nullptr},
        {13, u8"当前设备型号为%1", nullptr},
        {15, u8"设备不支持", nullptr},
        {16, "", u8"应用启动中，请稍后"},
        {17, u8"应用下载失败", u8"网络不可用，请检查你的网络设置"},
        {18, u8"应用下载中", u8"应用%1正在下载，请勿关闭窗口"},
        {19, u8"应用下载完成", nullptr},
        {20, u8"无应用", u8"请检查网络或者联系服务商"},
        {21, u8"发现%1设备固件", "*notes"},
        {22, u8"固件更新失败", u8"正在退出固件更新，进入%1应用"},
        {23, u8"%1固件更新", u8"设备固件更新中，请勿关闭"},
        {24, u8"无法打开设备", u8"没有读写设备的权限，请按提示安装设备规则"},
        {25, u8"设备被占用", u8"另一个程序正在使用设备，请关闭该程序后重试"},
        {26, u8"固件更新失败", u8"固件更新未完成，请重新连接设备后重试"},
        {29, u8"设备未重新连接", u8"请检查设备的USB连接后重试"},
        {40, u8"无网络连接", u8"请检查网络连接，网络恢复后程序会自动重试"},
        {41, u8"无法连接服务器", u8"服务器无响应或拒绝连接，程序会自动重试"},
        {42, u8"服务器出错", u8"服务器返回错误，程序会自动重试。如果问题持续，请联系服务商"},
        {43, u8"正在连接服务器", nullptr},
        // Texts the download and firmware flows put into the same labels, at their longest.
        {-1, u8"应用%1运行中", u8"设备固件更新完成，请稍后"},
        {-1, u8"应用下载进度：%1%", "*firmware progress"},
        {-1, u8"%1固件更新", "*restart countdown"},
        {-1, u8"设备固件更新完成，请稍后", "*restart countdown"},
        {-1, u8"应用安装中", u8"正在解压应用%1，请稍后"},
        {-1, u8"应用下载失败", u8"服务器返回错误，请稍后重试"},
        {-1, u8"应用下载失败", u8"服务器无响应或拒绝连接，请稍后重试"},
        // An unsupported device's version text, as wide as a version can be.
        {-1, u8"设备不支持", "*device version"},
        {-1, u8"发现%1设备固件", "*offer with versions"},
        {-1, u8"固件更新成功", "*updated version"},
    };
    const char* languages[] = {nullptr, "en", "zh", "es"};
    for (int language : {LanguageChinese, LanguageEnglish, LanguageSpanish}) {
        SetLanguage::instance()->setLanguage(language);
        // The server's notes in the user's language; when it has none, the client's own question.
        const QString notes = QCoreApplication::translate("CheckUpgrade", u8"检测到有新固件，是否更新？");
        for (const QString& model : {QStringLiteral("BORIN-410"), QStringLiteral("ELARA-2000 STUDIO")}) {
            int flowRow = 0;
            for (const Row& row : rows) {
                // The running application's name is the model's for the flows' own rows; the
                // state function names the one it found running, none here.
                const QString name = row.state == 11 ? QString() : model;
                QString title = *row.title ? mainText(row.title, name) : QString();
                if (row.state < 0 && QByteArray(row.title).startsWith(u8"应用下载进度"))
                    title = mainText(row.title).arg(100.0, 0, 'f', 2);
                QString details;
                if (!row.details)
                    details.clear();
                else if (QByteArray(row.details) == "*detected")
                    details = mainText(u8"设备型号") + model + mainText(u8"应用启动中，请稍后");
                else if (QByteArray(row.details) == "*notes")
                    details = notes;
                else if (QByteArray(row.details) == "*restart countdown")
                    details = mainText(u8"设备正在重启，最多还需%1秒").arg(20);
                else if (QByteArray(row.details) == "*device version")
                    details = mainText(u8"设备版本：%1").arg(QStringLiteral("WWWWWWWWWWW"));
                else if (QByteArray(row.details) == "*offer with versions")
                    details = mainText(u8"当前版本%1 → 新版本%2")
                                  .arg(QStringLiteral("BOR4101V100"), QStringLiteral("BOR4101V200")) +
                              QLatin1Char('\n') + notes;
                else if (QByteArray(row.details) == "*updated version")
                    details = mainText(u8"设备现在的固件版本为%1，应用启动中，请稍后")
                                  .arg(QStringLiteral("BOR4101V200"));
                else if (QByteArray(row.details) == "*firmware progress")
                    details = mainText(u8"固件更新进度：") + QStringLiteral("99.99%");
                else
                    details = mainText(row.details, model);
                const QByteArray what = row.state >= 0 ? QByteArray("state ") + QByteArray::number(row.state)
                                                       : QByteArray("flow ") + QByteArray::number(++flowRow);
                QTest::addRow("%s %s %s", languages[language], qPrintable(model), what.constData())
                    << language << row.state << model << notes << title << details << false;
            }
        }
        // Long notes from the server: the detail line's last resort, the cut with a tool tip.
        const QString longNotes = QStringLiteral(
            "1. Lower noise floor on every output\n2. New room presets for small studios\n"
            "3. Faster start after power on\n4. The front panel shows the input level\n5. Fixes");
        QTest::addRow("%s long notes", languages[language])
            << language << 21 << QStringLiteral("BORIN-410") << longNotes
            << mainText(u8"发现%1设备固件").arg(QStringLiteral("BORIN-410")) << longNotes << true;
    }
    SetLanguage::instance()->setLanguage(LanguageChinese);
}

void TestWindowTexts::statusTexts() {
    QFETCH(int, language);
    QFETCH(int, state);
    QFETCH(QString, model);
    QFETCH(QString, notes);
    QFETCH(QString, title);
    QFETCH(QString, details);
    QFETCH(bool, mayCut);

    SetLanguage::instance()->setLanguage(language);
    ModelInfo info;
    info.macName = model;
    m_owners->app.modelList = {ModelInfo(), info};
    m_owners->app.modelIndex = 1;
    m_window->setFirmwareNotes(notes);
    if (state >= 0) {
        m_window->SetUIState(state);
    } else {
        label("label_check_nodevice")->setText(title);
        label("label_nodevice_ties")->setText(details);
        label("label_nodevice_ties")->show();
    }

    struct {
        FitLabel* label;
        QString text;
    } shown[] = {{label("label_check_nodevice"), title}, {label("label_nodevice_ties"), details}};
    for (const auto& s : shown) {
        if (s.text.isEmpty() && s.label->objectName() == QLatin1String("label_nodevice_ties")) {
            QVERIFY(s.label->isHidden());
            continue;
        }
        QCOMPARE(s.label->text(), s.text);
        const FittedText& fitted = s.label->fitted();
        QVERIFY(fitted.font.pixelSize() >= fitFloorPixelSize(s.label->font()));
        QString why;
        QVERIFY2(checkFits(fitted, s.label->contentsRect().size(), s.text, s.label->toolTip(),
                           mayCut || m_wideFont, &why),
                 qPrintable(s.label->objectName() + QStringLiteral(": ") + why));
        if (!fitted.elided)
            QVERIFY(s.label->toolTip().isEmpty());
    }
}

// The form's own captions and text buttons: the model column's caption lost its last line in
// English; the Spanish button texts are as wide as their buttons.
void TestWindowTexts::formCaptions() {
    for (int language : {LanguageChinese, LanguageEnglish, LanguageSpanish}) {
        SetLanguage::instance()->setLanguage(language);
        Owners owners;
        MainWindow window(owners.app, owners.link, owners.firmware);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (const char* name : {"label_supportmodel", "label_nodata", "label_waiting"}) {
            auto* caption = window.findChild<FitLabel*>(QLatin1String(name));
            QVERIFY2(caption, name);
            QString why;
            QVERIFY2(
                checkFits(caption->fitted(), caption->contentsRect().size(), caption->text(),
                          caption->toolTip(), m_wideFont, &why),
                qPrintable(
                    QStringLiteral("%1 (language %2): %3").arg(QLatin1String(name)).arg(language).arg(why)));
        }
        auto* retry = window.findChild<FitPushButton*>(QStringLiteral("QBtn_RetryLink"));
        for (const QString& text : {retry->text(), mainText(u8"重新检测")}) {
            retry->setText(text);
            for (const char* name :
                 {"QBtn_RetryLink", "QBtn_upgrade", "QBtn_Cancel", "QBtn_CancelDownload"}) {
                auto* button = window.findChild<FitPushButton*>(QLatin1String(name));
                QVERIFY2(button, name);
                QCOMPARE(button->font().pixelSize(), 16);
                button->grab(); // paints, which sets the tool tip of a cut text
                QString why;
                QVERIFY2(checkFits(button->fittedText(), button->size(), button->text(), button->toolTip(),
                                   m_wideFont, &why),
                         qPrintable(QStringLiteral("%1 (language %2): %3")
                                        .arg(QLatin1String(name))
                                        .arg(language)
                                        .arg(why)));
            }
        }
    }
    SetLanguage::instance()->setLanguage(LanguageChinese);
}

// The line below a package download's bar, at its longest: sizes with group separators and an
// hour-long time left.
void TestWindowTexts::downloadSizeLine() {
    FitLabel* line = label("label_download_size");
    QVERIFY(line);
    QCOMPARE(line->font().pixelSize(), 13);
    for (int language : {LanguageChinese, LanguageEnglish, LanguageSpanish}) {
        SetLanguage::instance()->setLanguage(language);
        const QString text =
            mainText(u8"%1 / %2，剩余 %3")
                .arg(QStringLiteral("1.023,9 MB"), QStringLiteral("1.023,9 MB"), QStringLiteral("10:59:59"));
        line->setText(text);
        QString why;
        QVERIFY2(
            checkFits(line->fitted(), line->contentsRect().size(), text, line->toolTip(), m_wideFont, &why),
            qPrintable(QStringLiteral("language %1: %2").arg(language).arg(why)));
    }
    SetLanguage::instance()->setLanguage(LanguageChinese);
}

// A text that fits as designed is painted exactly as the style sheet paints it.
void TestWindowTexts::designedLookKept() {
    for (const char* text : {u8"重试", "Retry", "Reinterpretar"}) {
        QWidget host;
        host.setObjectName(QStringLiteral("widget_NO_Device"));
        host.resize(300, 100);
        auto* fitted = new FitPushButton(&host);
        auto* plain = new QPushButton(&host);
        auto* fittedLabel = new FitLabel(&host);
        auto* plainLabel = new QLabel(&host);
        fitted->setObjectName(QStringLiteral("QBtn_RetryLink"));
        plain->setObjectName(QStringLiteral("QBtn_RetryLink"));
        fittedLabel->setObjectName(QStringLiteral("label_check_nodevice"));
        plainLabel->setObjectName(QStringLiteral("label_check_nodevice"));
        for (QPushButton* b : {static_cast<QPushButton*>(fitted), plain}) {
            b->setText(QString::fromUtf8(text));
            b->resize(110, 31);
        }
        fittedLabel->setText(QString::fromUtf8(text));
        plainLabel->setText(QString::fromUtf8(text));
        for (QLabel* l : {static_cast<QLabel*>(fittedLabel), plainLabel}) {
            l->setAlignment(Qt::AlignCenter);
            l->resize(398, 41);
        }
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(fitted->grab().toImage(), plain->grab().toImage());
        QCOMPARE(fittedLabel->grab().toImage(), plainLabel->grab().toImage());
    }
}

void TestWindowTexts::modelButtonNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("mayCut");
    QTest::newRow("short") << "CASSIA-8" << false;
    QTest::newRow("long with a space") << "ELARA-2000 STUDIO" << false;
    QTest::newRow("three words") << "BORIN-410 STUDIO MONITOR" << false;
    QTest::newRow("one endless word") << "BORIN410STUDIOMONITORPROFESSIONAL" << true;
}

// Model buttons without a cover of their own paint the name on the built-in picture at 20 px.
void TestWindowTexts::modelButtonNames() {
    QFETCH(QString, name);
    QFETCH(bool, mayCut);
    QWidget host;
    auto* button = new myPushButton(&host);
    button->setStatePixmaps(QStringLiteral(":/Images/BTN_Normal"), QStringLiteral(":/Images/BTN_Focus"));
    button->setStateTextColors(QColor(QStringLiteral("#ffffff")), QColor(QStringLiteral("#000")));
    button->setButtonText(name);
    button->setTextPixelSize(20);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    button->grab(); // paints, which sets the tool tip of a cut name

    const FittedText fitted = button->fittedText();
    QString why;
    // The text area is the button and one row below it.
    QVERIFY2(checkFits(fitted, button->size() + QSize(0, 1), name, button->toolTip(), mayCut, &why),
             qPrintable(why));
    if (!fitted.elided)
        QVERIFY(button->toolTip().isEmpty());
}

QTEST_MAIN(TestWindowTexts)
#include "tst_windowtexts.moc"
