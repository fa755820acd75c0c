#pragma once

#include "device/hid/HidDevice.h"
#include "device/link/LinkState.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

namespace hid {
class HidMonitor;
}

// Identity of the supported device.
constexpr quint16 deviceVendorId = 0x0483;
constexpr quint16 deviceProductId = 0x5750;
constexpr quint16 deviceVersionNumber = 0x0200;

// Finds, opens and closes the supported device, keeps the per-user device record and relays HID
// arrival and removal to the main window.
class HID_UsbTool : public QObject {
    Q_OBJECT
public:
    // Every operation works on the link state, which outlives the tool.
    explicit HID_UsbTool(LinkState& link, QObject* parent = nullptr);
    ~HID_UsbTool() override;

    bool EnumHidDevices();
    // The one device search: every supported device present, as enumeration reports it.
    static QList<hid::HidDeviceInfo> SupportedDevices();
    // The node of a supported device on the USB port location: preferred when a supported device
    // sits there under it, else the first found; empty when none sits there.
    static QString FindDeviceAt(const QString& location, const QString& preferred = QString());
    bool IsPathFree(const QString& path);
    bool FindFreeDevice();
    bool OpenUSB();
    // Opens the device that was open before it restarted, found by its USB location
    // (currentDeviceLocation) under whatever node it came back as; currentDevicePath follows it. False,
    // with nothing open, when no supported device sits there, even if another one holds the old node.
    bool ReOpenSameDevice();
    // Lets go of the handle of a device that has left, without ending the link; its node can then be
    // given to the device again when it returns.
    void ReleaseHandle();
    bool OpenFreeDevice();
    bool OpenUSBByIndex();
    bool CloseUSB();
    void MarkPathInUse();
    void ReleasePath();
    void ResetDeviceRecord();
    // Starts the arrival/removal notifications for the window whose native handle is given
    // (mainWindowHandle). Registered once; later calls keep the first registration.
    void RegisterHidNotify(quintptr window);

    // Why the last OpenUSB, or the whole of the last OpenFreeDevice, failed: of several devices tried,
    // the reason that tells the user most (no permission, then held by another program). None after
    // a success.
    hid::HidOpenError lastOpenError() const { return m_openError; }
    QString lastOpenErrorPath() const { return m_openErrorPath; }
    static QString openErrorText(hid::HidOpenError error);

signals:
    // Every HID interface that arrives or leaves, with the path enumeration uses.
    void hidDeviceArrived(const QString& path);
    void hidDeviceRemoved(const QString& path);

private:
    void noteOpenError(hid::HidOpenError error, const QString& path);

    LinkState& m_link;
    hid::HidMonitor* m_monitor = nullptr;
    hid::HidOpenError m_openError = hid::HidOpenError::None;
    QString m_openErrorPath;
};
