#pragma once

#include "device/hid/HidDevice.h"
#include "device/link/Frame.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>

// Frames waiting to be sent, and in firmware-update mode the command byte of each.
// Shared by the GUI thread and the link thread: every call takes the lock for one
// list operation only, never across device I/O.
class SendQueue {
public:
    void append(const QByteArray& frame);
    void append(const QByteArray& frame, int commandId);
    void clear();    // empties both lists
    void popFront(); // drops the head of each list that is not empty
    bool isEmpty() const;
    int size() const;
    QByteArray head() const; // empty when nothing is queued
    int commandIdHead(int none = -1) const;
    QList<int> commandIds() const;

private:
    mutable std::mutex m_mutex;
    QList<QByteArray> m_frames;
    QList<int> m_commandIds;
};

constexpr int deviceVersionBytes = 11;
constexpr int serialDataLength = 48;

// The state of the link to the device, shared by the window (GUI thread) and the link thread of the
// moment. Made in main() and handed to the HID tool, the window and each link; a test makes a fresh
// one per case.
class LinkState {
public:
    LinkState() = default;
    // Waits, for a bounded time, for link threads that still hold the report buffers: one asked to
    // stop lets go promptly.
    ~LinkState();
    LinkState(const LinkState&) = delete;
    LinkState& operator=(const LinkState&) = delete;

    // Paths and the index are used on the GUI thread only.
    QString currentDevicePath;
    // Bus location of the device last opened (see hid::HidDeviceInfo::location).
    QString currentDeviceLocation;
    QStringList devicePaths;
    int deviceIndex = 0;

    // The flags and handles cross threads. One handle in both slots, set and cleared together; a
    // reader keeps its own reference while it waits.
    hid::HidHandleSlot readHandle;
    hid::HidHandleSlot writeHandle;
    std::atomic<bool> deviceOpen{false};
    std::atomic<bool> linkActive{false};
    std::atomic<bool> updateMode{false};
    quint8 inputReport[hid::reportLength] = {};
    quint8 outputReport[hid::reportLength] = {};

    // Closes whatever the two handle slots hold and leaves them empty.
    void closeHandles();

    // The report buffers are written by the link thread while the GUI thread may close the device.
    // Each link thread holds them from its construction until its body has returned; zeroing them
    // waits for the last holder to let go (the holder does it then), so it never races a reader and
    // never blocks.
    void holdReportBuffers();
    void releaseReportBuffers();
    void clearReportBuffers();

    // Bytes 0 .. 13 of the next frame to build. Request operations and the update sequences write
    // their fields before building; unwritten fields keep their last value. Writers hold
    // frameHeaderLock across writing and building.
    std::array<quint8, Frame::headerLength> frameHeader = {};
    std::mutex frameHeaderLock;
    SendQueue sendQueue;

    // System data taken out of the device's replies, written by the link thread. The version and
    // the model it matched reach the GUI thread only as the values readSysDataOver() carries.
    std::atomic<bool> modelMatched{false};
    std::array<quint8, serialDataLength> serialData = {};
    // Bytes 8 to 47 of serialData up to the first zero, as UTF-8; empty until a serial reply came.
    QString SerialNumberText() const;

    // Command byte of the update frame in flight, read by the window when a device leaves (a removal
    // right after the reset command is expected). 0 while no update frame has been sent.
    std::atomic<int> lastCommandId{0};

private:
    void zeroReports();

    std::mutex m_reportHoldersLock;
    std::condition_variable m_reportsReleased;
    int m_reportHolders = 0;
    bool m_reportsClearDue = false;
};
