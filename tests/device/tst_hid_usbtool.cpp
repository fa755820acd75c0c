#include "device/link/HID_UsbTool.h"
#include "tests/support/Owners.h"
#include "tools/devsim/DeviceSimulator.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

// Choosing, opening and closing the device against simulated devices, and the per-user device record.

namespace {

QSettings record() {
    return QSettings(QStringLiteral("KORVANE"), QStringLiteral("USB"));
}

devsim::DeviceOptions withVersionNumber(quint16 v) {
    devsim::DeviceOptions o;
    o.versionNumber = v;
    return o;
}

} // namespace

class TestHidUsbTool : public QObject {
    Q_OBJECT

private slots:
    void init() {
        o = std::make_unique<Owners>();
        record().clear();
        sim.reset(new devsim::DeviceSimulator);
        QVERIFY2(sim->isReady(), qPrintable(sim->errorText()));
    }
    void cleanup() {
        o.reset();
        sim.reset();
    }

    // Only devices with all three identity values are listed, in the system's order.
    void enumerationMatchesIdentity() {
        sim->addDevice(withVersionNumber(0x0201));
        sim->addDevice();
        devsim::DeviceOptions otherProduct;
        otherProduct.productId = 0x5751;
        sim->addDevice(otherProduct);
        sim->addDevice();
        HID_UsbTool tool(o->link);
        QVERIFY(tool.EnumHidDevices());
        QCOMPARE(o->link.devicePaths,
                 QStringList({QStringLiteral("/dev/hidraw1"), QStringLiteral("/dev/hidraw3")}));
    }

    // Nothing found: the record is reset to its name alone and the device counts as closed.
    void enumerationFindingNothingResetsRecord() {
        sim->addDevice(withVersionNumber(0x0201));
        {
            QSettings r = record();
            r.setValue(QStringLiteral("Path"), QStringLiteral("/dev/hidraw9"));
            r.setValue(QStringLiteral("Other"), 5);
        }
        o->link.deviceOpen = true;
        HID_UsbTool tool(o->link);
        QVERIFY(!tool.EnumHidDevices());
        QVERIFY(o->link.devicePaths.isEmpty());
        QVERIFY(!o->link.deviceOpen);
        QSettings r = record();
        QCOMPARE(r.allKeys(), QStringList({QStringLiteral("Name")}));
        QCOMPARE(r.value(QStringLiteral("Name")).toString(), QStringLiteral("KORVANE"));
    }

    void findFreeDeviceSkipsPathInRecord() {
        sim->addDevice();
        sim->addDevice();
        record().setValue(QStringLiteral("Path"), QStringLiteral("/dev/hidraw0"));
        HID_UsbTool tool(o->link);
        QVERIFY(!tool.IsPathFree(QStringLiteral("/dev/hidraw0")));
        QVERIFY(tool.IsPathFree(QStringLiteral("/dev/hidraw1")));
        QVERIFY(tool.FindFreeDevice());
        QCOMPARE(o->link.currentDevicePath, QStringLiteral("/dev/hidraw1"));

        // Every path taken: nothing chosen.
        o->link.currentDevicePath.clear();
        sim->unplug(1);
        QVERIFY(!tool.FindFreeDevice());
        QVERIFY(o->link.currentDevicePath.isEmpty());
    }

    void openAndClose() {
        sim->addDevice();
        HID_UsbTool tool(o->link);
        QVERIFY(tool.OpenFreeDevice());
        QCOMPARE(o->link.currentDevicePath, QStringLiteral("/dev/hidraw0"));
        QVERIFY(o->link.deviceOpen);
        QVERIFY(o->link.readHandle.isValid());
        QCOMPARE(o->link.readHandle.get(), o->link.writeHandle.get());
        QCOMPARE(record().value(QStringLiteral("Path")).toString(), QStringLiteral("/dev/hidraw0"));
        // Held by us, so not free for a second window of this program.
        QVERIFY(!tool.IsPathFree(o->link.currentDevicePath));

        const hid::HidHandlePtr held = o->link.readHandle.get();
        o->link.linkActive = true;
        o->link.inputReport[3] = 7;
        o->link.outputReport[4] = 9;
        QVERIFY(tool.CloseUSB());
        QVERIFY(!o->link.deviceOpen);
        QVERIFY(!o->link.linkActive);
        QVERIFY(!o->link.readHandle.get() && !o->link.writeHandle.get());
        QVERIFY(held->isClosed());
        QCOMPARE(o->link.inputReport[3], quint8(0));
        QCOMPARE(o->link.outputReport[4], quint8(0));
        QVERIFY(!record().contains(QStringLiteral("Path")));
        // The device is free again, for us as for anyone.
        QVERIFY(hid::openHidDevice(QStringLiteral("/dev/hidraw0")));
    }

    void closeWithNothingOpen() {
        record().setValue(QStringLiteral("Path"), QStringLiteral("/dev/hidraw0"));
        o->link.deviceOpen = true;
        o->link.linkActive = true;
        HID_UsbTool tool(o->link);
        QVERIFY(tool.CloseUSB());
        QVERIFY(!o->link.deviceOpen);
        QVERIFY(!o->link.linkActive);
        QVERIFY(!record().contains(QStringLiteral("Path")));
    }

    void openFreeDeviceByIndex() {
        sim->addDevice();
        sim->addDevice();
        o->link.deviceIndex = 1;
        HID_UsbTool tool(o->link);
        QVERIFY(tool.OpenFreeDevice());
        QCOMPARE(o->link.currentDevicePath, QStringLiteral("/dev/hidraw1"));
        QCOMPARE(o->link.readHandle.get()->path(), QStringLiteral("/dev/hidraw1"));
        QVERIFY(o->link.deviceOpen);
        QCOMPARE(record().value(QStringLiteral("Path")).toString(), QStringLiteral("/dev/hidraw1"));
        // The first device was let go on the way.
        QVERIFY(hid::openHidDevice(QStringLiteral("/dev/hidraw0")));

        // An index beyond the list falls back to the first free device.
        tool.CloseUSB();
        o->link.currentDevicePath.clear();
        o->link.deviceIndex = 5;
        QVERIFY(tool.OpenFreeDevice());
        QCOMPARE(o->link.currentDevicePath, QStringLiteral("/dev/hidraw0"));
    }

    // A device another process holds is passed over for the next one.
    void deviceHeldElsewhereIsSkipped() {
        sim->addDevice();
        sim->addDevice();
        QVERIFY(sim->holdByOtherProcess(0));
        HID_UsbTool tool(o->link);
        QVERIFY(tool.OpenFreeDevice());
        QCOMPARE(o->link.currentDevicePath, QStringLiteral("/dev/hidraw1"));
        QVERIFY(o->link.deviceOpen);

        // Nothing else to take: no device, and no path chosen.
        tool.CloseUSB();
        o->link.currentDevicePath.clear();
        QVERIFY(sim->unplug(1));
        QVERIFY(!tool.OpenFreeDevice());
        QVERIFY(o->link.currentDevicePath.isEmpty());
        QVERIFY(!o->link.deviceOpen);
    }

    // Re-enumerating closes the handle under a waiting reader, which fails at once.
    void enumerationClosesHandle() {
        sim->addDevice();
        HID_UsbTool tool(o->link);
        QVERIFY(tool.OpenFreeDevice());
        const hid::HidHandlePtr h = o->link.readHandle.get();
        QVERIFY(tool.EnumHidDevices());
        QVERIFY(!o->link.readHandle.isValid());
        QVERIFY(o->link.deviceOpen); // left for the link thread to find the handle gone
        quint8 report[hid::reportLength];
        QCOMPARE(h->readReport(report, 10000), hid::HidReadStatus::Closed);
        // Reopening the same device after a reset works while the old reference lives on.
        QVERIFY(tool.OpenUSB());
    }

    // After its restart the device is opened again only on the USB port it left from, whatever node it
    // comes back under; a device that took its freed node meanwhile is never opened in its place.
    void reOpenOnlyOnTheSamePort_data() {
        QTest::addColumn<bool>("back");      // the device returns from its restart
        QTest::addColumn<bool>("newNode");   // ... under another node
        QTest::addColumn<bool>("intruder");  // another device is plugged in while it is away
        QTest::addColumn<QString>("opened"); // the node opened, empty: none
        QTest::newRow("back on its node") << true << false << false << "/dev/hidraw0";
        QTest::newRow("back under another node") << true << true << false << "/dev/hidraw1";
        QTest::newRow("away, another on its node") << false << false << true << "";
        QTest::newRow("back while another has its node") << true << false << true << "/dev/hidraw1";
        QTest::newRow("away") << false << false << false << "";
    }

    void reOpenOnlyOnTheSamePort() {
        QFETCH(bool, back);
        QFETCH(bool, newNode);
        QFETCH(bool, intruder);
        QFETCH(QString, opened);
        devsim::DeviceOptions offered;
        offered.newNodeAfterRestart = newNode;
        QCOMPARE(sim->addDevice(offered), 0);
        HID_UsbTool tool(o->link);
        QVERIFY(tool.OpenFreeDevice());
        QCOMPARE(o->link.currentDevicePath, QStringLiteral("/dev/hidraw0"));

        tool.ReleaseHandle();
        o->link.deviceOpen = false;
        QVERIFY(back ? sim->restart(0, 200) : sim->unplug(0));
        if (intruder) {
            devsim::DeviceOptions other;
            other.takeFreedNode = true;
            QCOMPARE(sim->addDevice(other), 1);
            QCOMPARE(sim->nodePath(1), QStringLiteral("/dev/hidraw0"));
        }
        if (back)
            QTRY_COMPARE_WITH_TIMEOUT(sim->restartsEnded(0), 1, 10000);

        QCOMPARE(tool.ReOpenSameDevice(), !opened.isEmpty());
        QCOMPARE(o->link.deviceOpen.load(), !opened.isEmpty());
        if (!opened.isEmpty()) {
            QCOMPARE(o->link.currentDevicePath, opened);
            QCOMPARE(o->link.readHandle.get()->path(), opened);
            QCOMPARE(sim->nodePath(0), opened);
        } else {
            QVERIFY(!o->link.readHandle.get());
        }
        // The other device was left alone: nobody holds it.
        if (intruder)
            QVERIFY(hid::openHidDevice(sim->nodePath(1)));
    }

    void notificationsReachTheWindow() {
        HID_UsbTool tool(o->link);
        QSignalSpy arrived(&tool, &HID_UsbTool::hidDeviceArrived);
        QSignalSpy removed(&tool, &HID_UsbTool::hidDeviceRemoved);
        tool.RegisterHidNotify(quintptr(1));
        tool.RegisterHidNotify(quintptr(1));       // a second call adds no second stream
        sim->addDevice(withVersionNumber(0x0201)); // every HID interface is reported
        QVERIFY(arrived.wait(10000));
        sim->unplug(0);
        QVERIFY(removed.wait(10000));
        QCOMPARE(arrived.count(), 1);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(arrived.first().first().toString(), QStringLiteral("/dev/hidraw0"));
        QCOMPARE(removed.first().first().toString(), QStringLiteral("/dev/hidraw0"));
    }

private:
    std::unique_ptr<devsim::DeviceSimulator> sim;
    std::unique_ptr<Owners> o;
};

QTEST_GUILESS_MAIN(TestHidUsbTool)
#include "tst_hid_usbtool.moc"
