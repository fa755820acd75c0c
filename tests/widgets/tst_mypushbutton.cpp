/*
 * Checks a custom push button through Qt Test: what its constructor sets, how its normal and hover
 * pictures fix its size, how enter and leave events drive its hover flag and signals, which mouse
 * actions raise which signals, and what it paints in each state. initTestCase writes two
 * plain-colour PNGs into a temporary directory that later cases load by path, so it has to run
 * before them. The painting cases put the button inside a host widget and wait for the button's
 * delayed style sheet before grabbing pixels, because until it arrives the screen shows a
 * different state.
 */
#include "widgets/myPushButton.h"

#include <QPixmapCache>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Counts pixels that are clearly of one primary colour, so anti-aliased text still shows.
int countPixels(const QImage& image, const std::function<bool(QColor)>& match) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += match(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

bool isGreen(QColor c) {
    // Thresholds instead of exact colours, so blended edge pixels of the letter still count when
    // they are mostly one primary colour.
    return c.green() > 180 && c.red() < 80 && c.blue() < 80;
}
bool isRed(QColor c) {
    return c.red() > 180 && c.green() < 80 && c.blue() < 80;
}

// The button gives itself its transparent style sheet 200 ms after it is made; from then on its
// palette's window brush is transparent and its place on screen shows the host behind it. Showing a
// window can take longer than that (Wine on a busy machine), so wait until the style sheet is in:
// the same state on every platform and load.
bool showSettled(QWidget& host, const myPushButton* button) {
    host.show();
    return QTest::qWaitForWindowExposed(&host) &&
           QTest::qWaitFor([button] { return !button->styleSheet().isEmpty(); });
}

void sendEnter(QWidget* w) {
    // A bare Enter event with no position is enough here, and sendEvent delivers it at once, so
    // the checks that follow already see its effect.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(w, &enter);
}

} // namespace

class TestMyPushButton : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void constructorSetup();
    void statePixmapsFixSize_data();
    void statePixmapsFixSize();
    void hoverFollowsEnabled_data();
    void hoverFollowsEnabled();
    void rightClickOnRelease();
    void leftClickAndDoubleClick();
    void paintsStatePictureAndTextColour_data();
    void paintsStatePictureAndTextColour();
    void nullPictureFillsWindowColour();

private:
    // Holds the generated pictures and is removed with the test object, so their paths stay valid
    // for every case.
    QTemporaryDir m_dir;
    // Full paths of the 60x40 black and 90x70 blue pictures, filled in by initTestCase.
    QString m_black;
    QString m_blue;
};

void TestMyPushButton::initTestCase() {
    QVERIFY(m_dir.isValid());
    QImage black(60, 40, QImage::Format_RGB32);
    black.fill(Qt::black);
    m_black = m_dir.filePath(QStringLiteral("black.png"));
    QVERIFY(black.save(m_black));
    // Larger than the normal picture: drawn unscaled, the button keeps the normal size.
    QImage blue(90, 70, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    m_blue = m_dir.filePath(QStringLiteral("blue.png"));
    QVERIFY(blue.save(m_blue));
}

void TestMyPushButton::constructorSetup() {
    // Raise the limit first, so the check below passes only if the constructor itself sets it to
    // 1; the cache is global, so this affects every later case in the process.
    QPixmapCache::setCacheLimit(10240);
    myPushButton button;
    QCOMPARE(QPixmapCache::cacheLimit(), 1);
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(button.isFlat());
    QCOMPARE(button.itemData, QVariant(0));
    QVERIFY(!button.isHovered());
    // Right after construction the style sheet is still empty; QTRY_COMPARE then runs the event
    // loop until the delayed one appears, or fails after its default timeout.
    QVERIFY(button.styleSheet().isEmpty());
    QTRY_COMPARE(button.styleSheet(), QStringLiteral("QPushButton{background:transparent;}"));
}

void TestMyPushButton::statePixmapsFixSize_data() {
    QTest::addColumn<QString>("normal");
    QTest::addColumn<QString>("hover");
    QTest::addColumn<QSize>("size");
    QTest::newRow("title bar, no extension") << ":/Images/close_normal"
                                             << ":/Images/close_focus" << QSize(20, 20);
    QTest::newRow("about, no extension") << ":/Images/OptionMenu_Normal"
                                         << ":/Images/OptionMenu_Focus" << QSize(40, 40);
    QTest::newRow("model frame") << ":/Images/BTN_Normal"
                                 << ":/Images/BTN_Focus" << QSize(172, 64);
    // An empty hover path still lets the normal picture fix the size.
    QTest::newRow("with extension") << ":/Images/About_BG.bmp"
                                    << "" << QSize(348, 204);
    // black.png is 60x40 and blue.png is 90x70, so the expected 60x40 shows that the size comes
    // from the normal picture and not from the larger hover one.
    QTest::newRow("hover larger, normal rules") << "black"
                                                << "blue" << QSize(60, 40);
    // A normal picture that fails to load, or an empty path, gives a fixed size of 0x0 whatever
    // hover picture is given.
    QTest::newRow("normal missing") << ":/Images/no_such_picture"
                                    << ":/Images/close_focus" << QSize(0, 0);
    QTest::newRow("normal empty") << ""
                                  << ":/Images/close_focus" << QSize(0, 0);
}

void TestMyPushButton::statePixmapsFixSize() {
    QFETCH(QString, normal);
    QFETCH(QString, hover);
    QFETCH(QSize, size);
    // Rows name the generated pictures by short keys because their temporary paths are known only
    // at run time; every other path passes through unchanged.
    const auto resolve = [this](const QString& p) {
        return p == QLatin1String("black") ? m_black : p == QLatin1String("blue") ? m_blue : p;
    };
    myPushButton button;
    // Resizing first means a leftover 100x100 would fail the checks; equal minimum and maximum
    // sizes show that the size is fixed.
    button.resize(100, 100);
    button.setStatePixmaps(resolve(normal), resolve(hover));
    QCOMPARE(button.size(), size);
    QCOMPARE(button.minimumSize(), size);
    QCOMPARE(button.maximumSize(), size);
}

void TestMyPushButton::hoverFollowsEnabled_data() {
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled") << true;
    QTest::newRow("disabled") << false;
}

void TestMyPushButton::hoverFollowsEnabled() {
    QFETCH(bool, enabled);
    myPushButton button;
    button.setEnabled(enabled);
    QSignalSpy entered(&button, &myPushButton::mouseEntered);
    QSignalSpy left(&button, &myPushButton::mouseLeaved);

    sendEnter(&button);
    // Enter is signalled even when the button is disabled, but the hover flag is set only when it
    // is enabled.
    QCOMPARE(entered.count(), 1);
    QCOMPARE(button.isHovered(), enabled);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    QCOMPARE(left.count(), 1);
    QVERIFY(!button.isHovered());
}

void TestMyPushButton::rightClickOnRelease() {
    myPushButton button;
    button.setStatePixmaps(QStringLiteral(":/Images/BTN_Normal"), QStringLiteral(":/Images/BTN_Focus"));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy right(&button, &myPushButton::rightButtonClicked);
    QSignalSpy clicked(&button, &QPushButton::clicked);

    // A point inside the 172x64 BTN_Normal picture, so the press and the release land on the
    // button.
    const QPoint at(30, 12);
    QTest::mousePress(&button, Qt::RightButton, {}, at);
    // Nothing is emitted on press; the signal comes on release and carries the global position,
    // and clicked stays silent for the right button.
    QCOMPARE(right.count(), 0);
    QTest::mouseRelease(&button, Qt::RightButton, {}, at);
    QCOMPARE(right.count(), 1);
    QCOMPARE(right.at(0).at(0).toPoint(), button.mapToGlobal(at));
    QCOMPARE(clicked.count(), 0);
}

void TestMyPushButton::leftClickAndDoubleClick() {
    myPushButton button;
    button.setStatePixmaps(QStringLiteral(":/Images/BTN_Normal"), QStringLiteral(":/Images/BTN_Focus"));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy right(&button, &myPushButton::rightButtonClicked);
    QSignalSpy clicked(&button, &QPushButton::clicked);
    QSignalSpy doubled(&button, &myPushButton::doubleClicked);

    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(30, 12));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(right.count(), 0);
    QCOMPARE(doubled.count(), 0);

    // Only doubleClicked is checked after the double click.
    QTest::mouseDClick(&button, Qt::LeftButton, {}, QPoint(30, 12));
    QCOMPARE(doubled.count(), 1);
}

void TestMyPushButton::paintsStatePictureAndTextColour_data() {
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("normal") << false << true;
    QTest::newRow("hovered") << true << true;
    QTest::newRow("disabled") << false << false;
}

void TestMyPushButton::paintsStatePictureAndTextColour() {
    QFETCH(bool, hovered);
    QFETCH(bool, enabled);
    // The button is a child of a host, so grabbing the host shows the button over the host's
    // window colour, as on screen.
    QWidget host;
    host.resize(200, 200);
    auto* button = new myPushButton(&host);
    button->setStatePixmaps(m_black, m_blue);
    button->setStateTextColors(QColor(Qt::green), QColor(Qt::red));
    button->setText(QStringLiteral("H")); // taken over as the button text at paint time
    button->setTextPixelSize(30);
    button->setEnabled(enabled);
    QVERIFY(showSettled(host, button));
    if (hovered)
        sendEnter(button);

    // The host where the button is, as the screen shows it: the button's own grab would lie over
    // its transparent window brush.
    const QImage image = host.grab(button->geometry()).toImage();
    // 60x40 in every row: the normal picture fixes the size, and the 90x70 hover picture is not
    // scaled to fit it.
    QCOMPARE(image.size(), QSize(60, 40));
    // A corner pixel that the single letter is expected not to reach, so it shows the state
    // picture itself.
    const QColor corner = image.pixelColor(1, 1);
    if (hovered) {
        QCOMPARE(corner, QColor(Qt::blue));
        // More than 10 red pixels shows the hover text colour was used, and no green at all shows
        // the normal colour was not.
        QVERIFY(countPixels(image, isRed) > 10);
        QCOMPARE(countPixels(image, isGreen), 0);
    } else if (enabled) {
        QCOMPARE(corner, QColor(Qt::black));
        QVERIFY(countPixels(image, isGreen) > 10);
        QCOMPARE(countPixels(image, isRed), 0);
    } else {
        // Half opacity over the window colour: neither the picture nor the background.
        const QColor window = host.palette().color(QPalette::Window);
        QVERIFY(corner != QColor(Qt::black));
        // Black adds nothing at half opacity, so the red channel is about half the window's: a
        // window red of 239 gives 239 / 2 = 119, and 118 to 121 passes.
        QVERIFY(qAbs(corner.red() - window.red() / 2) <= 2);
    }
}

void TestMyPushButton::nullPictureFillsWindowColour() {
    QWidget host;
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    host.setPalette(palette);
    auto* button = new myPushButton(&host);
    // A picture that fails to load leaves the size at 0x0, so a fixed size is set afterwards.
    button->setStatePixmaps(QStringLiteral(":/Images/no_such_picture"), m_blue);
    QCOMPARE(button->size(), QSize(0, 0));
    button->setFixedSize(50, 30);
    button->setButtonText(QStringLiteral("H"));
    button->setTextPixelSize(30);

    QVERIFY(showSettled(host, button));

    // The button's own pixels: it must fill its place itself, not leave it to what lies behind.
    const QImage image = button->grab().toImage();
    QCOMPARE(image.size(), QSize(50, 30));
    const int all = image.width() * image.height();
    // All 50 * 30 = 1500 pixels must match the window colour, so neither the letter nor anything
    // else may show.
    QCOMPARE(countPixels(image, [](QColor c) { return c == QColor(10, 200, 30); }), all);
}

QTEST_MAIN(TestMyPushButton)
#include "tst_mypushbutton.moc"
