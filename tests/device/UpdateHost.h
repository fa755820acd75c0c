#pragma once

// The window's side of a firmware update, without the window: opens the device, runs the link thread
// in update mode with the window's connections, re-opens the restarted device when asked, and drops
// the link on USB_Closed, on the final acknowledgement and when the device leaves unexpectedly.

#include "device/firmware/UpdateCommand.h"
#include "device/link/DataCommunication.h"
#include "device/link/HID_UsbTool.h"
#include "tests/support/Owners.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class UpdateHost : public QObject {
    Q_OBJECT
public:
    // Works on the test's owners, which outlive the host.
    explicit UpdateHost(Owners& owners) : o(owners), usb(owners.link) {
        usb.RegisterHidNotify(0);
        connect(&usb, &HID_UsbTool::hidDeviceRemoved, this, &UpdateHost::onRemoved);
    }
    ~UpdateHost() override { unlink(); }

    // Opens the first supported device and starts the transfer of what LoadFirmwareImage prepared.
    bool start() {
        if (!usb.EnumHidDevices())
            return false;
        o.link.currentDevicePath = o.link.devicePaths.first();
        if (!usb.OpenUSB())
            return false;
        o.link.updateMode = true;
        o.link.linkActive = true;
        link = new DataCommunication(o.link, o.firmware, o.app.modelList);
        connect(link, &QThread::finished, link, &QObject::deleteLater);
        connect(link, &DataCommunication::USB_Closed, this, [this] {
            ++usbClosed;
            unlink();
        });
        connect(link, &DataCommunication::submitPersent, this, [this](int n) { progress << n; });
        connect(link, &DataCommunication::showHexProcess, this, [this](const QString& t) {
            if (texts.isEmpty() || texts.last() != t)
                texts << t;
        });
        connect(link, &DataCommunication::ReOpenUSB, this, &UpdateHost::reOpen, Qt::BlockingQueuedConnection);
        connect(link, &DataCommunication::closeUpDateHex, this, [this] {
            completed = true;
            unlink();
        });
        link->start();
        return true;
    }

    // The link thread has gone (stopped and deleted).
    bool linkGone() const { return link.isNull(); }

    Owners& o;
    HID_UsbTool usb;
    QPointer<DataCommunication> link;
    QList<int> progress;
    QStringList texts;
    int usbClosed = 0;
    int reOpened = 0;
    int reOpenFailed = 0;
    int unexpectedRemovals = 0;
    int resetDepartures = 0; // the device seen leaving after a reset command
    bool completed = false;
    bool ended = false;
    // Runs on the GUI thread when the link asks for the re-open, before the device is opened again.
    std::function<void()> beforeReOpen;

private:
    void reOpen() {
        if (beforeReOpen)
            beforeReOpen();
        if (usb.ReOpenSameDevice()) {
            ++reOpened;
        } else {
            ++reOpenFailed;
            unlink();
        }
    }

    void onRemoved(const QString& path) {
        if (!o.link.deviceOpen || !o.link.linkActive || path != o.link.currentDevicePath)
            return;
        // The device leaves on purpose after the reset command.
        if (o.link.lastCommandId == UpdateCommand::reset) {
            ++resetDepartures;
            o.link.deviceOpen = false;
            usb.ReleaseHandle();
            return;
        }
        if (o.link.lastCommandId == UpdateCommand::connectStep)
            return;
        ++unexpectedRemovals;
        unlink();
    }

    void unlink() {
        ended = true;
        if (link && link->isRunning())
            link->stopThread();
        usb.CloseUSB();
    }
};
