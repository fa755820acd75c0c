/*
 * Finds supported HID devices, opens one into the shared link state and closes it again. A
 * per-user settings record holds the node path in use: IsPathFree treats only the recorded path as
 * taken, MarkPathInUse writes it after an open, and ReleasePath removes it. OpenFreeDevice tries
 * the current or first free node, then the configured index, then every free node in turn, and
 * keeps the most telling failure reason. ReOpenSameDevice finds a restarted device by its USB port
 * location rather than by its node. RegisterHidNotify starts a monitor whose arrival and removal
 * signals are passed on as this tool's own signals.
 */
#include "device/link/HID_UsbTool.h"

#include "core/AppContext.h"

#include "device/hid/HidMonitor.h"
#include "device/link/DeviceLogging.h"

#include <QSettings>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// pathKey names the node recorded as in use; nameKey is rewritten with the product word whenever
// the record is reset.
const QString pathKey = QStringLiteral("Path");
const QString nameKey = QStringLiteral("Name");

// The reason worth telling first when several devices failed to open.
int openErrorWeight(hid::HidOpenError error) {
    // Access denied ranks 3, busy 2, generic failure 1, and everything else (None, NotFound) 0;
    // callers keep a reason whose weight is equal or higher, so a later reason of the same rank
    // replaces an earlier one.
    switch (error) {
    case hid::HidOpenError::AccessDenied:
        return 3;
    case hid::HidOpenError::Busy:
        return 2;
    case hid::HidOpenError::Failed:
        return 1;
    default:
        return 0;
    }
}

} // namespace

HID_UsbTool::HID_UsbTool(LinkState& link, QObject* parent) : QObject(parent), m_link(link) {}

HID_UsbTool::~HID_UsbTool() = default;

namespace {

// A device must match vendor, product and version number all three; the same IDs under another
// version number are ignored.
bool isSupported(const hid::HidDeviceInfo& info) {
    return info.vendorId == deviceVendorId && info.productId == deviceProductId &&
           info.versionNumber == deviceVersionNumber;
}

} // namespace

// Calls closeHandles first, so re-enumerating drops any open handle; devicePaths follows
// enumeration order, which deviceIndex indexes into.
bool HID_UsbTool::EnumHidDevices() {
    m_link.closeHandles();
    m_link.devicePaths.clear();
    for (const hid::HidDeviceInfo& info : SupportedDevices())
        m_link.devicePaths.append(info.path);
    if (m_link.devicePaths.isEmpty()) {
        // With no device present the whole record is cleared, so a path left marked from before
        // cannot count as taken later.
        ResetDeviceRecord();
        m_link.deviceOpen = false;
        return false;
    }
    return true;
}

QList<hid::HidDeviceInfo> HID_UsbTool::SupportedDevices() {
    QList<hid::HidDeviceInfo> supported;
    for (const hid::HidDeviceInfo& info : hid::enumerateHidDevices()) {
        if (isSupported(info))
            supported.append(info);
    }
    return supported;
}

// An empty location returns at once, so devices that report no location are never matched.
QString HID_UsbTool::FindDeviceAt(const QString& location, const QString& preferred) {
    if (location.isEmpty())
        return QString();
    QString found;
    for (const hid::HidDeviceInfo& info : SupportedDevices()) {
        if (info.location != location)
            continue;
        if (info.path == preferred)
            return info.path;
        // Example: nodes A and B both sit at location L and B is preferred: A is kept as found,
        // then B is returned at once; with a preferred node not present, A is returned.
        if (found.isEmpty())
            found = info.path;
    }
    return found;
}

// Only an exact match with the recorded path counts as taken; when the settings report an error
// status, the path is written to the record and reported free.
bool HID_UsbTool::IsPathFree(const QString& path) {
    QSettings record(productWord, deviceRecordGroup);
    if (record.status() != QSettings::NoError) {
        record.setValue(pathKey, path);
        return true;
    }
    return record.value(pathKey).toString() != path;
}

// A set current path that is not recorded as taken is kept without enumerating; otherwise the list
// is rebuilt (closing handles) and the first free path in enumeration order is chosen.
bool HID_UsbTool::FindFreeDevice() {
    if (!m_link.currentDevicePath.isEmpty() && IsPathFree(m_link.currentDevicePath))
        return true;
    if (!EnumHidDevices())
        return false;
    for (const QString& path : qAsConst(m_link.devicePaths)) {
        if (IsPathFree(path)) {
            m_link.currentDevicePath = path;
            return true;
        }
    }
    // On failure no current path remains, so a following OpenUSB has nothing to open.
    m_link.currentDevicePath.clear();
    return false;
}

QString HID_UsbTool::openErrorText(hid::HidOpenError error) {
    // Failed, and any value outside the listed cases, ends up as the generic text.
    switch (error) {
    case hid::HidOpenError::None:
        return QStringLiteral("none");
    case hid::HidOpenError::NotFound:
        return QStringLiteral("no such device node");
    case hid::HidOpenError::AccessDenied:
        return QStringLiteral("no permission to read and write the node (udev rule not installed?)");
    case hid::HidOpenError::Busy:
        return QStringLiteral("another program holds the device");
    case hid::HidOpenError::Failed:
        break;
    }
    return QStringLiteral("open failed");
}

void HID_UsbTool::noteOpenError(hid::HidOpenError error, const QString& path) {
    // A tie replaces the earlier reason, so of equal reasons the most recent is reported.
    if (openErrorWeight(error) >= openErrorWeight(m_openError)) {
        m_openError = error;
        m_openErrorPath = path;
    }
}

// Opens currentDevicePath; the stored reason is reset before the result is checked, so a success
// leaves None.
bool HID_UsbTool::OpenUSB() {
    hid::HidOpenError error = hid::HidOpenError::None;
    const hid::HidHandlePtr handle = hid::openHidDevice(m_link.currentDevicePath, &error);
    m_openError = hid::HidOpenError::None;
    m_openErrorPath.clear();
    if (!handle) {
        // A failed open that reports None is stored as Failed, giving it a weight above None so
        // OpenFreeDevice keeps it.
        noteOpenError(error == hid::HidOpenError::None ? hid::HidOpenError::Failed : error,
                      m_link.currentDevicePath);
        qCDebug(lcDevice) << "cannot open" << m_link.currentDevicePath << openErrorText(m_openError);
        return false;
    }
    // The handle is purged before either side of the link can see it.
    handle->purge();
    // A handle still held from before would keep its device locked for good: give it up.
    const hid::HidHandlePtr previous = m_link.readHandle.take();
    if (previous && previous != handle)
        previous->close();
    // One handle serves as both read and write handle.
    m_link.readHandle.set(handle);
    m_link.writeHandle.set(handle);
    m_link.deviceOpen = true;
    // The record is written only after a successful open; a failure leaves it as it was.
    MarkPathInUse();
    // The location is looked up again from a fresh enumeration; if the node is not listed, it
    // stays empty and ReOpenSameDevice later refuses to re-open.
    m_link.currentDeviceLocation.clear();
    for (const hid::HidDeviceInfo& info : SupportedDevices()) {
        if (info.path == m_link.currentDevicePath) {
            m_link.currentDeviceLocation = info.location;
            break;
        }
    }
    return true;
}

bool HID_UsbTool::ReOpenSameDevice() {
    // The old handle would keep its node taken, and the device could only come back under another one.
    ReleaseHandle();
    m_link.deviceOpen = false;
    // Only the device on the port it left from: the system gives a freed node to whatever device
    // arrives next, and that one must never receive the rest of an image. Without a known port there
    // is no telling which device it is.
    const QString location = m_link.currentDeviceLocation;
    if (location.isEmpty()) {
        qCWarning(lcDevice) << "restarted device not re-opened: its USB location is unknown";
        return false;
    }
    const QString found = FindDeviceAt(location, m_link.currentDevicePath);
    if (found.isEmpty()) {
        qCDebug(lcDevice) << "restarted device not back on" << location;
        return false;
    }
    const QString previous = m_link.currentDevicePath;
    m_link.currentDevicePath = found;
    // OpenUSB reads the location again once the node is open: a device that took the node in between
    // is not the one.
    if (OpenUSB() && m_link.currentDeviceLocation == location) {
        if (found != previous)
            qCDebug(lcDevice) << "device back as" << found << "instead of" << previous;
        return true;
    }
    // On failure the recorded path is released, and the previous path and location are put back so
    // a later attempt searches the same port again.
    ReleaseHandle();
    ReleasePath();
    m_link.deviceOpen = false;
    m_link.currentDevicePath = previous;
    m_link.currentDeviceLocation = location;
    return false;
}

void HID_UsbTool::ReleaseHandle() {
    m_link.closeHandles();
}

// Order: FindFreeDevice then OpenUSB; with a nonzero deviceIndex, even a successful open is
// followed by OpenUSBByIndex, which closes it, re-enumerates and opens devicePaths[deviceIndex];
// last, each free path is tried.
bool HID_UsbTool::OpenFreeDevice() {
    hid::HidOpenError worst = hid::HidOpenError::None;
    QString worstPath;
    // Each attempt resets the reason; keep the one that tells the user most.
    auto attempt = [&](bool opened) {
        if (opened)
            return true;
        // OpenUSBByIndex returns false without touching m_openError when the index is out of
        // range, so the value seen here can be an earlier one; None is never kept.
        if (openErrorWeight(m_openError) >= openErrorWeight(worst) &&
            m_openError != hid::HidOpenError::None) {
            worst = m_openError;
            worstPath = m_openErrorPath;
        }
        return false;
    };
    if (FindFreeDevice()) {
        if (attempt(OpenUSB()) && m_link.deviceIndex == 0)
            return true;
        if (attempt(OpenUSBByIndex()))
            return true;
    }
    // A copy is iterated because OpenUSBByIndex re-enumerates and rewrites devicePaths.
    const QStringList paths = m_link.devicePaths;
    for (const QString& path : paths) {
        if (!IsPathFree(path))
            continue;
        m_link.currentDevicePath = path;
        if (attempt(OpenUSB()))
            return true;
    }
    m_link.currentDevicePath.clear();
    // The most telling reason from all attempts replaces the last attempt's, so lastOpenError
    // reports it.
    m_openError = worst;
    m_openErrorPath = worstPath;
    return false;
}

// Handles are closed before the index is checked, so a negative or too-large deviceIndex returns
// false with nothing open.
bool HID_UsbTool::OpenUSBByIndex() {
    ReleasePath();
    if (m_link.readHandle.get()) {
        m_link.closeHandles();
        m_link.clearReportBuffers();
    }
    EnumHidDevices();
    if (m_link.deviceIndex >= 0 && m_link.deviceIndex < m_link.devicePaths.size()) {
        m_link.currentDevicePath = m_link.devicePaths.at(m_link.deviceIndex);
        return OpenUSB();
    }
    return false;
}

// Returns true whether or not a handle was open; linkActive and deviceOpen are cleared and the
// record's path released in every case.
bool HID_UsbTool::CloseUSB() {
    if (m_link.readHandle.get()) {
        const hid::HidHandlePtr handle = m_link.readHandle.get();
        handle->purge();
        // errno is read right after the purge and only logged.
        const int lastError = errno;
        m_link.closeHandles();
        qCDebug(lcDevice) << "~~~~~~~~~~CloseUSB~~~~~~~~~" << lastError;
        // A link thread stopped a moment ago may still be reading into them.
        m_link.clearReportBuffers();
    }
    m_link.linkActive = false;
    m_link.deviceOpen = false;
    ReleasePath();
    return true;
}

void HID_UsbTool::MarkPathInUse() {
    // The path is recorded only when the settings report no error.
    QSettings record(productWord, deviceRecordGroup);
    if (record.status() == QSettings::NoError)
        record.setValue(pathKey, m_link.currentDevicePath);
}

// Removes whatever path is recorded, without comparing it to currentDevicePath.
void HID_UsbTool::ReleasePath() {
    QSettings record(productWord, deviceRecordGroup);
    if (!record.value(pathKey).toString().isEmpty())
        record.remove(pathKey);
}

// Clears every key of the record group, then writes Name with the product word.
void HID_UsbTool::ResetDeviceRecord() {
    QSettings record(productWord, deviceRecordGroup);
    record.clear();
    record.setValue(nameKey, productWord);
}

// The monitor is parented to this tool; if start fails the monitor is still kept, so later calls
// return early without trying again.
void HID_UsbTool::RegisterHidNotify(quintptr window) {
    if (m_monitor)
        return;
    m_monitor = new hid::HidMonitor(this);
    connect(m_monitor, &hid::HidMonitor::deviceArrived, this, &HID_UsbTool::hidDeviceArrived);
    connect(m_monitor, &hid::HidMonitor::deviceRemoved, this, &HID_UsbTool::hidDeviceRemoved);
    if (!m_monitor->start(window))
        qCDebug(lcDevice) << "HID notifications unavailable";
}
