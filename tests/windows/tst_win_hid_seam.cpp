// The Windows HID backend under Wine against simulated devices on an emulated USB bus: SetupAPI
// enumeration and HidD_GetAttributes, the exclusive overlapped open, 65-byte writes and reads, time-out
// and cancel, a device leaving during a read, and WM_DEVICECHANGE arrivals and removals. Wine's HID bus
// reads the simulator's hidraw nodes; the simulator is driven through its request port.
#include "DevsimClient.h"
#include "device/hid/HidDevice.h"
#include "device/hid/HidMonitor.h"
#include "device/link/HID_UsbTool.h"
#include "tests/support/Owners.h"

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <future>

using namespace hid;

namespace {

constexpr int listedWithinMs = 30000;
// Wine drops about one arrival in thirty on a busy machine: a device not listed is plugged in once
// more, and only a second drop in a row fails the case.
constexpr int replugs = 1;

QByteArray versionRequest() {
    // 78 78 78 EE | A2 01 | 00 | 09 | 04 | 00 | 00 00 | 08 00 | eight zeros | checksum | AA
    return QByteArray::fromHex("787878eea20100090400000008000000000000000000a6aa");
}

QByteArray asReport(const QByteArray& data) {
    QByteArray r(reportLength, '\0');
    r.replace(1, data.size(), data);
    return r;
}

// The data bytes of `count` reports, or less when a read does not bring a whole report.
QByteArray readReports(HidHandle& h, int count, int timeoutMs = 10000) {
    QByteArray data;
    for (int i = 0; i < count; ++i) {
        quint8 report[reportLength] = {};
        const HidReadStatus s = h.readReport(report, timeoutMs);
        if (s != HidReadStatus::Ready && s != HidReadStatus::Completed)
            break;
        if (report[0] != 0)
            return "<report ID not 0>";
        data.append(reinterpret_cast<const char*>(report + 1), reportDataLength);
    }
    return data;
}

using ReadResult = std::future<HidReadStatus>;

// A read of up to 20 s on another thread, begun when this returns.
ReadResult readOnThread(const HidHandlePtr& handle) {
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> begun = started->get_future();
    ReadResult reader = std::async(std::launch::async, [h = handle, started] {
        quint8 buffer[reportLength];
        started->set_value();
        return h->readReport(buffer, 20000);
    });
    begun.wait();
    return reader;
}

} // namespace

class TestWinHidSeam : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void enumeration();
    void writeAndReadWholeReports();
    void repliesOverSeveralReports_data();
    void repliesOverSeveralReports();
    void timeOutAndCancel();
    void notificationsCarryThePath();
    void deviceLeavingDuringRead();
    void cleanupTestCase();

private:
    HidHandlePtr openDevice() {
        HidOpenError error = HidOpenError::Failed;
        HidHandlePtr h = openHidDevice(m_device.path, &error);
        return error == HidOpenError::None ? h : HidHandlePtr();
    }

    DevsimClient m_sim;
    HidDeviceInfo m_device;
};

void TestWinHidSeam::initTestCase() {
    const QString error = m_sim.connectToSimulator();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Wine takes a removal for the first device it still holds under the removed hidraw node: every
    // plug gets a node of its own, so a removal always finds the device that left.
    QVERIFY(m_sim.ok(QStringLiteral("fresh-nodes 1")));
    QCOMPARE(m_sim.call(QStringLiteral("add")), QStringLiteral("ok 0"));
    m_device = m_sim.waitPlugged(0, 0x0483, 0x5750, 0x0200, replugs, listedWithinMs);
    QVERIFY2(!m_device.path.isEmpty(), "the simulated device was not listed within 30 s");
}

// Identity from the system's attributes; only the supported device is picked, not Wine's own HID
// mouse and keyboard, nor a device of another version.
void TestWinHidSeam::enumeration() {
    QVERIFY(!m_device.location.isEmpty());
    QCOMPARE(m_device.path, m_device.path.toLower()); // one spelling for enumeration and messages
    const QList<HidDeviceInfo> all = enumerateHidDevices();
    QVERIFY2(all.size() >= 2, "Wine's own HID devices are listed too");

    QCOMPARE(m_sim.call(QStringLiteral("add 0483 5750 0213")), QStringLiteral("ok 1"));
    const HidDeviceInfo other = m_sim.waitPlugged(1, 0x0483, 0x5750, 0x0213, replugs);
    QVERIFY(!other.path.isEmpty());
    QVERIFY(other.path != m_device.path);
    QVERIFY(other.location != m_device.location);

    Owners o;
    QSettings(QStringLiteral("KORVANE"), QStringLiteral("USB")).clear();
    HID_UsbTool tool(o.link);
    QVERIFY(tool.EnumHidDevices());
    QCOMPARE(o.link.devicePaths, QStringList{m_device.path});

    QVERIFY(m_sim.ok(QStringLiteral("unplug 1")));
    QVERIFY(DevsimClient::waitGone(other.path, listedWithinMs));
}

// One request out as a 65-byte report, the reply back as one: through the exclusive overlapped open.
void TestWinHidSeam::writeAndReadWholeReports() {
    const HidHandlePtr h = openDevice();
    QVERIFY(h);
    QVERIFY(m_sim.ok(QStringLiteral("clear")));
    const QByteArray out = asReport(versionRequest());
    QVERIFY(h->writeReport(reinterpret_cast<const quint8*>(out.constData())));
    QVERIFY(m_sim.ok(QStringLiteral("wait-frames 1 10000")));
    QCOMPARE(m_sim.call(QStringLiteral("frame 0")), QStringLiteral("ok 0 4 1 0000000000000000"));
    QCOMPARE(m_sim.number(QStringLiteral("reports 0")), 1);

    const QByteArray reply = readReports(*h, 1);
    QVERIFY2(reply.startsWith(QByteArray::fromHex("787878ee53")), reply.toHex().constData());
    QVERIFY(reply.contains("KV1000AV1.0"));
    h->close();
}

// A reply spread over three reports sent back to back, and stray bytes before the sync: every report
// reaches the program whole and on its own.
void TestWinHidSeam::repliesOverSeveralReports_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("reports");
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("split in three") << QStringLiteral("split 0 3 0") << 3
                                    << QByteArray::fromHex("787878ee53");
    QTest::newRow("garbage before sync") << QStringLiteral("fault 0 garbage 1") << 1
                                         << QByteArray::fromHex("112278787878ee00337878ee44787878ee53");
}

void TestWinHidSeam::repliesOverSeveralReports() {
    QFETCH(QString, setup);
    QFETCH(int, reports);
    QFETCH(QByteArray, start);
    const HidHandlePtr h = openDevice();
    QVERIFY(h);
    QVERIFY(m_sim.ok(setup));
    const QByteArray out = asReport(versionRequest());
    QVERIFY(h->writeReport(reinterpret_cast<const quint8*>(out.constData())));
    const QByteArray data = readReports(*h, reports);
    QVERIFY(m_sim.ok(QStringLiteral("split 0 1 0")));
    QCOMPARE(data.size(), reports * reportDataLength);
    QVERIFY2(data.startsWith(start), data.toHex().constData());
    QVERIFY(data.contains("KV1000AV1.0"));
    // Nothing more was waiting: the next read times out.
    quint8 in[reportLength];
    QCOMPARE(h->readReport(in, 300), HidReadStatus::TimedOut);
    h->close();
}

// A read that times out, and one that is cancelled, lose nothing: the next report comes whole.
void TestWinHidSeam::timeOutAndCancel() {
    const HidHandlePtr h = openDevice();
    QVERIFY(h);
    quint8 in[reportLength] = {};
    QCOMPARE(h->readReport(in, 300), HidReadStatus::TimedOut);

    ReadResult reader = readOnThread(h);
    // A cancel before the read waits does nothing (by design): cancel until it has ended.
    while (reader.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        h->cancelRead();
    QCOMPARE(reader.get(), HidReadStatus::Cancelled);

    const QByteArray pattern = QByteArray(32, '\x5a') + QByteArray(32, '\xa5');
    QVERIFY(m_sim.ok(QStringLiteral("send 0 ") + QString::fromLatin1(pattern.toHex())));
    QCOMPARE(readReports(*h, 1), pattern);
    h->close();
}

// WM_DEVICECHANGE for a window: removal and arrival, each with the path enumeration gives.
void TestWinHidSeam::notificationsCarryThePath() {
    QWidget window;
    HidMonitor monitor;
    QVERIFY(monitor.start(quintptr(window.winId())));
    QSignalSpy arrived(&monitor, &HidMonitor::deviceArrived);
    QSignalSpy removed(&monitor, &HidMonitor::deviceRemoved);
    // Wine takes the registration to its device service on a thread of its own: a device that leaves
    // before that is never told. The other device's arrival shows the registration is live.
    QVERIFY(m_sim.ok(QStringLiteral("plug 1")));
    const HidDeviceInfo other = m_sim.waitPlugged(1, 0x0483, 0x5750, 0x0213, replugs);
    QVERIFY(!other.path.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!arrived.isEmpty(), listedWithinMs);
    QVERIFY(m_sim.ok(QStringLiteral("unplug 1")));
    QTRY_VERIFY_WITH_TIMEOUT(!removed.isEmpty(), listedWithinMs);

    // A device plugged in again after a dropped arrival has had messages of its own: the ones looked
    // for are those with this device's path.
    const auto paths = [](const QSignalSpy& spy) {
        QStringList carried;
        for (const QList<QVariant>& message : spy)
            carried << message.first().toString();
        return carried;
    };
    QVERIFY(m_sim.ok(QStringLiteral("unplug 0")));
    QTRY_VERIFY_WITH_TIMEOUT(paths(removed).contains(m_device.path), listedWithinMs);
    QVERIFY(m_sim.ok(QStringLiteral("plug 0")));
    const HidDeviceInfo back = m_sim.waitPlugged(0, 0x0483, 0x5750, 0x0200, replugs);
    QVERIFY(!back.path.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(paths(arrived).contains(back.path), listedWithinMs);
    QCOMPARE(back.location, m_device.location); // same port: the same device to the program
    m_device = back;
}

// Pulled out while a read waits: the read ends as Gone, writes fail, and the device opens again once
// it is back.
void TestWinHidSeam::deviceLeavingDuringRead() {
    HidHandlePtr h = openDevice();
    QVERIFY(h);
    // Both failures are warned about with the device's path and the system's reason (Windows fails
    // the read with 1167, Wine with 5).
    const QString path = QRegularExpression::escape(h->path());
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("^cannot read from %1 - .+ \\(error (5|1167)\\)$").arg(path)));
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("^cannot write to %1 - .+ \\(error \\d+\\)$").arg(path)));
    ReadResult reader = readOnThread(h);
    QVERIFY(m_sim.ok(QStringLiteral("unplug 0")));
    QVERIFY(reader.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
    QCOMPARE(reader.get(), HidReadStatus::Gone);
    const QByteArray out = asReport(versionRequest());
    QVERIFY(!h->writeReport(reinterpret_cast<const quint8*>(out.constData())));
    h->close();

    // Back only once the system has seen it go, as with a real device: Wine drops an arrival that
    // comes before it has finished the removal of the same device.
    QVERIFY(DevsimClient::waitGone(m_device.path, listedWithinMs));
    QVERIFY(m_sim.ok(QStringLiteral("plug 0")));
    m_device = m_sim.waitPlugged(0, 0x0483, 0x5750, 0x0200, replugs);
    QVERIFY(!m_device.path.isEmpty());
    h = openDevice();
    QVERIFY(h);
    QVERIFY(h->writeReport(reinterpret_cast<const quint8*>(out.constData())));
    QVERIFY(readReports(*h, 1).contains("KV1000AV1.0"));
    h->close();
}

void TestWinHidSeam::cleanupTestCase() {
    qInfo("%d arrivals dropped by Wine and plugged again", m_sim.dropped());
}

QTEST_MAIN(TestWinHidSeam)
#include "tst_win_hid_seam.moc"
