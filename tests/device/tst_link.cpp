// The link thread: transactions, lost links and stopping.

#include "device/link/DataCommunication.h"
#include "device/link/HID_UsbTool.h"
#include "device/link/LinkTimings.h"
#include "tests/support/Owners.h"
#include "tools/devsim/DeviceSimulator.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// Long enough for any healthy stop, far shorter than a read's full time-out.
constexpr int stopBoundMs = 2000;
// Generous wait for outcomes that must come.
constexpr int outcomeWaitMs = 15000;

ModelInfo model(const QString& mcuVersion) {
    ModelInfo m;
    m.macName = QStringLiteral("DSP");
    m.mcuVersion = mcuVersion;
    return m;
}

enum class Ending { StopThread, Destroy };
enum class LinkPhase { Idle, ReadWaiting, Replied };
} // namespace

Q_DECLARE_METATYPE(devsim::Fault)
Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(LinkPhase)

class TestLink : public QObject {
    Q_OBJECT

private slots:
    void init() {
        o = std::make_unique<Owners>();
        tool = std::make_unique<HID_UsbTool>(o->link);
        setLinkTimeScale(1.0);
    }
    void cleanup() {
        link.reset();
        tool.reset();
        o.reset();
        sim.reset();
        setLinkTimeScale(1.0);
    }

    void sendSysIdQueuesASystemDataRequest() {
        DataCommunication link(o->link, o->firmware, o->app.modelList);
        link.SendSYSID(5);
        QCOMPARE(o->link.sendQueue.head(),
                 QByteArray::fromHex("787878EEA10100090500000008000000000000000000A4AA"));
    }

    // Without an open device a link idles: nothing is sent, nothing is reported.
    void linkWithoutDeviceIdles() {
        DataCommunication link(o->link, o->firmware, o->app.modelList);
        QSignalSpy closed(&link, &DataCommunication::USB_Closed);
        link.RequestVersion();
        o->link.linkActive = true;
        link.start();
        QTest::qWait(100);
        QVERIFY(link.isRunning());
        QCOMPARE(closed.count(), 0);
        QCOMPARE(o->link.sendQueue.size(), 1);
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
        auto link = std::make_unique<DataCommunication>(o->link, o->firmware, o->app.modelList);
        link->RequestVersion();
        o->link.linkActive = active;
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
        QCOMPARE(o->link.sendQueue.isEmpty(), !destroy);
    }

    // One version request answered in various shapes: a single transaction,
    // one readSysDataOver, the queue empty afterwards.
    void versionReply_data() {
        QTest::addColumn<int>("reports");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<devsim::Fault>("fault");
        QTest::newRow("one report") << 1 << 0 << devsim::Fault::None;
        QTest::newRow("two reports 100 ms apart") << 2 << 100 << devsim::Fault::None;
        QTest::newRow("garbage before sync") << 1 << 0 << devsim::Fault::GarbageBeforeSync;
        QTest::newRow("'R' first, then the reply") << 1 << 0 << devsim::Fault::RetryThenReply;
    }
    void versionReply() {
        QFETCH(int, reports);
        QFETCH(int, gapMs);
        QFETCH(devsim::Fault, fault);
        openDevice(QStringLiteral("ABC1234V1.2"));
        sim->setReplySplit(0, reports, gapMs);
        sim->setFault(0, fault, 1);
        o->app.modelList = {model(QStringLiteral("XYZ0000")), model(QStringLiteral("ABC1234-V1"))};

        startLink();
        QTRY_COMPARE_WITH_TIMEOUT(overCount, 1, outcomeWaitMs);
        QCOMPARE(overVersion, QStringLiteral("ABC1234V1.2"));
        QVERIFY(o->link.modelMatched);
        QCOMPARE(overModel, 1);
        QVERIFY(o->link.sendQueue.isEmpty());

        stopLink();
        QCoreApplication::processEvents();
        QCOMPARE(overCount, 1);
        QCOMPARE(closedCount, 0);
        QCOMPARE(sim->receivedFrames().size(), 1);
    }

    // A link that ends: no reply within the read's time, or a version of no supported model.
    void linkEnds_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<devsim::Fault>("fault");
        QTest::newRow("no reply") << QStringLiteral("ABC1234V1.2") << devsim::Fault::Silence;
        QTest::newRow("reply after the read's time")
            << QStringLiteral("ABC1234V1.2") << devsim::Fault::LateReply;
        QTest::newRow("unsupported model") << QStringLiteral("QQQ0000V1.0") << devsim::Fault::None;
        QTest::newRow("version shorter than seven") << QStringLiteral("ABC123") << devsim::Fault::None;
    }
    void linkEnds() {
        QFETCH(QString, version);
        QFETCH(devsim::Fault, fault);
        setLinkTimeScale(0.1);
        openDevice(version);
        sim->setFault(0, fault);
        sim->setLateReplyMs(0, linkTimings().readWaitMs * 20);
        o->app.modelList = {model(QStringLiteral("ABC1234-V1"))};

        QElapsedTimer timer;
        timer.start();
        startLink();
        QTRY_VERIFY_WITH_TIMEOUT(closedCount > 0, outcomeWaitMs);
        if (fault != devsim::Fault::None) // the read waited its full time first
            QVERIFY(timer.elapsed() >= linkTimings().readWaitMs);
        stopLink(); // as the window does on USB_Closed
        QCoreApplication::processEvents();
        QCOMPARE(overCount, 0);
        QVERIFY(!o->link.modelMatched);
        QCOMPARE(overVersion, QString());
    }

    // The device leaves, or the window closes the handle, while the thread waits for a
    // reply: the read fails at once and the link reports itself lost.
    void readFailsWhenTheDeviceGoes_data() {
        QTest::addColumn<bool>("unplug");
        QTest::newRow("unplugged") << true;
        QTest::newRow("CloseUSB from the GUI thread") << false;
    }
    void readFailsWhenTheDeviceGoes() {
        QFETCH(bool, unplug);
        openDevice(QStringLiteral("ABC1234V1.2"));
        sim->setFault(0, devsim::Fault::Silence);
        startLink();
        QVERIFY(sim->waitForFrames(1, outcomeWaitMs));

        QElapsedTimer timer;
        timer.start();
        if (unplug)
            QVERIFY(sim->unplug(0));
        else
            QVERIFY(tool->CloseUSB());
        QTRY_VERIFY_WITH_TIMEOUT(closedCount > 0, outcomeWaitMs);
        QVERIFY2(timer.elapsed() < stopBoundMs, qPrintable(QString::number(timer.elapsed())));

        // The thread lives on without the device until the window stops it.
        QVERIFY(link->isRunning());
        stopLink();
    }

    // Stopping or destroying a link returns promptly whatever it is doing,
    // and a stopped link reports nothing more.
    void stopOrDestroyWithDevice_data() {
        QTest::addColumn<LinkPhase>("state");
        QTest::addColumn<Ending>("ending");
        const QList<QPair<const char*, LinkPhase>> states = {{"idle", LinkPhase::Idle},
                                                             {"read waiting", LinkPhase::ReadWaiting},
                                                             {"replied", LinkPhase::Replied}};
        for (const auto& [name, state] : states) {
            QTest::addRow("%s, stopThread", name) << state << Ending::StopThread;
            QTest::addRow("%s, destroyed", name) << state << Ending::Destroy;
        }
    }
    void stopOrDestroyWithDevice() {
        QFETCH(LinkPhase, state);
        QFETCH(Ending, ending);
        openDevice(QStringLiteral("ABC1234V1.2"));
        o->app.modelList = {model(QStringLiteral("ABC1234-V1"))};
        if (state == LinkPhase::ReadWaiting)
            sim->setFault(0, devsim::Fault::Silence);
        if (state == LinkPhase::Idle)
            o->link.linkActive = false;

        startLink();
        if (state == LinkPhase::ReadWaiting)
            QVERIFY(sim->waitForFrames(1, outcomeWaitMs));
        if (state == LinkPhase::Replied)
            QTRY_COMPARE_WITH_TIMEOUT(overCount, 1, outcomeWaitMs);
        if (state == LinkPhase::Idle)
            QTest::qWait(50);

        QElapsedTimer timer;
        timer.start();
        if (ending == Ending::StopThread) {
            link->stopThread();
            QVERIFY(link->wait(stopBoundMs));
        } else {
            link.reset();
        }
        QVERIFY2(timer.elapsed() < stopBoundMs, qPrintable(QString::number(timer.elapsed())));
        QCoreApplication::processEvents();
        QCOMPARE(closedCount, 0);
    }

    // The window lets its link end on its own after stopThread; the link state it works on may go
    // at once (main() ends, a test case ends), and must outlive the thread's last access.
    void linkStateOutlivesAStoppedLink() {
        openDevice(QStringLiteral("ABC1234V1.2"));
        sim->setFault(0, devsim::Fault::Silence);
        startLink();
        QVERIFY(sim->waitForFrames(1, outcomeWaitMs));
        link->stopThread();
        QElapsedTimer timer;
        timer.start();
        tool.reset();
        o.reset();
        QVERIFY2(timer.elapsed() < stopBoundMs, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(link->wait(stopBoundMs));
    }

private:
    void openDevice(const QString& version) {
        sim = std::make_unique<devsim::DeviceSimulator>();
        QVERIFY2(sim->isReady(), qPrintable(sim->errorText()));
        devsim::DeviceOptions options;
        options.versionText = version;
        QCOMPARE(sim->addDevice(options), 0);
        o->link.currentDevicePath = sim->nodePath(0);
        QVERIFY(tool->OpenUSB());
        o->link.linkActive = true;
    }
    // As the window starts a normal link: the version request first, then the thread.
    // Outcomes reach this (GUI) thread queued, as they reach the window.
    void startLink() {
        overCount = 0;
        overVersion.clear();
        overModel = -1;
        closedCount = 0;
        link = std::make_unique<DataCommunication>(o->link, o->firmware, o->app.modelList);
        connect(link.get(), &DataCommunication::readSysDataOver, this,
                [this](const QString& version, int model) {
                    ++overCount;
                    overVersion = version;
                    overModel = model;
                });
        connect(link.get(), &DataCommunication::USB_Closed, this, [this] { ++closedCount; });
        link->RequestVersion();
        link->start();
    }
    void stopLink() {
        link->stopThread();
        QVERIFY(link->wait(stopBoundMs));
    }

    std::unique_ptr<devsim::DeviceSimulator> sim;
    std::unique_ptr<Owners> o;
    std::unique_ptr<HID_UsbTool> tool;
    std::unique_ptr<DataCommunication> link;
    int overCount = 0;
    QString overVersion; // what the last readSysDataOver carried
    int overModel = -1;
    int closedCount = 0;
};

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
