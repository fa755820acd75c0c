#include "widgets/FirstFrame.h"

#include <QWidget>
#include <QtTest>

#include <memory>

namespace {
// Counts its paints, so a test can tell whether work ran after the first one.
class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

struct Call {
    int count = 0;
    bool painted = false;
    int paintsBefore = -1;
};
} // namespace

class TestFirstFrame : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Work held for the first frame runs once, after the window has painted it.
    void runsOnceAfterTheFirstPaint() {
        PaintCounter window;
        window.resize(200, 100);
        Call call;
        afterFirstFrame(&window, 60000, [&](bool painted) {
            ++call.count;
            call.painted = painted;
            call.paintsBefore = window.paints;
        });
        window.show();
        QTRY_COMPARE(call.count, 1);
        QVERIFY(call.painted);
        QVERIFY(call.paintsBefore >= 1);
        window.update();
        QTRY_VERIFY(window.paints > call.paintsBefore);
        QTest::qWait(50);
        QCOMPARE(call.count, 1);
    }

    // A window that is shown but never drawn (minimised; here one that takes no updates) does not
    // hold the work for ever; one never shown does not run it, nor does one deleted first.
    void withoutAFrame() {
        PaintCounter offScreen;
        offScreen.setUpdatesEnabled(false);
        Call shownOnly;
        afterFirstFrame(&offScreen, 100, [&](bool painted) {
            ++shownOnly.count;
            shownOnly.painted = painted;
        });
        PaintCounter hidden;
        int hiddenCalls = 0;
        afterFirstFrame(&hidden, 100, [&](bool) { ++hiddenCalls; });
        auto gone = std::make_unique<PaintCounter>();
        int goneCalls = 0;
        afterFirstFrame(gone.get(), 100, [&](bool) { ++goneCalls; });
        gone->show();
        gone.reset();
        offScreen.show();
        QTRY_COMPARE(shownOnly.count, 1);
        QVERIFY(!shownOnly.painted);
        QCOMPARE(offScreen.paints, 0);
        QTest::qWait(300);
        QCOMPARE(hiddenCalls, 0);
        QCOMPARE(goneCalls, 0);
        QCOMPARE(shownOnly.count, 1);
    }
};

QTEST_MAIN(TestFirstFrame)
#include "tst_firstframe.moc"
