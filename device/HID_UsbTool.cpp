/*
 * Finds the supported HID device, opens it and closes it, keeping the state in globals that the
 * link thread also reads. A device counts when its vendor, product and version all match. A path
 * counts as free when it differs from the Path entry of the KORVANE/USB settings, which
 * MarkPathInUse writes after each open and ReleasePath removes. OpenFreeDevice tries the current
 * or first free path, then the path at deviceIndex, then every free path, keeping the most telling
 * open error. Report buffers are zeroed only while no holder has them; otherwise the last release
 * zeroes them.
 */
#include "device/HID_UsbTool.h"

#include "device/DeviceLogging.h"
#include "device/hid/HidMonitor.h"

#include <QSettings>

#include <cerrno>
#include <cstring>
#include <mutex>

QString currentDevicePath;
QString currentDeviceLocation;
QStringList devicePaths;
int deviceIndex = 0;
// After OpenUSB both slots hold the same handle, used for reading and for writing.
hid::HidHandleSlot readHandle;
hid::HidHandleSlot writeHandle;
std::atomic<bool> deviceOpen{false};
std::atomic<bool> linkActive{false};
std::atomic<bool> updateMode{false};
// Index 0 is left for the report ID; a report's data starts at index 1.
quint8 inputReport[hid::reportLength] = {};
quint8 outputReport[hid::reportLength] = {};

namespace {

const QString recordOrganisation = QStringLiteral("KORVANE");
const QString recordApplication = QStringLiteral("USB");
const QString pathKey = QStringLiteral("Path");
const QString nameKey = QStringLiteral("Name");

// Closes whatever the two slots hold and leaves them empty.
void closeHandles() {
    const hid::HidHandlePtr r = readHandle.take();
    const hid::HidHandlePtr w = writeHandle.take();
    if (r)
        r->close();
    if (w)
        w->close();
}

void zeroReports() {
    std::memset(inputReport, 0, sizeof inputReport);
    std::memset(outputReport, 0, sizeof outputReport);
}

std::mutex reportHoldersLock;
int reportHolders = 0;
// Set when a clear is asked for while the buffers are held; the last release then does the
// zeroing.
bool reportsClearDue = false;

// The reason worth telling first when several devices failed to open.
int openErrorWeight(hid::HidOpenError error) {
    // Higher wins: AccessDenied 3, Busy 2, Failed 1, anything else 0, so a refused device is told
    // over one that merely failed.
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

void holdReportBuffers() {
    std::lock_guard<std::mutex> lock(reportHoldersLock);
    ++reportHolders;
}

void releaseReportBuffers() {
    std::lock_guard<std::mutex> lock(reportHoldersLock);
    // Example: with two holders a clear only marks itself due; the first release leaves 1 and does
    // nothing, and the second reaches 0 and zeroes.
    if (--reportHolders == 0 && reportsClearDue) {
        zeroReports();
        reportsClearDue = false;
    }
}

bool reportBuffersHeld() {
    std::lock_guard<std::mutex> lock(reportHoldersLock);
    return reportHolders > 0;
}

void clearReportBuffers() {
    std::lock_guard<std::mutex> lock(reportHoldersLock);
    if (reportHolders == 0)
        zeroReports();
    else
        reportsClearDue = true;
}

// The handles are closed first, then every path and flag is forgotten; the buffers are zeroed now
// or at the last release.
void resetDeviceLinkState() {
    closeHandles();
    currentDevicePath.clear();
    currentDeviceLocation.clear();
    devicePaths.clear();
    deviceIndex = 0;
    deviceOpen = false;
    linkActive = false;
    updateMode = false;
    clearReportBuffers();
}

HID_UsbTool::HID_UsbTool(QObject* parent) : QObject(parent) {}

HID_UsbTool::~HID_UsbTool() = default;

namespace {

bool isSupported(const hid::HidDeviceInfo& info) {
    return info.vendorId == deviceVendorId && info.productId == deviceProductId &&
           info.versionNumber == deviceVersionNumber;
}

} // namespace

bool HID_UsbTool::EnumHidDevices() {
    closeHandles();
    devicePaths.clear();
    const QList<hid::HidDeviceInfo> found = hid::enumerateHidDevices();
    for (const hid::HidDeviceInfo& info : found) {
        if (isSupported(info))
            devicePaths.append(info.path);
    }
    if (devicePaths.isEmpty()) {
        // With no supported device the record is wiped down to its Name entry, so no recorded Path
        // is left to mark a later device as taken.
        ResetDeviceRecord();
        deviceOpen = false;
        return false;
    }
    return true;
}

bool HID_UsbTool::IsPathFree(const QString& path) {
    QSettings record(recordOrganisation, recordApplication);
    // When the record cannot be read, the path is written to it and counted free.
    if (record.status() != QSettings::NoError) {
        record.setValue(pathKey, path);
        return true;
    }
    // Free means not the recorded path; a record with no Path reads as empty, which leaves any
    // path free.
    return record.value(pathKey).toString() != path;
}

bool HID_UsbTool::FindFreeDevice() {
    // A current path that is not recorded as in use is kept without enumerating again.
    if (!currentDevicePath.isEmpty() && IsPathFree(currentDevicePath))
        return true;
    if (!EnumHidDevices())
        return false;
    for (const QString& path : qAsConst(devicePaths)) {
        if (IsPathFree(path)) {
            currentDevicePath = path;
            return true;
        }
    }
    currentDevicePath.clear();
    return false;
}

QString HID_UsbTool::openErrorText(hid::HidOpenError error) {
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
    // With >= an error of equal weight replaces the earlier one, together with its path.
    if (openErrorWeight(error) >= openErrorWeight(m_openError)) {
        m_openError = error;
        m_openErrorPath = path;
    }
}

bool HID_UsbTool::OpenUSB() {
    hid::HidOpenError error = hid::HidOpenError::None;
    const hid::HidHandlePtr handle = hid::openHidDevice(currentDevicePath, &error);
    // The reason is reset after the open, so it tells only of this attempt; an open that failed
    // without giving a reason counts as Failed.
    m_openError = hid::HidOpenError::None;
    m_openErrorPath.clear();
    if (!handle) {
        noteOpenError(error == hid::HidOpenError::None ? hid::HidOpenError::Failed : error,
                      currentDevicePath);
        qCDebug(lcDevice) << "cannot open" << currentDevicePath << openErrorText(m_openError);
        return false;
    }
    handle->purge();
    // A handle still held from before would keep its device locked for good: give it up.
    const hid::HidHandlePtr previous = readHandle.take();
    // previous may be the very handle just opened, which has to stay open.
    if (previous && previous != handle)
        previous->close();
    readHandle.set(handle);
    writeHandle.set(handle);
    deviceOpen = true;
    MarkPathInUse();
    // The location comes from a fresh enumeration and stays empty when the path is no longer
    // listed; ReOpenSameDevice uses it to find the device under a new path.
    currentDeviceLocation.clear();
    for (const hid::HidDeviceInfo& info : hid::enumerateHidDevices()) {
        if (info.path == currentDevicePath) {
            currentDeviceLocation = info.location;
            break;
        }
    }
    return true;
}

bool HID_UsbTool::ReOpenSameDevice() {
    // The old handle would keep its node taken, and the device could only come back under another one.
    ReleaseHandle();
    if (OpenUSB())
        return true;
    // Without a location, a device back under another path cannot be told from any other.
    if (currentDeviceLocation.isEmpty())
        return false;
    for (const hid::HidDeviceInfo& info : hid::enumerateHidDevices()) {
        // Only another supported device at the same location counts; the old path has just been
        // tried.
        if (!isSupported(info) || info.location != currentDeviceLocation || info.path == currentDevicePath)
            continue;
        const QString previous = currentDevicePath;
        currentDevicePath = info.path;
        if (OpenUSB()) {
            qCDebug(lcDevice) << "device back as" << currentDevicePath << "instead of" << previous;
            return true;
        }
        // After a failed attempt the path is restored, so the caller and the next candidate see
        // the original one.
        currentDevicePath = previous;
    }
    return false;
}

void HID_UsbTool::ReleaseHandle() {
    closeHandles();
}

bool HID_UsbTool::OpenFreeDevice() {
    hid::HidOpenError worst = hid::HidOpenError::None;
    QString worstPath;
    // Each attempt resets the reason; keep the one that tells the user most.
    auto attempt = [&](bool opened) {
        if (opened)
            return true;
        if (openErrorWeight(m_openError) >= openErrorWeight(worst) &&
            m_openError != hid::HidOpenError::None) {
            worst = m_openError;
            worstPath = m_openErrorPath;
        }
        return false;
    };
    if (FindFreeDevice()) {
        // An open is kept only when deviceIndex is 0; otherwise OpenUSBByIndex drops it and opens
        // the device at that index.
        if (attempt(OpenUSB()) && deviceIndex == 0)
            return true;
        if (attempt(OpenUSBByIndex()))
            return true;
    }
    const QStringList paths = devicePaths;
    for (const QString& path : paths) {
        if (!IsPathFree(path))
            continue;
        currentDevicePath = path;
        if (attempt(OpenUSB()))
            return true;
    }
    // Nothing opened: the error kept is the heaviest one seen, together with its path.
    currentDevicePath.clear();
    m_openError = worst;
    m_openErrorPath = worstPath;
    return false;
}

bool HID_UsbTool::OpenUSBByIndex() {
    // The recorded path is removed; OpenUSB records the new one once it opens.
    ReleasePath();
    if (readHandle.get()) {
        closeHandles();
        clearReportBuffers();
    }
    EnumHidDevices();
    // An index beyond the list, such as 2 when two devices are found, opens nothing.
    if (deviceIndex >= 0 && deviceIndex < devicePaths.size()) {
        currentDevicePath = devicePaths.at(deviceIndex);
        return OpenUSB();
    }
    return false;
}

bool HID_UsbTool::CloseUSB() {
    if (readHandle.get()) {
        const hid::HidHandlePtr handle = readHandle.get();
        handle->purge();
        // errno is read right after purge, before closing can change it, for the log line.
        const int lastError = errno;
        closeHandles();
        qCDebug(lcDevice) << "~~~~~~~~~~CloseUSB~~~~~~~~~" << lastError;
        // A link thread stopped a moment ago may still be reading into them.
        clearReportBuffers();
    }
    linkActive = false;
    deviceOpen = false;
    // Removing the record lets IsPathFree report the path as free again.
    ReleasePath();
    return true;
}

void HID_UsbTool::MarkPathInUse() {
    QSettings record(recordOrganisation, recordApplication);
    if (record.status() == QSettings::NoError)
        record.setValue(pathKey, currentDevicePath);
}

void HID_UsbTool::ReleasePath() {
    QSettings record(recordOrganisation, recordApplication);
    if (!record.value(pathKey).toString().isEmpty())
        record.remove(pathKey);
}

void HID_UsbTool::ResetDeviceRecord() {
    QSettings record(recordOrganisation, recordApplication);
    record.clear();
    record.setValue(nameKey, QStringLiteral("KORVANE"));
}

void HID_UsbTool::RegisterHidNotify(quintptr window) {
    // Only one monitor is ever made; later calls do nothing, even when its start failed.
    if (m_monitor)
        return;
    m_monitor = new hid::HidMonitor(this);
    connect(m_monitor, &hid::HidMonitor::deviceArrived, this, &HID_UsbTool::hidDeviceArrived);
    connect(m_monitor, &hid::HidMonitor::deviceRemoved, this, &HID_UsbTool::hidDeviceRemoved);
    // A failed start is only logged.
    if (!m_monitor->start(window))
        qCDebug(lcDevice) << "HID notifications unavailable";
}
