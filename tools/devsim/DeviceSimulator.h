#pragma once

#include "tools/devsim/DevsimFrame.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

// An emulated DSP device on an emulated USB bus, for tests and demonstrations. Builds the udev tree
// (USB device -> interface -> hid -> hidrawN) in a umockdev test bed, backs every node with a PTY,
// answers requests on its own thread and plugs or unplugs devices with real uevents.
// The process must run under umockdev-wrapper, with one simulator at a time (the test bed is named by
// a process-wide environment variable). Every public member may be called from any thread.

namespace devsim {

// What the next replies of a device get wrong.
enum class Fault {
    None,
    Silence,           // no reply at all
    LateReply,         // the reply comes after the configured delay (lateReplyMs)
    WrongCommand,      // the reply carries another command byte
    BadChecksum,       // one bit of the checksum is flipped
    RetryReply,        // an 'R' reply instead of the awaited one
    RetryThenReply,    // an 'R' reply, then the awaited one
    GarbageBeforeSync, // stray bytes (four 0x78 and a start byte among them) before the reply
};

struct DeviceOptions {
    quint16 vendorId = 0x0483;
    quint16 productId = 0x5750;
    quint16 versionNumber = 0x0200;
    QString versionText = QStringLiteral("KV1000AV1.0");   // answered to the version request
    QByteArray serial;                                     // payload bytes 8.. of the serial-number reply
    QString productName = QStringLiteral("USB Audio DSP"); // the HID name the driver reports
    bool onUsb = true; // false: a HID interface of another bus (as uhid makes), with no USB parent
    // After a restart, come back under the lowest node number no other device uses, never the old one
    // (as the kernel does while a descriptor of the old node is still open), on the same USB port.
    bool newNodeAfterRestart = false;
    // Plugged in under the lowest node number no plugged device has, as the kernel numbers a new device:
    // the number of a device away in a restart included (that one then comes back under another).
    bool takeFreedNode = false;
};

struct ReceivedFrame {
    int device = -1;
    qint64 atMs = 0; // monotonic milliseconds since the simulator started
    Frame frame;
};

class DeviceSimulator {
public:
    DeviceSimulator();
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // False when not running under umockdev-wrapper or the test bed could not be made.
    bool isReady() const;
    QString errorText() const;

    // Adds and plugs a new device under the lowest node number no device uses; returns its index, -1 on
    // failure. Without restarts under a new node, index i has node /dev/hidraw<i>.
    int addDevice(const DeviceOptions& options = DeviceOptions());
    // Plugs an unplugged device back in under the same node path.
    bool plug(int device);
    // Also calls off a return still due from a restart, so a device that is away stays away.
    bool unplug(int device);
    // Unplugs now and plugs back after downMs, as a device does after a reset.
    bool restart(int device, int downMs);
    // From the device thread's point of view: once the replies queued so far have gone out and afterMs
    // more have passed, unplug; plug back after downMs (negative: stay away). Safe from a frame handler.
    bool scheduleRestart(int device, int afterMs, int downMs);
    // Restarts that have run their course: the device left and came back, or left to stay away, or
    // its return was called off. A host that waits for this re-opens as soon as the device is back.
    int restartsEnded(int device) const;
    bool isPlugged(int device) const;
    int deviceCount() const;
    QString nodePath(int device) const; // "/dev/hidrawN", as udev reports it
    // What the node is backed by (a PTY slave), now and before the device's last unplug: descriptors
    // of the node that someone opened point there.
    QString nodeTarget(int device) const;
    QString formerNodeTarget(int device) const;
    void setNewNodeAfterRestart(int device, bool on);
    // Every plug from now on (a new device, one plugged back, one back from a restart) under a node
    // number no device has had before. Wine takes a removal for the first device it still holds under
    // the removed node: one it has not finished adding or removing then keeps the removal from the
    // device that left, which stays listed for good.
    void setFreshNodes(bool on);
    QString sysfsPath(int device) const; // the hidraw node's sysfs path

    void setVersionText(int device, const QString& text);
    // The fault applies to the next `times` replies of the device (negative: until changed).
    void setFault(int device, Fault fault, int times = -1);
    void setLateReplyMs(int device, int ms);
    // Spreads each reply over `reports` input reports (padding the payload with zeros as needed),
    // with `delayMs` between them.
    void setReplySplit(int device, int reports, int delayMs);

    // Another process opens the node and holds an exclusive lock on it until released.
    bool holdByOtherProcess(int device);
    void releaseHold(int device);

    // Every frame received so far, in arrival order, valid or not.
    QList<ReceivedFrame> receivedFrames() const;
    void clearReceivedFrames();
    // Waits until at least `count` frames have been received in total.
    bool waitForFrames(int count, int timeoutMs) const;
    // Whole output reports received, frames or not.
    int receivedReportCount(int device) const;

    // Queues raw bytes for the host: cut into 64-byte input reports, zero-padded.
    void sendToHost(int device, const QByteArray& bytes, int delayMs = 0);

    // Replaces the built-in answers. Runs on the device thread; return true when the frame was
    // answered (through sendToHost) so the built-in answer is skipped.
    using FrameHandler = std::function<bool(DeviceSimulator& sim, int device, const Frame& frame)>;
    void setFrameHandler(FrameHandler handler);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace devsim
