#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

// The HID access layer: everything the device link needs from the operating system, and nothing more.
// One implementation per platform is chosen by the build; nothing here names a platform type.

namespace hid {

// Reports carry a report ID in byte 0 (always 0 for our devices) and 64 data bytes.
constexpr int reportLength = 65;
constexpr int reportDataLength = 64;

struct HidDeviceInfo {
    QString path; // what openHidDevice() takes and what the monitor reports
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint16 versionNumber = 0; // release number of the USB device
    // Where the device sits on the bus (port and interface). Unlike the path it stays the same when
    // the device leaves and comes back on the same port, so it finds a restarted device again.
    QString location;
};

// Every HID interface that sits on a USB device, in the order the system lists them.
// Interfaces without a USB parent have no version number and are left out.
QList<HidDeviceInfo> enumerateHidDevices();

enum class HidReadStatus {
    Ready,     // a whole report was already waiting when the read started
    Completed, // the read had to wait, and a report arrived within the time-out
    TimedOut,  // nothing (or only part of a report) arrived within the time-out
    Cancelled, // cancelRead() ended the wait
    Closed,    // the handle was closed, before or during the read
    Gone,      // the device has left or the read failed
};

enum class HidOpenError {
    None,
    NotFound,     // no such node
    AccessDenied, // no permission to read and write it
    Busy,         // another process holds it
    Failed,       // anything else
};

// An open device. Shared between the thread that reads and the thread that closes: close() marks it
// dead and wakes every waiter at once; the descriptor itself goes away with the last reference, so a
// reader never finds its descriptor number reused under it.
class HidHandle {
public:
    virtual ~HidHandle() = default;

    virtual QString path() const = 0;
    // Writes one whole report (reportLength bytes, byte 0 the report ID); false when the device is
    // closed or gone.
    virtual bool writeReport(const quint8* report) = 0;
    // Reads one report into report[1..64] and sets report[0] to 0.
    // `abandon`, when given, is the reader's stop flag: set it, then call cancelRead(), and the read
    // fails with Cancelled however the two calls interleave with the start of the read.
    virtual HidReadStatus readReport(quint8* report, int timeoutMs,
                                     const std::atomic<bool>* abandon = nullptr) = 0;
    // Ends a read that is waiting now; a read started later is not affected.
    virtual void cancelRead() = 0;
    // Discards input that has arrived but not been read.
    virtual void purge() = 0;
    // Gives the device up: waiting and later reads and writes fail; another open may follow at once.
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
};

using HidHandlePtr = std::shared_ptr<HidHandle>;

// Opens one node exclusively for reading and writing; null on failure.
HidHandlePtr openHidDevice(const QString& path, HidOpenError* error = nullptr);

// A place that holds a handle and is read by one thread while another replaces or clears it.
class HidHandleSlot {
public:
    HidHandlePtr get() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handle;
    }
    void set(HidHandlePtr handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handle = std::move(handle);
    }
    // Clears the slot; the caller closes what it got back if it wants the device released.
    HidHandlePtr take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_handle);
    }
    bool isValid() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handle && !m_handle->isClosed();
    }

private:
    mutable std::mutex m_mutex;
    HidHandlePtr m_handle;
};

} // namespace hid
