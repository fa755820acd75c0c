/*
 * Checks the generated main form and the MainWindow built on it. The checks cover resource
 * pictures loaded by their bare names, the widget tree under three languages, fixed widget
 * settings, sibling order and hit testing, and the application style sheet, which must parse fully
 * and paint the background. Further tests check the keyboard-only focus ring and the frameless
 * window's look, title-bar buttons and dragging. initTestCase applies font substitutes and the
 * application style sheet, then builds one form per language by calling setupUi after each switch,
 * so each form keeps that language's texts. formTree, formSettings and stackingOrder read those
 * shared forms. The other tests build their own form or MainWindow, and take MainWindow's
 * constructor arguments from an Owners object.
 */
#include "MessageLog.h"

#include "app/Startup.h"
#include "core/AppContext.h"
#include "tests/support/Owners.h"
#include "ui/MainWindow.h"
#include "ui_MainWindow.h"
#include "widgets/AboutDlg.h"
#include "widgets/Fonts.h"
#include "widgets/KeyboardFocusFrame.h"
#include "widgets/SetLanguage.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Holds the window and the ui struct that setupUi fills; the ui pointers point at the host's
// children, so they stay valid only while host lives.
struct Form {
    QMainWindow host;
    Ui::MainWindow ui;
};

// Returns the text of labels and buttons and an empty string for any other widget, so container
// rows compare against an empty text.
QString visibleText(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    return QString();
}

// A widget's parent as the form names it: the scroll area's content widget sits in its viewport.
QString formParentName(QWidget* w) {
    // A QScrollArea puts its widget inside an internal viewport; skipping that viewport makes
    // scrollAreaWidgetContents report scrollArea as its parent, as the form names it.
    QWidget* parent = w->parentWidget();
    if (parent && parent->objectName() == QLatin1String("qt_scrollarea_viewport"))
        parent = parent->parentWidget();
    // A top-level widget has no parent, so the result is empty.
    return parent ? parent->objectName() : QString();
}

// Unlike the About test's version, this one skips Qt's internal qt_-prefixed children, such as the
// scroll area's viewport, so only designed widgets are listed, in children() order.
QStringList childNames(QWidget* parent) {
    QStringList names;
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && !w->objectName().startsWith(QLatin1String("qt_")))
            names << w->objectName();
    }
    return names;
}

} // namespace

class TestMainForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void resourcePictures_data();
    void resourcePictures();
    void formTree_data();
    void formTree();
    void formSettings();
    void stackingOrder();
    void styleSheetPaintsBackground();
    void backgroundIsTheArtwork();
    void styleSheetParses();
    void keyboardFocusFrame();
    void windowLooks();
    void titleBarButtons();
    void windowDrags();

private:
    MessageLog m_log;
    // One form per interface language, each set up after switching the language.
    std::unique_ptr<Form> m_forms[3];
    // Index-matched with m_forms and used to say which language failed.
    const char* m_languageNames[3] = {"Chinese", "English", "Spanish"};
};

void TestMainForm::initTestCase() {
    installFontSubstitutes();
    // An empty result means the style-sheet resource did not load.
    const QString sheet = readStyleSheet(QStringLiteral(":/Images/MainStyle.qss"));
    QVERIFY(!sheet.isEmpty());
    qApp->setStyleSheet(sheet);

    // This order matches m_languageNames and the text column order in formTree_data.
    const int codes[3] = {LanguageChinese, LanguageEnglish, LanguageSpanish};
    for (int i = 0; i < 3; ++i) {
        SetLanguage::instance()->setLanguage(codes[i]);
        QCOMPARE(SetLanguage::instance()->currentCode(), codes[i]);
        m_forms[i] = std::make_unique<Form>();
        // setupUi sets the texts in the language active at that moment, which is why each form
        // shows a different language in formTree.
        m_forms[i]->ui.setupUi(&m_forms[i]->host);
    }
    // Leaves Chinese active for the tests that follow.
    SetLanguage::instance()->setLanguage(LanguageChinese);
}

void TestMainForm::resourcePictures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("alpha");
    // The background's format comes from a build-defined macro; every other picture has a fixed
    // format.
    QTest::newRow("background") << "CH_Main" << QSize(1085, 700) << QByteArray(KORVANE_BACKGROUND_FORMAT)
                                << false;
    QTest::newRow("close") << "close_normal" << QSize(20, 20) << QByteArray("bmp") << false;
    QTest::newRow("close hover") << "close_focus" << QSize(20, 20) << QByteArray("bmp") << false;
    QTest::newRow("minimise") << "Min_Normal" << QSize(20, 20) << QByteArray("bmp") << false;
    QTest::newRow("minimise hover") << "Min_Focus" << QSize(20, 20) << QByteArray("bmp") << false;
    QTest::newRow("about") << "OptionMenu_Normal" << QSize(40, 40) << QByteArray("bmp") << false;
    QTest::newRow("about hover") << "OptionMenu_Focus" << QSize(40, 40) << QByteArray("bmp") << false;
    // The model frame pictures are the only PNGs here and the only ones with alpha, checked by the
    // corner test below.
    QTest::newRow("model frame") << "BTN_Normal" << QSize(172, 64) << QByteArray("png") << true;
    QTest::newRow("model frame hover") << "BTN_Focus" << QSize(172, 64) << QByteArray("png") << true;
    QTest::newRow("about background") << "About_BG" << QSize(348, 204) << QByteArray("bmp") << false;
    QTest::newRow("about close") << "MsgCLose" << QSize(18, 18) << QByteArray("bmp") << false;
    QTest::newRow("about close hover") << "MsgCLose_H" << QSize(18, 18) << QByteArray("bmp") << false;
}

// Every picture loads by its name without extension, in its stated format and size.
void TestMainForm::resourcePictures() {
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(QByteArray, format);
    QFETCH(bool, alpha);
    const QString path = QStringLiteral(":/Images/") + name;
    // No file exists under the bare name, so the reader below must find the picture by trying
    // format suffixes, as the style sheet's extension-less names require.
    QVERIFY(!QFile::exists(path));
    QVERIFY(QFile::exists(path + QLatin1Char('.') + QString::fromLatin1(format)));
    QImageReader reader(path);
    // format() reports the format the reader found, which must match the file's suffix.
    QCOMPARE(reader.format(), format);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    QCOMPARE(image.hasAlphaChannel(), alpha);
    if (alpha) {
        // The rounded corners are see-through, the middle is not.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QVERIFY(qAlpha(image.pixel(size.width() / 2, size.height() / 2)) > 200);
    }
}

// The texts column holds one string per language, in the same order as m_forms.
void TestMainForm::formTree_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QStringList>("texts"); // Chinese, English, Spanish

    // Empty strings for widgets without text; visibleText returns an empty QString for them too.
    const QStringList none = {QString(), QString(), QString()};
    QTest::newRow("QBtn_Close") << "QBtn_Close"
                                << "myPushButton"
                                << "centralWidget" << QRect(1050, 15, 20, 20) << none;
    QTest::newRow("label_waiting") << "label_waiting"
                                   << "FitLabel"
                                   << "centralWidget" << QRect(240, 640, 321, 31)
                                   << QStringList{u8"请稍后...", "Please wait...", "Por favor, espere."};
    QTest::newRow("QBtn_mini") << "QBtn_mini"
                               << "myPushButton"
                               << "centralWidget" << QRect(1015, 15, 20, 20) << none;
    QTest::newRow("label_supportmodel")
        << "label_supportmodel"
        << "FitLabel"
        << "centralWidget" << QRect(858, 50, 220, 60)
        << QStringList{u8"此软件支持以下设备型号",
                       "The software supports the following device models. Click to enter the demo.",
                       u8"El software admite los siguientes modelos, haga clic en la demostración"};
    QTest::newRow("widget_NO_Device") << "widget_NO_Device"
                                      << "QWidget"
                                      << "centralWidget" << QRect(190, 430, 461, 195) << none;
    QTest::newRow("label_check_nodevice")
        << "label_check_nodevice"
        << "FitLabel"
        << "widget_NO_Device" << QRect(30, 20, 398, 41)
        << QStringList{u8"未检测到设备！", "No device detected!", u8"¡No se ha detectado el dispositivo!"};
    QTest::newRow("label_nodevice_ties")
        << "label_nodevice_ties"
        << "FitLabel"
        << "widget_NO_Device" << QRect(40, 70, 378, 60)
        << QStringList{u8"请确保设备已经使用USB线连接到电脑",
                       "Please ensure that the device is connected to the computer using a USB cable",
                       u8"Asegúrese de que el dispositivo ya está conectado al ordenador con un cable USB"};
    QTest::newRow("QBtn_RetryLink") << "QBtn_RetryLink"
                                    << "FitPushButton"
                                    << "widget_NO_Device" << QRect(175, 140, 110, 31)
                                    << QStringList{u8"重试", "Retry", "Reinterpretar"};
    QTest::newRow("QCheck_Bar") << "QCheck_Bar"
                                << "QProgressBar"
                                << "widget_NO_Device" << QRect(50, 145, 360, 18) << none;
    // The panel covers x 40 to 431 and y 130 to 181 of widget_NO_Device, overlapping both the
    // retry button and the progress bar; stackingOrder tests that overlap.
    QTest::newRow("widget_fireware") << "widget_fireware"
                                     << "QWidget"
                                     << "widget_NO_Device" << QRect(40, 130, 391, 51) << none;
    QTest::newRow("QBtn_upgrade") << "QBtn_upgrade"
                                  << "FitPushButton"
                                  << "widget_fireware" << QRect(65, 10, 105, 30)
                                  << QStringList{u8"在线更新", "Update", u8"Actualización"};
    QTest::newRow("QBtn_Cancel") << "QBtn_Cancel"
                                 << "FitPushButton"
                                 << "widget_fireware" << QRect(225, 10, 90, 30)
                                 << QStringList{u8"取消", "Cancel", u8"Cancelación"};
    QTest::newRow("scrollArea") << "scrollArea"
                                << "QScrollArea"
                                << "centralWidget" << QRect(880, 120, 185, 551) << none;
    // The contents match the area's full size because the area resizes its widget.
    QTest::newRow("scrollAreaWidgetContents") << "scrollAreaWidgetContents"
                                              << "QWidget"
                                              << "scrollArea" << QRect(0, 0, 185, 551) << none;
    QTest::newRow("label_nodata") << "label_nodata"
                                  << "FitLabel"
                                  << "scrollAreaWidgetContents" << QRect(0, 200, 185, 41)
                                  << QStringList{u8"无数据", "No Data", "Sin datos"};
    QTest::newRow("QBtn_about") << "QBtn_about"
                                << "myPushButton"
                                << "centralWidget" << QRect(10, 0, 40, 40) << none;
}

void TestMainForm::formTree() {
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QStringList, texts);
    // Every row is checked in all three forms; where names the language in any failure.
    for (int i = 0; i < 3; ++i) {
        const QByteArray where = QByteArray(m_languageNames[i]);
        QMainWindow& host = m_forms[i]->host;
        auto* w = host.findChild<QWidget*>(name);
        QVERIFY2(w, where.constData());
        // metaObject()->className() gives the promoted class, such as myPushButton or FitLabel,
        // not the base class.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
        QCOMPARE(formParentName(w), parent);
        QCOMPARE(w->geometry(), geometry);
        // On a mismatch the message shows the language and the text actually found.
        QVERIFY2(visibleText(w) == texts.at(i),
                 qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(where), visibleText(w))));
    }
}

void TestMainForm::formSettings() {
    // Uses the Chinese form; none of the settings below depend on the language.
    QMainWindow& host = m_forms[0]->host;
    Ui::MainWindow& ui = m_forms[0]->ui;
    QCOMPARE(host.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(host.size(), QSize(1085, 700));
    // The form leaves the title empty; MainWindow sets it itself, as windowLooks checks.
    QVERIFY(host.windowTitle().isEmpty());
    QCOMPARE(host.centralWidget(), ui.centralWidget);
    QCOMPARE(ui.scrollArea->widget(), ui.scrollAreaWidgetContents);

    for (QLabel* label : {ui.label_waiting, ui.label_supportmodel, ui.label_check_nodevice,
                          ui.label_nodevice_ties, ui.label_nodata})
        QVERIFY2(label->alignment() == Qt::AlignCenter, qPrintable(label->objectName()));
    QVERIFY(ui.label_supportmodel->wordWrap());
    QVERIFY(ui.label_nodevice_ties->wordWrap());
    QVERIFY(!ui.label_check_nodevice->wordWrap());

    // Each pointer is cast to QWidget* so the braced list has one element type.
    for (QWidget* button : {static_cast<QWidget*>(ui.QBtn_Close), static_cast<QWidget*>(ui.QBtn_mini),
                            static_cast<QWidget*>(ui.QBtn_about), static_cast<QWidget*>(ui.QBtn_RetryLink),
                            static_cast<QWidget*>(ui.QBtn_upgrade), static_cast<QWidget*>(ui.QBtn_Cancel)})
        QVERIFY2(button->cursor().shape() == Qt::PointingHandCursor, qPrintable(button->objectName()));
    QVERIFY(ui.QBtn_Close->toolTip().isEmpty());

    QCOMPARE(ui.QCheck_Bar->minimum(), 0);
    QCOMPARE(ui.QCheck_Bar->maximum(), 100);
    QCOMPARE(ui.QCheck_Bar->value(), 24);
    QVERIFY(!ui.QCheck_Bar->isTextVisible());

    QCOMPARE(ui.scrollArea->frameShape(), QFrame::NoFrame);
    QCOMPARE(ui.scrollArea->focusPolicy(), Qt::WheelFocus);
    QCOMPARE(ui.scrollArea->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(ui.scrollArea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(ui.scrollArea->widgetResizable());
}

// Later siblings lie on top: the firmware buttons cover the retry button and the bar.
void TestMainForm::stackingOrder() {
    Ui::MainWindow& ui = m_forms[0]->ui;
    // Both lists are in children() order, which is also the painting order, with later widgets on
    // top. widget_NO_Device also holds QBtn_CancelDownload and label_download_size, which have no
    // formTree row.
    QCOMPARE(childNames(ui.centralWidget),
             (QStringList{"QBtn_Close", "label_waiting", "QBtn_mini", "label_supportmodel",
                          "widget_NO_Device", "scrollArea", "QBtn_about"}));
    QCOMPARE(childNames(ui.widget_NO_Device),
             (QStringList{"label_check_nodevice", "label_nodevice_ties", "QBtn_RetryLink", "QCheck_Bar",
                          "QBtn_CancelDownload", "label_download_size", "widget_fireware"}));
    QCOMPARE(childNames(ui.widget_fireware), (QStringList{"QBtn_upgrade", "QBtn_Cancel"}));
    QCOMPARE(childNames(ui.scrollAreaWidgetContents), QStringList{"label_nodata"});

    // Where the retry button, the bar and the firmware panel overlap, the topmost gets the point.
    QCOMPARE(ui.widget_NO_Device->childAt(QPoint(120, 150)), ui.QBtn_upgrade);
    // The unhidden check at (120, 150) lands on the bar and the panel; at (80, 20) inside the
    // panel it hits QBtn_upgrade, so childAt returns the deepest widget on top. Hiding the panel
    // tests the next layer.
    ui.widget_fireware->hide();
    // At (200, 150) both the bar and the retry button are hit, and the bar wins as the later
    // sibling.
    QCOMPARE(ui.widget_NO_Device->childAt(QPoint(200, 150)), ui.QCheck_Bar);
    // With the bar hidden too, the retry button is all that is left at that point.
    ui.QCheck_Bar->hide();
    QCOMPARE(ui.widget_NO_Device->childAt(QPoint(200, 150)), ui.QBtn_RetryLink);
    // Restores visibility, because the Chinese form is shared with the other tests.
    ui.widget_fireware->show();
    ui.QCheck_Bar->show();
}

// The application style sheet names the background without an extension; it must load and
// actually paint under the widgets.
void TestMainForm::styleSheetPaintsBackground() {
    // Cleared so only this window's warnings count; those mentioning "pixmap" signal a style-sheet
    // picture that failed to load.
    m_log.clear();
    QMainWindow host;
    Ui::MainWindow ui;
    // A fresh form is built here so it can be shown and painted without changing the shared ones.
    ui.setupUi(&host);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QImage shot = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY2(m_log.warningsContaining(QStringLiteral("pixmap")).isEmpty(),
             qPrintable(m_log.warnings().join('\n')));

    // Loaded by its bare name, the same way the style sheet names it.
    const QImage background =
        QImage(QStringLiteral(":/Images/CH_Main")).convertToFormat(QImage::Format_RGB32);
    // Free spots: the hero area, the title bar between the wordmark and the buttons, the column.
    for (const QPoint& p : {QPoint(420, 250), QPoint(500, 20), QPoint(860, 400), QPoint(100, 680)})
        QVERIFY2(shot.pixel(p) == background.pixel(p),
                 qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    // The status panel is a dark translucent plate over it.
    const QColor panel = shot.pixelColor(420, 560);
    // The plate must darken the background at (420, 560); the second test covers a background
    // already too dark for any darkening to show.
    QVERIFY(panel.lightness() < QColor(background.pixel(420, 560)).lightness() || panel.lightness() < 20);
}

// The build stores the background in a format that decodes fast; what the window shows is still
// the artwork's every pixel.
void TestMainForm::backgroundIsTheArtwork() {
#ifndef KORVANE_BACKGROUND_ARTWORK
    // The test is skipped when the build defines no path for the artwork's source file.
    QSKIP("the artwork's source file is not at hand in this build");
#else
    const QImage artwork(QStringLiteral(KORVANE_BACKGROUND_ARTWORK));
    QVERIFY(!artwork.isNull());
    const QImage embedded(QStringLiteral(":/Images/CH_Main"));
    QVERIFY(!embedded.isNull());
    // Comparing after RGB32 conversion ignores the storage format but still requires every pixel
    // to match.
    QCOMPARE(embedded.convertToFormat(QImage::Format_RGB32), artwork.convertToFormat(QImage::Format_RGB32));
#endif
}

// Qt drops every rule from a syntax error on, with only a warning: a probe rule placed after the
// whole sheet must take effect, and the scroll handle must get its grey.
void TestMainForm::styleSheetParses() {
    const QString sheet = readStyleSheet(QStringLiteral(":/Images/MainStyle.qss"));
    m_log.clear();
    // The probe rule comes last, so it only takes effect if every rule before it parsed.
    qApp->setStyleSheet(sheet + QStringLiteral("\r\nQLabel#styleProbe{color:#123456;}\r\n"));
    QWidget host;
    auto* probe = new QLabel(QStringLiteral("probe"), &host);
    probe->setObjectName(QStringLiteral("styleProbe"));
    auto* bar = new QScrollBar(Qt::Vertical, &host);
    // A page step equal to the range makes the handle half the track long, and value 0 puts it at
    // the top, where the sample point (2, 8) lies.
    bar->setRange(0, 100);
    bar->setPageStep(100);
    bar->setGeometry(0, 0, 4, 300);
    host.resize(100, 300);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // The warnings, probe colour and handle pixel are all read before the sheet is restored.
    const QStringList complaints = m_log.warningsContaining(QStringLiteral("parse"));
    const QColor probed = probe->palette().color(QPalette::WindowText);
    const QColor handle = bar->grab().toImage().pixelColor(2, 8);
    // The original sheet is restored before any check, since a failing QVERIFY returns at once and
    // would leave the probe sheet in place for later tests.
    qApp->setStyleSheet(sheet);
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints.join('\n')));
    QCOMPARE(probed, QColor(QStringLiteral("#123456")));
    QCOMPARE(handle, QColor(QStringLiteral("#838383")));
}

// Tab shows a frame round the focused control; focus from the mouse leaves the designed look.
void TestMainForm::keyboardFocusFrame() {
    // Installed before the form is built, so every control in it gets the keyboard ring.
    KeyboardFocusFrame::install();
    QMainWindow host;
    Ui::MainWindow ui;
    ui.setupUi(&host);
    // Hides the panel that covers the retry button, so the retry button's ring is visible in the
    // grabs.
    ui.widget_fireware->hide();
    ui.QBtn_about->setStatePixmaps(QStringLiteral(":/Images/OptionMenu_Normal"),
                                   QStringLiteral(":/Images/OptionMenu_Focus"));
    host.show();
    QVERIFY(QTest::qWaitForWindowActive(&host));
    // Giving focus by mouse reason sets a starting focus with no ring, so plain is the designed
    // look.
    ui.QBtn_about->setFocus(Qt::MouseFocusReason);
    const auto shoot = [&host] { return host.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const QImage plain = shoot();

    // The ring fills the band between the control grown by kRingGap and the control grown by
    // kRingGap + kRingWidth.
    const int out = KeyboardFocusFrame::kRingGap + KeyboardFocusFrame::kRingWidth;
    for (QWidget* target : {static_cast<QWidget*>(ui.QBtn_RetryLink), static_cast<QWidget*>(ui.scrollArea),
                            static_cast<QWidget*>(ui.QBtn_mini)}) {
        const QByteArray name = target->objectName().toLatin1();
        // By the keyboard: the ring outside the control, and nothing else changes.
        while (QApplication::focusWidget() != target) {
            QWidget* before = QApplication::focusWidget();
            QTest::keyClick(before, Qt::Key_Tab);
            QVERIFY2(QApplication::focusWidget() != before, name.constData());
        }
        const QImage keyboard = shoot();
        const QRect control(target->mapTo(&host, QPoint(0, 0)), target->size());
        const QRect outer = control.adjusted(-out, -out, out, out);
        const QRect inner = control.adjusted(-KeyboardFocusFrame::kRingGap, -KeyboardFocusFrame::kRingGap,
                                             KeyboardFocusFrame::kRingGap, KeyboardFocusFrame::kRingGap);
        // ring counts pixels of the ring colour inside the band; elsewhere counts every pixel
        // outside the band that differs from plain.
        int ring = 0, elsewhere = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x) {
                const QPoint p(x, y);
                if (outer.contains(p) && !inner.contains(p))
                    ring += keyboard.pixel(p) == KeyboardFocusFrame::ringColour().rgb();
                else
                    elsewhere += keyboard.pixel(p) != plain.pixel(p);
            }
        // The ring must cover more pixels than the control's perimeter; for the 110 x 31 retry
        // button that means more than 282.
        QVERIFY2(ring > 2 * (control.width() + control.height()), name.constData());
        QVERIFY2(elsewhere == 0, name.constData());

        // By the mouse, on the control itself and from another one (pressed and released off the
        // control, so that nothing is clicked): the designed look.
        const QPoint away(-30, -30);
        // Releasing at (-30, -30), off the control, gives focus by mouse without firing a click.
        QTest::mousePress(target, Qt::LeftButton);
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, away);
        QCOMPARE(QApplication::focusWidget(), target);
        QVERIFY2(shoot() == plain, name.constData());
        // Moves focus to the about button by mouse and back, so the target also gains mouse focus
        // from another control.
        QTest::mousePress(ui.QBtn_about, Qt::LeftButton);
        QTest::mouseRelease(ui.QBtn_about, Qt::LeftButton, Qt::NoModifier, away);
        QTest::mousePress(target, Qt::LeftButton);
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, away);
        QCOMPARE(QApplication::focusWidget(), target);
        QVERIFY2(shoot() == plain, name.constData());
        // Returns focus to the about button by mouse, so the next target starts from the same
        // plain state.
        ui.QBtn_about->setFocus(Qt::MouseFocusReason);
    }
}

void TestMainForm::windowLooks() {
    // Supplies the app, link and firmware objects that MainWindow's constructor takes.
    Owners owners;
    MainWindow window(owners.app, owners.link, owners.firmware);
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    // Unlike the bare form, MainWindow sets its title to the shared appTitle.
    QCOMPARE(window.windowTitle(), appTitle);
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    // Equal minimum and maximum sizes keep the window at exactly 1085 x 700.
    QCOMPARE(window.minimumSize(), QSize(1085, 700));
    QCOMPARE(window.maximumSize(), QSize(1085, 700));
    // The waiting label starts hidden in MainWindow, although the form creates it visible.
    QVERIFY(window.findChild<QLabel*>(QStringLiteral("label_waiting"))->isHidden());

    const struct {
        const char* name;
        QRect geometry;
    } buttons[] = {{"QBtn_Close", QRect(1050, 15, 20, 20)},
                   {"QBtn_mini", QRect(1015, 15, 20, 20)},
                   {"QBtn_about", QRect(10, 0, 40, 40)}};
    for (const auto& b : buttons) {
        auto* button = window.findChild<myPushButton*>(QString::fromLatin1(b.name));
        QVERIFY2(button, b.name);
        QCOMPARE(button->geometry(), b.geometry);
        // Each button's maximum size equals its geometry, so no layout can stretch it.
        QCOMPARE(button->maximumSize(), b.geometry.size());
    }

    // The title-bar pictures are cut from the background, so the idle buttons are invisible
    // seams: only the glyph differs from the background.
    window.show();
    // The grab at the close button's geometry must equal the idle close picture pixel for pixel.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage close =
        QImage(QStringLiteral(":/Images/close_normal")).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shot.copy(QRect(1050, 15, 20, 20)), close);
}

void TestMainForm::titleBarButtons() {
    Owners owners;
    MainWindow window(owners.app, owners.link, owners.firmware);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // About: a modal dialog without a parent, destroyed after it closes.
    QPointer<AboutDlg> seen;
    bool opened = false;
    // A timer without a context object fires inside the modal loop that the click opens, where
    // activeModalWidget is the About dialog. A QVERIFY in here only leaves the lambda, so opened
    // carries the result out.
    QTimer::singleShot(0, [&seen, &opened] {
        seen = qobject_cast<AboutDlg*>(QApplication::activeModalWidget());
        opened = !seen.isNull();
        if (seen) {
            QVERIFY(!seen->parentWidget());
            seen->close();
        }
    });
    // The click returns only after the modal dialog's loop has ended, which is why opened can be
    // checked right after it.
    QTest::mouseClick(window.findChild<myPushButton*>(QStringLiteral("QBtn_about")), Qt::LeftButton);
    QVERIFY(opened);
    // The QPointer is null only once the dialog object has been deleted.
    QVERIFY(seen.isNull()); // closed and gone
    QVERIFY(!QApplication::activeModalWidget());

    QTest::mouseClick(window.findChild<myPushButton*>(QStringLiteral("QBtn_mini")), Qt::LeftButton);
    // QTRY_VERIFY retries because the window system may apply the minimised state later.
    QTRY_VERIFY(window.windowState() & Qt::WindowMinimized);

    // Close ends the running event loop with 0.
    QEventLoop loop;
    // Queued so the click happens inside loop.exec() below, the loop that closing must end.
    QTimer::singleShot(0, &window, [&window] {
        QTest::mouseClick(window.findChild<myPushButton*>(QStringLiteral("QBtn_Close")), Qt::LeftButton);
    });
    // After ten seconds the loop ends with 99, so a close that fails to end the loop fails the
    // compare instead of hanging.
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(99); });
    QCOMPARE(loop.exec(), 0);
}

// The frameless window moves with a left-button drag on any free spot, and only then.
void TestMainForm::windowDrags() {
    Owners owners;
    MainWindow window(owners.app, owners.link, owners.firmware);
    window.move(50, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();
    const QPoint grip = window.mapToGlobal(QPoint(500, 20));
    // Builds and sends mouse events the same way as sendMouse in the About dialog test, with
    // global positions and held buttons given explicitly.
    const auto send = [&window](QEvent::Type type, const QPoint& global, Qt::MouseButton button,
                                Qt::MouseButtons held) {
        const QPointF local = window.mapFromGlobal(global);
        QMouseEvent event(type, local, local, global, button, held, Qt::NoModifier);
        QApplication::sendEvent(&window, &event);
    };

    // A right-button press starts no drag, so the move reporting the left button leaves the window
    // in place.
    send(QEvent::MouseButtonPress, grip, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, grip + QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(window.pos(), start);
    // Releasing the right button clears that press before the left-button drag.
    send(QEvent::MouseButtonRelease, grip, Qt::RightButton, Qt::NoButton);

    send(QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);
    // With both buttons held the window stays put, but the drag is not lost: the next move with
    // only the left held brings the window to start + (30, 20).
    send(QEvent::MouseMove, grip + QPoint(30, 20), Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    QCOMPARE(window.pos(), start);
    send(QEvent::MouseMove, grip + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(window.pos(), start + QPoint(30, 20));
    send(QEvent::MouseButtonRelease, grip + QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
    // After the release, a move reporting the left button held leaves the window at start + (30,
    // 20).
    send(QEvent::MouseMove, grip + QPoint(90, 90), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(window.pos(), start + QPoint(30, 20));
}

// QTEST_MAIN creates the full application object that the widgets, grabs and window checks need.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
