#include "device/hid/HidDevice.h"
#include "device/hid/HidMonitor.h"
#include "tools/devsim/DeviceSimulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <unistd.h>

using namespace hid;

namespace {

QByteArray versionRequest() {
    return devsim::encodeFrame(0xA2, 0x01, 0, 9, 0x04, 0, QByteArray(8, '\0'));
}

// One output report carrying the start of `frame`.
QByteArray reportOf(const QByteArray& frame) {
    QByteArray report(reportLength, '\0');
    report.replace(1, qMin(frame.size(), reportDataLength), frame.left(reportDataLength));
    return report;
}

// Descriptors of the kinds a handle opens: the device node (a PTY here) and its wake-up eventfd.
// Other kinds come and go with the emulation layer and are not counted.
int deviceDescriptorCount() {
    int n = 0;
    const QFileInfoList entries =
        QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& e : entries) {
        const QString target = QFile::symLinkTarget(e.absoluteFilePath());
        if (target.startsWith(QLatin1String("/dev/pts/")) || target.contains(QLatin1String("[eventfd]")))
            ++n;
    }
    return n;
}

// Waits, through a second descriptor on the same node, until input sits in its queue. The simulator
// writes each report in one piece, so the whole report is there once any of it is.
bool waitForQueuedReport(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    const bool queued = ::poll(&p, 1, 10000) == 1 && (p.revents & POLLIN);
    ::close(fd);
    return queued;
}

} // namespace

class TestHidSeam : public QObject {
    Q_OBJECT

private slots:
    void init() {
        sim.reset(new devsim::DeviceSimulator);
        QVERIFY2(sim->isReady(), qPrintable(sim->errorText()));
    }
    void cleanup() { sim.reset(); }

    void enumerateGivesPathAndIds() {
        devsim::DeviceOptions other;
        other.versionNumber = 0x0201;
        other.productId = 0x5751;
        devsim::DeviceOptions notUsb;
        notUsb.onUsb = false; // same ids, but no USB device to give a version number
        QCOMPARE(sim->addDevice(), 0);
        QCOMPARE(sim->addDevice(other), 1);
        QCOMPARE(sim->addDevice(notUsb), 2);
        QVERIFY(QFile::exists(sim->sysfsPath(2)));

        const QList<HidDeviceInfo> found = enumerateHidDevices();
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.at(0).path, QStringLiteral("/dev/hidraw0"));
        QCOMPARE(found.at(0).vendorId, quint16(0x0483));
        QCOMPARE(found.at(0).productId, quint16(0x5750));
        QCOMPARE(found.at(0).versionNumber, quint16(0x0200));
        QCOMPARE(found.at(1).path, QStringLiteral("/dev/hidraw1"));
        QCOMPARE(found.at(1).productId, quint16(0x5751));
        QCOMPARE(found.at(1).versionNumber, quint16(0x0201));
        QVERIFY(!found.at(0).location.isEmpty());
        QVERIFY(found.at(0).location != found.at(1).location);

        QVERIFY(sim->unplug(0));
        const QList<HidDeviceInfo> after = enumerateHidDevices();
        QCOMPARE(after.size(), 1);
        QVERIFY(sim->unplug(2));
        QVERIFY(!QFile::exists(sim->sysfsPath(2)));
        QCOMPARE(after.at(0).path, QStringLiteral("/dev/hidraw1"));
    }

    // A device that comes back under another node is found at the same bus location; another device
    // that takes its old node does not take its location.
    void locationOutlivesTheNode() {
        devsim::DeviceOptions moving;
        moving.newNodeAfterRestart = true;
        QCOMPARE(sim->addDevice(moving), 0);
        const QList<HidDeviceInfo> before = enumerateHidDevices();
        QCOMPARE(before.size(), 1);
        QVERIFY(sim->restart(0, 0));
        QTRY_VERIFY_WITH_TIMEOUT(sim->isPlugged(0), 10000);
        QCOMPARE(sim->addDevice(), 1);
        const QList<HidDeviceInfo> after = enumerateHidDevices();
        QCOMPARE(after.size(), 2);
        const HidDeviceInfo moved = after.at(0).path == sim->nodePath(0) ? after.at(0) : after.at(1);
        const HidDeviceInfo other = after.at(0).path == sim->nodePath(0) ? after.at(1) : after.at(0);
        QCOMPARE(moved.path, QStringLiteral("/dev/hidraw1"));
        QCOMPARE(moved.location, before.at(0).location);
        QCOMPARE(other.path, before.at(0).path);
        QVERIFY(other.location != before.at(0).location);
    }

    // The request reaches the device whole, and the reply comes back as one report in bytes 1..64.
    void writeReadRoundTrip() {
        QCOMPARE(sim->addDevice(), 0);
        sim->setVersionText(0, QStringLiteral("ABC1234V1.2"));
        HidOpenError error;
        HidHandlePtr h = openHidDevice(QStringLiteral("/dev/hidraw0"), &error);
        QVERIFY(h);
        QCOMPARE(error, HidOpenError::None);

        QVERIFY(h->writeReport(reinterpret_cast<const quint8*>(reportOf(versionRequest()).constData())));
        QVERIFY(sim->waitForFrames(1, 10000));
        const devsim::ReceivedFrame got = sim->receivedFrames().first();
        QCOMPARE(got.frame.bytes, versionRequest());
        QVERIFY(got.frame.valid);

        quint8 report[reportLength];
        std::memset(report, 0xFF, sizeof report);
        const HidReadStatus s = h->readReport(report, 10000);
        QVERIFY(s == HidReadStatus::Ready || s == HidReadStatus::Completed);
        QCOMPARE(report[0], quint8(0));
        const QByteArray data(reinterpret_cast<const char*>(report + 1), reportDataLength);
        const devsim::Frame reply = devsim::decodeFrame(data.left(16 + 11));
        QVERIFY(reply.valid);
        QCOMPARE(reply.type, quint8('S'));
        QCOMPARE(reply.command, quint8(0x04));
        QCOMPARE(reply.payload, QByteArray("ABC1234V1.2"));
        QCOMPARE(data.mid(27), QByteArray(reportDataLength - 27, '\0'));
    }

    // A report already queued is "ready"; one that arrives during the wait is "completed"; a report
    // that arrives in pieces is only delivered once whole.
    void readyVersusHadToWait() {
        QCOMPARE(sim->addDevice(), 0);
        HidHandlePtr h = openHidDevice(QStringLiteral("/dev/hidraw0"));
        QVERIFY(h);
        quint8 report[reportLength];

        sim->sendToHost(0, QByteArray(reportDataLength, 'a'));
        QVERIFY(waitForQueuedReport(h->path()));
        QCOMPARE(h->readReport(report, 10000), HidReadStatus::Ready);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(report + 1), reportDataLength),
                 QByteArray(reportDataLength, 'a'));

        // Due well after the read has started waiting.
        sim->sendToHost(0, QByteArray(reportDataLength, 'b'), 300);
        QCOMPARE(h->readReport(report, 20000), HidReadStatus::Completed);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(report + 1), reportDataLength),
                 QByteArray(reportDataLength, 'b'));

        // Nothing at all: a time-out, and nothing is made up.
        QCOMPARE(h->readReport(report, 50), HidReadStatus::TimedOut);

        // Purge drops a report that has arrived but was not read.
        sim->sendToHost(0, QByteArray(reportDataLength, 'c'));
        QVERIFY(waitForQueuedReport(h->path()));
        h->purge();
        QCOMPARE(h->readReport(report, 50), HidReadStatus::TimedOut);
    }

    void wakeWaitingReader_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("expected");
        QTest::newRow("cancel") << "cancel" << int(HidReadStatus::Cancelled);
        QTest::newRow("close") << "close" << int(HidReadStatus::Closed);
        QTest::newRow("unplug") << "unplug" << int(HidReadStatus::Gone);
        QTest::newRow("stop flag") << "flag" << int(HidReadStatus::Cancelled);
    }

    // Another thread ends a read that would otherwise wait a minute; it fails at once.
    void wakeWaitingReader() {
        QFETCH(QString, how);
        QFETCH(int, expected);
        QCOMPARE(sim->addDevice(), 0);
        HidHandlePtr h = openHidDevice(QStringLiteral("/dev/hidraw0"));
        QVERIFY(h);

        QElapsedTimer t;
        t.start();
        std::atomic<bool> stop{false};
        auto reader = std::async(std::launch::async, [h, &stop] {
            quint8 report[reportLength];
            return h->readReport(report, 60000, &stop);
        });
        if (how == QLatin1String("cancel")) {
            // A cancel only ends a read that is waiting: repeat it until the reader has been reached.
            while (reader.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
                h->cancelRead();
        } else if (how == QLatin1String("flag")) {
            // With the reader's stop flag, one cancel is enough wherever the reader is.
            stop = true;
            h->cancelRead();
        } else if (how == QLatin1String("close")) {
            h->close();
        } else {
            QVERIFY(sim->unplug(0));
        }
        QVERIFY(reader.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        QCOMPARE(int(reader.get()), expected);
        QVERIFY2(t.elapsed() < 30000, "the reader waited for its time-out instead of waking");

        if (how == QLatin1String("cancel") || how == QLatin1String("flag")) {
            stop = false;
            // The handle still works after a cancel, and a cancel with no reader changes nothing.
            h->cancelRead();
            sim->sendToHost(0, QByteArray(reportDataLength, 'x'), 200);
            quint8 report[reportLength];
            QCOMPARE(h->readReport(report, 20000), HidReadStatus::Completed);
        } else {
            quint8 report[reportLength] = {};
            QVERIFY(!h->writeReport(report));
            QVERIFY(h->readReport(report, 10) == HidReadStatus::Closed ||
                    h->readReport(report, 10) == HidReadStatus::Gone);
        }
    }

    void exclusiveOpen() {
        QCOMPARE(sim->addDevice(), 0);
        QCOMPARE(sim->addDevice(), 1);
        const QString node = QStringLiteral("/dev/hidraw0");

        QVERIFY(sim->holdByOtherProcess(0));
        HidOpenError error = HidOpenError::None;
        QVERIFY(!openHidDevice(node, &error));
        QCOMPARE(error, HidOpenError::Busy);
        QVERIFY(openHidDevice(QStringLiteral("/dev/hidraw1")));
        sim->releaseHold(0);

        HidHandlePtr first = openHidDevice(node, &error);
        QVERIFY(first);
        QVERIFY(!openHidDevice(node, &error));
        QCOMPARE(error, HidOpenError::Busy);
        // Closing gives the device up at once, even while a reference is still held.
        first->close();
        QVERIFY(openHidDevice(node));

        QVERIFY(!openHidDevice(QStringLiteral("/dev/hidraw7"), &error));
        QCOMPARE(error, HidOpenError::NotFound);
    }

    void noDescriptorLeak() {
        QCOMPARE(sim->addDevice(), 0);
        openHidDevice(QStringLiteral("/dev/hidraw0")); // first use may set up lasting state
        const int before = deviceDescriptorCount();
        for (int i = 0; i < 200; ++i) {
            HidHandlePtr h = openHidDevice(QStringLiteral("/dev/hidraw0"));
            QVERIFY(h);
            h->purge();
            h->close();
        }
        QCOMPARE(deviceDescriptorCount(), before);
    }

    void monitorReportsArrivalAndRemoval() {
        HidMonitor monitor;
        QVERIFY(monitor.start());
        QSignalSpy arrived(&monitor, &HidMonitor::deviceArrived);
        QSignalSpy removed(&monitor, &HidMonitor::deviceRemoved);

        QCOMPARE(sim->addDevice(), 0);
        QVERIFY(arrived.count() > 0 || arrived.wait(10000));
        QCOMPARE(arrived.count(), 1);
        const QString path = arrived.at(0).at(0).toString();
        QCOMPARE(path, enumerateHidDevices().value(0).path);

        QVERIFY(sim->unplug(0));
        QVERIFY(removed.count() > 0 || removed.wait(10000));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(0).toString(), path);

        QVERIFY(sim->plug(0));
        QVERIFY(arrived.count() > 1 || arrived.wait(10000));
        QCOMPARE(arrived.at(1).at(0).toString(), path);
    }

private:
    std::unique_ptr<devsim::DeviceSimulator> sim;
};

QTEST_GUILESS_MAIN(TestHidSeam)
#include "tst_hid_seam.moc"
