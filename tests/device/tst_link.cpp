// The link thread: transactions, lost links and stopping.

#include "app/AppGlobals.h"
#include "device/BufDataProce.h"
#include "device/DataCommunication.h"
#include "device/HID_UsbTool.h"
#include "device/LinkTimings.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// Long enough for any healthy stop, far shorter than a read's full time-out.
constexpr int stopBoundMs = 2000;
} // namespace

class TestLink : public QObject {
    Q_OBJECT

private slots:
    void init() {
        resetAppGlobals();
        resetDeviceLinkState();
        sendQueue.clear();
        setLinkTimeScale(1.0);
    }
    void cleanup() {
        resetDeviceLinkState();
        setLinkTimeScale(1.0);
    }

    void sendSysIdQueuesASystemDataRequest() {
        DataCommunication link;
        link.SendSYSID(5);
        QCOMPARE(sendQueue.head(), QByteArray::fromHex("787878EEA10100090500000008000000000000000000A4AA"));
    }

    // Without an open device a link idles: nothing is sent, nothing is reported.
    void linkWithoutDeviceIdles() {
        DataCommunication link;
        QSignalSpy closed(&link, &DataCommunication::USB_Closed);
        link.RequestVersion();
        linkActive = true;
        link.start();
        QTest::qWait(100);
        QVERIFY(link.isRunning());
        QCOMPARE(closed.count(), 0);
        QCOMPARE(sendQueue.size(), 1);
    }

    void stopOrDestroyWithoutDevice_data() {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("destroy");
        QTest::newRow("idle, stopThread") << false << false;
        QTest::newRow("idle, destroyed") << false << true;
        QTest::newRow("active without device, stopThread") << true << false;
        QTest::newRow("active without device, destroyed") << true << true;
    }
    void stopOrDestroyWithoutDevice() {
        QFETCH(bool, active);
        QFETCH(bool, destroy);
        auto link = std::make_unique<DataCommunication>();
        link->RequestVersion();
        linkActive = active;
        link->start();
        QTest::qWait(50);
        QElapsedTimer timer;
        timer.start();
        if (destroy) {
            link.reset();
        } else {
            link->stopThread();
            QVERIFY(link->wait(stopBoundMs));
        }
        QVERIFY2(timer.elapsed() < stopBoundMs, qPrintable(QString::number(timer.elapsed())));
        // Stopping empties the queue; destroying leaves it to the next link's request.
        QCOMPARE(sendQueue.isEmpty(), !destroy);
    }
};

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
