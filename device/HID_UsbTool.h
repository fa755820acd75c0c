#pragma once

#include "device/hid/HidDevice.h"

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

// Device link state, shared by the window (GUI thread) and the link thread.
// Paths and the index are used on the GUI thread only; the flags and handles cross threads.
extern QString currentDevicePath;
// Bus location of the device last opened (see hid::HidDeviceInfo::location).
extern QString currentDeviceLocation;
extern QStringList devicePaths;
extern int deviceIndex;
// One handle in both, set and cleared together; a reader keeps its own reference while it waits.
extern hid::HidHandleSlot readHandle;
extern hid::HidHandleSlot writeHandle;
extern std::atomic<bool> deviceOpen;
extern std::atomic<bool> linkActive;
extern std::atomic<bool> updateMode;
extern quint8 inputReport[hid::reportLength];
extern quint8 outputReport[hid::reportLength];

// Back to the start-of-process values (closing any open handle), for tests.
void resetDeviceLinkState();

// The report buffers are written by the link thread while the GUI thread may close the device. Each
// link thread holds them from its construction until its body has returned; zeroing them waits for
// the last holder to let go (the holder does it then), so it never races a reader and never blocks.
void holdReportBuffers();
void releaseReportBuffers();
void clearReportBuffers();
// Whether a link thread may still be running its body (tests wait for it before changing shared state).
bool reportBuffersHeld();

// Finds, opens and closes the supported device, keeps the per-user device record and relays HID
// arrival and removal to the main window.
class HID_UsbTool : public QObject {
    Q_OBJECT
public:
    explicit HID_UsbTool(QObject* parent = nullptr);
    ~HID_UsbTool() override;

    bool EnumHidDevices();
    bool IsPathFree(const QString& path);
    bool FindFreeDevice();
    bool OpenUSB();
    // Opens the device that was open before it restarted: by currentDevicePath, or, when the system
    // gave it another node on its return, by its bus location (currentDevicePath then follows it).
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

    hid::HidMonitor* m_monitor = nullptr;
    hid::HidOpenError m_openError = hid::HidOpenError::None;
    QString m_openErrorPath;
};
