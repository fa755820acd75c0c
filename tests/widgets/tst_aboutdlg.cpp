/*
 * Checks the About dialog from several sides: its fixed form under each interface language, its
 * painted style-sheet pictures, closing through its own button, and dragging the frameless window
 * with the mouse. The form check looks at size, title, window flags, child widgets, label
 * geometry, texts and style sheets. The drag test builds mouse events with explicit global
 * positions and held-button states through sendMouse, so the dialog sees exactly the button
 * combinations each data row names. m_log gathers the messages raised while the dialog loads its
 * pictures, and picturesPaint clears it first so only that dialog's warnings count.
 */
#include "MessageLog.h"

#include "core/AppContext.h"
#include "widgets/AboutDlg.h"
#include "widgets/SetLanguage.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

// Lists the object names of the direct widget children in children() order, skipping non-widget
// QObjects, so a comparison checks both which widgets exist and their order.
QStringList childNames(QWidget* parent) {
    QStringList names;
    for (QObject* child : parent->children())
        if (child->isWidgetType())
            names << child->objectName();
    return names;
}

// Mouse events with explicit screen positions and held buttons, as a window system sends them.
void sendMouse(QWidget* w, QEvent::Type type, const QPoint& global, Qt::MouseButton button,
               Qt::MouseButtons held) {
    // The local point is passed as both the local and the window position, which holds only
    // because the target is itself a top-level window.
    const QPointF local = w->mapFromGlobal(global);
    QMouseEvent event(type, local, local, global, button, held, Qt::NoModifier);
    // sendEvent delivers the event synchronously, so a position check on the next line already
    // sees its effect.
    QApplication::sendEvent(w, &event);
}

} // namespace

class TestAboutDlg : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formAndTexts_data();
    void formAndTexts();
    void picturesPaint();
    void closesOnItsButton();
    void dragging_data();
    void dragging();

private:
    MessageLog m_log;
};

// Runs formAndTexts once for each of the three interface languages.
void TestAboutDlg::formAndTexts_data() {
    QTest::addColumn<int>("language");
    QTest::newRow("Chinese") << int(LanguageChinese);
    QTest::newRow("English") << int(LanguageEnglish);
    QTest::newRow("Spanish") << int(LanguageSpanish);
}

// The catalogues carry nothing for the dialog: it reads the same in every language.
void TestAboutDlg::formAndTexts() {
    QFETCH(int, language);
    // A failed catalogue load leaves the code unchanged, so the compare below proves the language
    // really switched before the dialog is built.
    SetLanguage::instance()->setLanguage(language);
    QCOMPARE(SetLanguage::instance()->currentCode(), language);

    AboutDlg dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("AboutDlg"));
    QCOMPARE(dialog.size(), QSize(348, 204));
    // The title stays this Chinese text whatever language is active.
    QCOMPARE(dialog.windowTitle(), QStringLiteral(u"关于"));
    QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(dialog.isWindow());
    // The expected order is the children() order, so reordering widget creation in the dialog
    // breaks this line.
    QCOMPARE(childNames(&dialog),
             (QStringList{"QLabel_About_copyright", "QB_CloseDlg", "QWidget_Title_Label",
                          "QLabel_About_softwareTitle", "QLabel_About_softwareVersion"}));

    // Expected geometry, text and style sheet for each label; the close button is a QPushButton
    // and is checked separately below.
    const struct {
        const char* name;
        QRect geometry;
        QString text;
        QString sheet;
    } rows[] = {
        {"QLabel_About_copyright", QRect(10, 140, 331, 41), QStringLiteral(KORVANE_COPYRIGHT),
         QStringLiteral("color:#848484;")},
        {"QWidget_Title_Label", QRect(35, 2, 151, 25), QStringLiteral(u"关于"),
         QStringLiteral("color:#a9a9a9;font-size:12px;")},
        {"QLabel_About_softwareTitle", QRect(91, 90, 101, 31), QStringLiteral(u"软件版本："),
         QStringLiteral("color:#fff;")},
        {"QLabel_About_softwareVersion", QRect(200, 91, 141, 31), QStringLiteral("V1.0.0"),
         QStringLiteral("color:#848484;")},
    };
    for (const auto& row : rows) {
        // findChild searches recursively by object name; QVERIFY2 names the missing label when the
        // lookup fails.
        auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(row.name));
        QVERIFY2(label, row.name);
        QCOMPARE(label->geometry(), row.geometry);
        QCOMPARE(label->text(), row.text);
        QCOMPARE(label->styleSheet(), row.sheet);
    }
    // The version label must show the same value as the shared appVersion string.
    QCOMPARE(appVersion, QStringLiteral("V1.0.0"));

    auto* close = dialog.findChild<QPushButton*>(QStringLiteral("QB_CloseDlg"));
    QVERIFY(close);
    QCOMPARE(close->geometry(), QRect(320, 6, 16, 16));
    QCOMPARE(close->cursor().shape(), Qt::PointingHandCursor);
    // The button carries no text, since its look comes wholly from its style-sheet picture,
    // checked in picturesPaint.
    QVERIFY(close->text().isEmpty());
    // Restores Chinese so each data row, and the later tests in this process, start from the same
    // language.
    SetLanguage::instance()->setLanguage(LanguageChinese);
}

// Both style sheet pictures load and paint: the background and the close button's picture.
void TestAboutDlg::picturesPaint() {
    // Cleared so that only warnings raised while this dialog loads and paints are counted.
    m_log.clear();
    AboutDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Converting both the grab and the resource image to RGB32 makes the pixel comparisons
    // independent of their stored formats.
    const QImage shot = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY2(m_log.warnings().isEmpty(), qPrintable(m_log.warnings().join('\n')));

    const QImage background =
        QImage(QStringLiteral(":/Images/About_BG.bmp")).convertToFormat(QImage::Format_RGB32);
    // These three points lie under no child widget, so the background must show through unchanged;
    // a failure reports the point as "x,y".
    for (const QPoint& p : {QPoint(174, 60), QPoint(5, 190), QPoint(250, 20)})
        QVERIFY2(shot.pixel(p) == background.pixel(p),
                 qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    // The close button shows the top-left 16 x 16 of its 18 x 18 picture.
    const QImage closeImage =
        QImage(QStringLiteral(":/Images/MsgCLose.bmp")).convertToFormat(QImage::Format_RGB32);
    // The shot is in dialog coordinates, so the button's 16 x 16 area starts at its geometry (320,
    // 6).
    QCOMPARE(shot.copy(QRect(320, 6, 16, 16)), closeImage.copy(0, 0, 16, 16));
}

void TestAboutDlg::closesOnItsButton() {
    AboutDlg dialog;
    // Counts finished emissions to prove the dialog ends exactly once.
    QSignalSpy finished(&dialog, &QDialog::finished);
    // A zero timer fires inside exec()'s event loop, once the modal dialog runs; clicking before
    // exec() would leave exec() waiting for ever.
    QTimer::singleShot(0, &dialog, [&dialog] {
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("QB_CloseDlg")), Qt::LeftButton);
    });
    // The close button must reject the dialog.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!dialog.isVisible());
}

// Each row gives the button pressed, the buttons reported held during the move, whether a release
// comes before the move, and whether the dialog is expected to follow.
void TestAboutDlg::dragging_data() {
    QTest::addColumn<int>("pressedButton");
    QTest::addColumn<int>("heldButtons");
    QTest::addColumn<bool>("releaseFirst");
    QTest::addColumn<bool>("moves");
    const int left = Qt::LeftButton;
    const int right = Qt::RightButton;
    QTest::newRow("left drag") << left << left << false << true;
    // With left and right both held during the move, the dialog must stay put.
    QTest::newRow("left and right held") << left << (left | right) << false << false;
    // A right-button press starts no drag, even though the following move reports the left button
    // held.
    QTest::newRow("right press") << right << left << false << false;
    // The release in this row is sent as a right-button release while the left is still held, so
    // the row expects any release to end the drag.
    QTest::newRow("after release") << left << left << true << false;
}

void TestAboutDlg::dragging() {
    QFETCH(int, pressedButton);
    QFETCH(int, heldButtons);
    const auto pressed = Qt::MouseButton(pressedButton);
    const Qt::MouseButtons heldWhileMoving(heldButtons);
    QFETCH(bool, releaseFirst);
    QFETCH(bool, moves);

    AboutDlg dialog;
    // Starts from a known position so the expected end position is start plus the offset.
    dialog.move(100, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPoint start = dialog.pos();
    // Local (150, 60) lies under none of the dialog's labels or its close button.
    const QPoint grip = dialog.mapToGlobal(QPoint(150, 60));
    // For the left-drag row the dialog must end at start + (37, 21).
    const QPoint delta(37, 21);

    sendMouse(&dialog, QEvent::MouseButtonPress, grip, pressed, pressed);
    if (releaseFirst)
        sendMouse(&dialog, QEvent::MouseButtonRelease, grip, Qt::RightButton, pressed);
    sendMouse(&dialog, QEvent::MouseMove, grip + delta, Qt::NoButton, heldWhileMoving);
    QCOMPARE(dialog.pos(), moves ? start + delta : start);

    // After the release, a move reporting the left button held, with no new press, must not move
    // the dialog any further.
    sendMouse(&dialog, QEvent::MouseButtonRelease, grip + delta, pressed, Qt::NoButton);
    sendMouse(&dialog, QEvent::MouseMove, grip + 2 * delta, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(dialog.pos(), moves ? start + delta : start);
}

QTEST_MAIN(TestAboutDlg)
#include "tst_aboutdlg.moc"
