#include "tools/devsim/DeviceSimulator.h"

#include <QElapsedTimer>
#include <QStringList>

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace devsim {

namespace {

constexpr int hostReportLength = 65; // report ID + 64 data bytes, as the host writes them
constexpr int inputDataLength = 64;
constexpr quint8 versionCommand = 0x04;
constexpr quint8 serialCommand = 0x12;
constexpr quint8 systemGroup = 9;
constexpr int versionTextLength = 11;
constexpr int serialPayloadLength = 48;

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Vendor page, no report IDs, 64-byte input and output reports: what the device's firmware declares.
const quint8 reportDescriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00,
                                   0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01,
                                   0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};

// What the hidraw driver answers about a node.
struct NodeIdentity {
    bool present = false;
    quint16 vendorId = 0;
    quint16 productId = 0;
    QByteArray name;
    QByteArray phys;
    QByteArray uniq;
};

// Wine's HID bus opens a node as a session leader without O_NOCTTY: a PTY that is nobody's terminal
// would become its controlling terminal, and closing the master at an unplug would hang it up and end
// the process that hosts every HID device. A holder process in a session of its own claims the PTY
// first. Returns the holder, or -1; `release` is the end whose closing lets it go.
pid_t claimTerminal(int slave, int& release) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Raw system calls only: other threads of the parent may hold locks, and the test bed's
        // preloaded library wraps libc's calls.
        sigset_t hangUp;
        sigemptyset(&hangUp);
        sigaddset(&hangUp, SIGHUP);
        ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &hangUp, nullptr, 8);
        ::syscall(SYS_setsid);
        const long claimed = ::syscall(SYS_ioctl, slave, TIOCSCTTY, 0);
        ::syscall(SYS_dup3, ends[1], 0, 0);
        ::syscall(SYS_close_range, 1, ~0U, 0);
        const char ready = claimed == 0 ? 'y' : 'n';
        ::syscall(SYS_write, 0, &ready, 1);
        char c;
        while (::syscall(SYS_read, 0, &c, 1) > 0) {
        }
        ::syscall(SYS_exit_group, 0);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return -1;
    }
    char answer = 0;
    pollfd p{ends[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0 || ::read(ends[0], &answer, 1) != 1 || answer != 'y') {
        ::close(ends[0]);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    release = ends[0];
    return pid;
}

void releaseTerminal(pid_t& holder, int& release) {
    if (holder <= 0)
        return;
    closeFd(release);
    ::waitpid(holder, nullptr, 0);
    holder = -1;
}

} // namespace

struct Device {
    DeviceOptions options;
    int node = -1;     // the N of /dev/hidrawN
    int hidNumber = 0; // the kernel's running number that ends the hid device's name, new at each plug
    int plugs = 0;
    QString nodeTarget;
    QString formerNodeTarget;
    bool plugged = false;
    int master = -1;
    int slave = -1; // kept open so the master never sees a hang-up when the host closes
    QByteArray fromHost;
    FrameCollector collector;
    int reportCount = 0;
    Fault fault = Fault::None;
    int faultTimes = -1;
    int lateReplyMs = 6000;
    int splitReports = 1;
    int splitDelayMs = 0;
    qint64 lastDueMs = 0;
    int restartsEnded = 0; // back after a restart, or away for good when told to stay away
    pid_t holder = -1;
    int holderStdin = -1;
    pid_t terminalHolder = -1;
    int terminalRelease = -1;
};

struct Pending {
    enum Kind { Report, Plug, Unplug };
    int device;
    QByteArray bytes; // one input report's 64 data bytes
    Kind kind = Report;
    int downMs = -1;      // for Unplug: when to plug back
    qint64 since = -1;    // for Unplug: when it first fell due
    bool restart = false; // part of a restart: the leaving (Unplug) or the return (Plug)
};

struct DeviceSimulator::Private {
    UMockdevTestbed* testbed = nullptr;
    QString root;
    QString error;
    QElapsedTimer clock;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Device> devices;
    int hidNumbers = 0; // hid devices made so far
    bool freshNodes = false;
    int nodesUsed = 0; // above every node number given so far
    std::multimap<qint64, Pending> pending;
    std::vector<int> fdsToClose;
    QList<ReceivedFrame> frames;
    FrameHandler handler;

    // Answers to the HID ioctls, per node number; read on the test bed's own thread.
    std::mutex identityMutex;
    std::map<int, NodeIdentity> identities;
    std::set<int> ioctlNodes; // nodes with a handler attached (for the test bed's lifetime)
    std::vector<std::unique_ptr<std::pair<Private*, int>>> ioctlData; // what each handler is given

    int wakeFd = -1;
    bool stopping = false;
    std::thread thread;
    std::thread::id threadId;

    qint64 now() const { return clock.elapsed(); }

    void wake() {
        const quint64 one = 1;
        ssize_t n;
        do {
            n = ::write(wakeFd, &one, sizeof one);
        } while (n < 0 && errno == EINTR);
    }

    static QString usbName(int i) { return QStringLiteral("1-%1").arg(i + 1); }
    QString usbSys(int i) const { return QStringLiteral("/sys/devices/usb1/") + usbName(i); }
    QString interfaceSys(int i) const { return usbSys(i) + '/' + usbName(i) + QStringLiteral(":1.0"); }
    QString hidSys(int i) const {
        const DeviceOptions& o = devices[size_t(i)].options;
        const QString parent = o.onUsb ? interfaceSys(i) : QStringLiteral("/sys/devices/virtual/misc/uhid");
        return parent + QString::asprintf("/0003:%04X:%04X.%04X", o.vendorId, o.productId,
                                          devices[size_t(i)].hidNumber);
    }
    QString hidrawSys(int i) const { return hidSys(i) + QStringLiteral("/hidraw/") + nodeName(i); }
    QString nodeName(int i) const { return QStringLiteral("hidraw%1").arg(devices[size_t(i)].node); }

    // The lowest node number no device has, plugged or not (an unplugged device comes back under its own);
    // with pluggedOnly, the lowest no plugged device has, as the kernel numbers an arrival.
    int freeNodeLocked(bool pluggedOnly = false) const {
        for (int n = 0;; ++n) {
            if (std::none_of(devices.begin(), devices.end(), [n, pluggedOnly](const Device& d) {
                    return d.node == n && (d.plugged || !pluggedOnly);
                }))
                return n;
        }
    }

    bool nodeTakenLocked(int i) const {
        for (size_t j = 0; j < devices.size(); ++j)
            if (int(j) != i && devices[j].plugged && devices[j].node == devices[size_t(i)].node)
                return true;
        return false;
    }

    void uevent(const QString& sys, const char* action) {
        umockdev_testbed_uevent(testbed, sys.toUtf8().constData(), action);
    }

    static gboolean handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        auto* where = static_cast<std::pair<Private*, int>*>(data);
        NodeIdentity id;
        {
            std::lock_guard<std::mutex> lock(where->first->identityMutex);
            id = where->first->identities[where->second];
        }
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        // Copies `bytes` to the caller's buffer of `length` bytes.
        auto answer = [&](const void* bytes, size_t length, long result) {
            GError* error = nullptr;
            UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, length, &error);
            if (!out) {
                g_clear_error(&error);
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return TRUE;
            }
            umockdev_ioctl_data_update(out, 0, static_cast<guint8*>(const_cast<void*>(bytes)), gint(length));
            g_object_unref(out);
            umockdev_ioctl_client_complete(client, result, 0);
            return TRUE;
        };
        auto text = [&](const QByteArray& value) {
            // As the driver does: at most the buffer's length, the terminating zero included.
            const size_t room = _IOC_SIZE(request);
            QByteArray bytes = value.left(int(room) - 1);
            bytes.append('\0');
            return answer(bytes.constData(), size_t(bytes.size()), long(bytes.size()));
        };
        if (!id.present) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        if (request == HIDIOCGRDESCSIZE) {
            const int size = int(sizeof reportDescriptor);
            return answer(&size, sizeof size, 0);
        }
        if (request == HIDIOCGRDESC) {
            hidraw_report_descriptor descriptor{};
            descriptor.size = sizeof reportDescriptor;
            std::memcpy(descriptor.value, reportDescriptor, sizeof reportDescriptor);
            return answer(&descriptor, sizeof descriptor, 0);
        }
        if (request == HIDIOCGRAWINFO) {
            hidraw_devinfo info{};
            info.bustype = 3; // BUS_USB
            info.vendor = qint16(id.vendorId);
            info.product = qint16(id.productId);
            return answer(&info, sizeof info, 0);
        }
        if (_IOC_TYPE(request) == 'H' && _IOC_DIR(request) == _IOC_READ && _IOC_SIZE(request) > 0) {
            switch (_IOC_NR(request)) {
            case 0x04:
                return text(id.name);
            case 0x05:
                return text(id.phys);
            case 0x08:
                return text(id.uniq);
            default:
                break;
            }
        }
        // Feature and input reports are not part of this device; nor is anything a terminal answers.
        umockdev_ioctl_client_complete(client, -1, _IOC_TYPE(request) == 'H' ? EINVAL : ENOTTY);
        return TRUE;
    }

    // The HID ioctls of /dev/hidrawN reach handleIoctl; reads and writes go to the PTY behind the node.
    bool attachIoctlLocked(int node) {
        if (ioctlNodes.count(node))
            return true;
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        // The handler's data lives as long as the simulator: the test bed lets go of the handler on
        // a thread of its own, and a free there would not be ordered with our allocation.
        ioctlData.push_back(std::make_unique<std::pair<Private*, int>>(this, node));
        g_signal_connect_data(handler, "handle-ioctl", G_CALLBACK(handleIoctl), ioctlData.back().get(),
                              nullptr, GConnectFlags(0));
        GError* gerror = nullptr;
        const QByteArray path = QStringLiteral("/dev/hidraw%1").arg(node).toUtf8();
        const bool ok = umockdev_testbed_attach_ioctl(testbed, path.constData(), handler, &gerror);
        g_object_unref(handler); // the test bed keeps its own reference
        if (!ok) {
            error = QString::fromUtf8(gerror ? gerror->message : "cannot attach the ioctl handler");
            g_clear_error(&gerror);
            return false;
        }
        ioctlNodes.insert(node);
        return true;
    }

    void setIdentity(int node, const NodeIdentity& id) {
        std::lock_guard<std::mutex> lock(identityMutex);
        identities[node] = id;
    }

    // Called with the mutex held.
    bool plugLocked(int i, bool afterRestart = false) {
        Device& dev = devices[size_t(i)];
        if (dev.plugged)
            return true;
        const DeviceOptions& o = dev.options;
        // The old number stays with this device while it looks for a new one, so it is never chosen.
        // A device whose number another took while it was away comes back under another, as with the kernel.
        if (freshNodes && dev.plugs > 0)
            dev.node = nodesUsed;
        else if ((afterRestart && o.newNodeAfterRestart) || nodeTakenLocked(i))
            dev.node = freeNodeLocked();
        nodesUsed = std::max(nodesUsed, dev.node + 1);
        ++dev.plugs;
        // As with the kernel, a device back on its port is a new hid device under another name: Wine
        // takes no device whose hid device it still holds, and lets go of one a moment after its removal.
        dev.hidNumber = ++hidNumbers;
        auto strip = [](const QString& sys) { return sys.mid(4); }; // the description wants /devices/...
        auto hex = [](quint16 v, int width) {
            return QStringLiteral("%1").arg(v, width, 16, QLatin1Char('0'));
        };
        // USB's PRODUCT gives the release number; the hid node's HID_* give the rest of the identity.
        const QString product = QStringLiteral("%1/%2/%3")
                                    .arg(o.vendorId, 0, 16)
                                    .arg(o.productId, 0, 16)
                                    .arg(o.versionNumber, 0, 16);
        const QString uniq = QStringLiteral("devsim-%1").arg(usbName(i));
        // Parents first, each added on its own: the add uevents go out in this order, and a listener
        // that reads the parents' properties at once finds them there.
        QStringList descriptions;
        if (o.onUsb) {
            descriptions << QStringLiteral("P: %1\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: PRODUCT=%2\n"
                                           "A: idVendor=%3\nA: idProduct=%4\nA: bcdDevice=%5\n")
                                .arg(strip(usbSys(i)), product, hex(o.vendorId, 4), hex(o.productId, 4),
                                     hex(o.versionNumber, 4))
                         << QStringLiteral(
                                "P: %1\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\nE: PRODUCT=%2\n"
                                "E: INTERFACE=3/0/0\nA: bInterfaceClass=03\n")
                                .arg(strip(interfaceSys(i)), product);
        }
        descriptions << QStringLiteral(
                            "P: %1\nE: SUBSYSTEM=hid\nE: HID_ID=0003:0000%2:0000%3\nE: HID_NAME=%4\n"
                            "E: HID_PHYS=%5\nE: HID_UNIQ=%6\n")
                            .arg(strip(hidSys(i)), hex(o.vendorId, 4).toUpper(),
                                 hex(o.productId, 4).toUpper(), o.productName, usbName(i), uniq)
                     << QStringLiteral("P: %1\nE: DEVNAME=/dev/%2\nE: SUBSYSTEM=hidraw\n")
                            .arg(strip(hidrawSys(i)), nodeName(i));

        if (!attachIoctlLocked(dev.node))
            return false;
        NodeIdentity id;
        id.present = true;
        id.vendorId = o.vendorId;
        id.productId = o.productId;
        id.name = o.productName.toUtf8();
        id.phys = usbName(i).toUtf8();
        id.uniq = uniq.toUtf8();
        setIdentity(dev.node, id);

        // Our own PTY rather than the test bed's: closing its master is how the host sees an unplug.
        int master = -1, slave = -1;
        char ptyName[128] = {};
        if (::openpty(&master, &slave, ptyName, nullptr, nullptr) != 0) {
            error = QStringLiteral("openpty failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        termios tio;
        ::tcgetattr(master, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(master, TCSANOW, &tio);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        int release = -1;
        pid_t holder = claimTerminal(slave, release);
        auto undo = [&] {
            releaseTerminal(holder, release);
            ::close(master);
            ::close(slave);
        };
        if (holder < 0) {
            error = QStringLiteral("cannot make the PTY a terminal of its own");
            undo();
            return false;
        }

        // The node exists before the devices are announced: a listener opens it as soon as it hears.
        const QByteArray devDir = (root + QStringLiteral("/dev")).toLocal8Bit();
        ::mkdir(devDir.constData(), 0755);
        const QByteArray link = devDir + '/' + nodeName(i).toLocal8Bit();
        ::unlink(link.constData());
        if (::symlink(ptyName, link.constData()) != 0) {
            error = QStringLiteral("cannot create the device node");
            undo();
            return false;
        }
        QStringList added;
        for (const QString& description : qAsConst(descriptions)) {
            GError* gerror = nullptr;
            if (!umockdev_testbed_add_from_string(testbed, description.toUtf8().constData(), &gerror)) {
                error = QString::fromUtf8(gerror ? gerror->message : "cannot add device");
                g_clear_error(&gerror);
                for (int k = added.size() - 1; k >= 0; --k)
                    umockdev_testbed_remove_device(testbed, added.at(k).toUtf8().constData());
                ::unlink(link.constData());
                undo();
                return false;
            }
            added << QStringLiteral("/sys") + description.section(QLatin1Char('\n'), 0, 0).mid(3);
        }
        dev.master = master;
        dev.slave = slave;
        dev.terminalHolder = holder;
        dev.terminalRelease = release;
        dev.nodeTarget = QString::fromLocal8Bit(ptyName);
        dev.plugged = true;
        dev.fromHost.clear();
        dev.collector.reset();
        dev.lastDueMs = 0;
        // Adding the descriptions already announced the devices with "add" uevents.
        wake();
        return true;
    }

    // Bytes the host has not read yet. What we write reaches the node's side through the kernel's
    // flip buffer a moment later; polling our own descriptor of that side pushes them through first,
    // so bytes on their way are counted without waiting a guessed moment.
    static int unreadByHost(const Device& dev) {
        if (dev.slave < 0)
            return 0;
        pollfd fd{dev.slave, POLLIN, 0};
        ::poll(&fd, 1, 0);
        int queued = 0;
        return ::ioctl(dev.slave, FIONREAD, &queued) == 0 ? queued : 0;
    }

    // Called with the mutex held.
    void restartEnded(Device& dev) {
        ++dev.restartsEnded;
        changed.notify_all();
    }

    // Called with the lock held (through `lock`); waits for the device thread to let go of the fds.
    bool unplugLocked(int i, std::unique_lock<std::mutex>& lock) {
        Device& dev = devices[size_t(i)];
        if (!dev.plugged)
            return false;
        dev.plugged = false;
        dev.formerNodeTarget = dev.nodeTarget;
        for (auto it = pending.begin(); it != pending.end();)
            it = it->second.device == i && it->second.kind == Pending::Report ? pending.erase(it)
                                                                              : std::next(it);
        const QByteArray link = (root + QStringLiteral("/dev/") + nodeName(i)).toLocal8Bit();
        ::unlink(link.constData());
        if (std::this_thread::get_id() == threadId) {
            closeFd(dev.master);
            closeFd(dev.slave);
        } else {
            // The device thread may be polling the master: let it close the descriptors itself.
            fdsToClose.push_back(dev.master);
            fdsToClose.push_back(dev.slave);
            dev.master = dev.slave = -1;
            wake();
            changed.wait(lock, [this] { return fdsToClose.empty() || stopping; });
        }
        // Child first, as the kernel does; each removal also drops the device's class and bus links.
        QStringList chain{hidrawSys(i), hidSys(i)};
        if (dev.options.onUsb)
            chain << interfaceSys(i) << usbSys(i);
        for (const QString& sys : qAsConst(chain)) {
            uevent(sys, "remove");
            umockdev_testbed_remove_device(testbed, sys.toUtf8().constData());
        }
        setIdentity(dev.node, NodeIdentity());
        // The PTY is hung up by now: its holder has nothing left to guard.
        releaseTerminal(dev.terminalHolder, dev.terminalRelease);
        return true;
    }

    // Queues input reports for the host, keeping each device's reports in order.
    void queueLocked(int i, const QByteArray& bytes, int delayMs, int gapMs) {
        qint64 due = std::max(now() + std::max(0, delayMs), devices[size_t(i)].lastDueMs);
        for (int pos = 0; pos < bytes.size(); pos += inputDataLength) {
            QByteArray report = bytes.mid(pos, inputDataLength);
            report.append(QByteArray(inputDataLength - report.size(), '\0'));
            pending.emplace(due, Pending{i, report, Pending::Report, -1});
            devices[size_t(i)].lastDueMs = due;
            due += std::max(0, gapMs);
        }
        wake();
    }

    void answer(int i, const Frame& request) {
        std::lock_guard<std::mutex> lock(mutex);
        Device& dev = devices[size_t(i)];
        if (!dev.plugged || !request.valid)
            return; // a device ignores frames that fail the check

        quint8 type = replyAck;
        QByteArray payload(8, '\0');
        if (request.command == versionCommand || request.command == serialCommand) {
            type = replySystem;
            if (request.command == versionCommand) {
                payload = dev.options.versionText.toUtf8().left(versionTextLength);
                payload.append(QByteArray(versionTextLength - payload.size(), '\0'));
            } else {
                payload = QByteArray(8, '\0') + dev.options.serial.left(serialPayloadLength - 8);
                payload.append(QByteArray(serialPayloadLength - payload.size(), '\0'));
            }
        }

        Fault fault = dev.fault;
        if (fault != Fault::None && dev.faultTimes > 0 && --dev.faultTimes == 0)
            dev.fault = Fault::None;
        if (fault == Fault::Silence)
            return;

        // Pad the payload so the reply spans the requested number of reports.
        const int minLength = inputDataLength * (dev.splitReports - 1) + 1;
        if (payload.size() + frameOverhead < minLength)
            payload.append(QByteArray(minLength - frameOverhead - payload.size(), '\0'));

        const quint8 command = fault == Fault::WrongCommand ? quint8(request.command + 1) : request.command;
        if (fault == Fault::RetryReply)
            type = replyRetry;
        QByteArray reply = encodeFrame(type, 0x01, 0, systemGroup, command, 0, payload);
        QByteArray bytes;
        switch (fault) {
        case Fault::BadChecksum:
            reply[reply.size() - 2] = char(reply.at(reply.size() - 2) ^ 0x01);
            break;
        case Fault::RetryThenReply: {
            QByteArray retry = encodeFrame(replyRetry, 0x01, 0, systemGroup, command, 0, QByteArray(8, '\0'));
            queueLocked(i, retry, 0, 0);
            break;
        }
        case Fault::GarbageBeforeSync:
            // Four 0x78 before a start byte, and two: neither starts a frame.
            bytes = QByteArray::fromHex("112278787878ee00337878ee44");
            break;
        default:
            break;
        }
        bytes.append(reply);
        const int delay = fault == Fault::LateReply ? dev.lateReplyMs : 0;
        queueLocked(i, bytes, delay, dev.splitDelayMs);
    }

    void run() {
        threadId = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            for (int fd : fdsToClose)
                ::close(fd);
            if (!fdsToClose.empty()) {
                fdsToClose.clear();
                changed.notify_all();
            }
            // Send what is due. A report goes out only once the host has read the one before: a HID
            // driver hands over one report per read, and a reader that takes whatever one read returns
            // as one report must never find two waiting.
            const qint64 t = now();
            std::set<int> held; // devices whose next report waits for the host
            for (auto it = pending.begin(); it != pending.end() && it->first <= t;) {
                Pending& p = it->second;
                if (p.kind == Pending::Plug) {
                    const Pending plug = p;
                    pending.erase(it);
                    plugLocked(plug.device, plug.restart);
                    if (plug.restart)
                        restartEnded(devices[size_t(plug.device)]);
                    it = pending.begin();
                    continue;
                }
                Device& dev = devices[size_t(p.device)];
                if (p.kind == Pending::Unplug) {
                    // Leave once the host has taken the last replies, as a device acknowledges
                    // before it resets; a host that stops reading is not waited for long.
                    if (p.since < 0)
                        p.since = t;
                    if ((held.count(p.device) || unreadByHost(dev) > 0) && t - p.since < 5000) {
                        held.insert(p.device);
                        ++it;
                        continue;
                    }
                    const Pending leave = p;
                    pending.erase(it);
                    const bool left = unplugLocked(leave.device, lock);
                    if (left && leave.downMs >= 0)
                        pending.emplace(now() + leave.downMs,
                                        Pending{leave.device, QByteArray(), Pending::Plug, -1, -1, true});
                    else if (leave.restart)
                        restartEnded(dev);
                    it = pending.begin();
                    continue;
                }
                if (dev.plugged && dev.master >= 0 && (held.count(p.device) || unreadByHost(dev) > 0)) {
                    held.insert(p.device);
                    ++it;
                    continue;
                }
                if (dev.plugged && dev.master >= 0) {
                    const ssize_t n = ::write(dev.master, p.bytes.constData(), size_t(p.bytes.size()));
                    Q_UNUSED(n) // a full PTY would mean the host stopped reading: the report is lost
                }
                it = pending.erase(it);
            }
            std::vector<pollfd> fds{{wakeFd, POLLIN, 0}};
            std::vector<int> owners{-1};
            for (size_t i = 0; i < devices.size(); ++i) {
                if (devices[i].plugged && devices[i].master >= 0) {
                    fds.push_back({devices[i].master, POLLIN, 0});
                    owners.push_back(int(i));
                }
            }
            // Nothing tells us when the host reads: a device waiting for that looks again shortly.
            const int timeout = !held.empty()     ? 1
                                : pending.empty() ? -1
                                                  : int(std::max<qint64>(0, pending.begin()->first - now()));
            lock.unlock();
            ::poll(fds.data(), nfds_t(fds.size()), timeout);
            quint64 drained;
            while (::read(wakeFd, &drained, sizeof drained) > 0) {
            }
            lock.lock();

            std::vector<std::pair<int, Frame>> received;
            for (size_t k = 1; k < fds.size(); ++k) {
                const int i = owners[k];
                Device& dev = devices[size_t(i)];
                if (!(fds[k].revents & POLLIN) || !dev.plugged || dev.master != fds[k].fd)
                    continue;
                char buf[4096];
                ssize_t n;
                while ((n = ::read(dev.master, buf, sizeof buf)) > 0)
                    dev.fromHost.append(buf, int(n));
                // The host writes whole reports: report ID, then 64 data bytes.
                while (dev.fromHost.size() >= hostReportLength) {
                    const QByteArray data = dev.fromHost.mid(1, hostReportLength - 1);
                    dev.fromHost.remove(0, hostReportLength);
                    ++dev.reportCount;
                    for (const Frame& f : dev.collector.feed(data)) {
                        frames.append(ReceivedFrame{i, now(), f});
                        received.emplace_back(i, f);
                    }
                }
            }
            if (!received.empty())
                changed.notify_all();
            const FrameHandler h = handler;
            lock.unlock();
            for (const auto& r : received) {
                if (h && h(*owner, r.first, r.second))
                    continue;
                answer(r.first, r.second);
            }
            lock.lock();
        }
        for (int fd : fdsToClose)
            ::close(fd);
        fdsToClose.clear();
        changed.notify_all();
    }

    DeviceSimulator* owner = nullptr;
};

DeviceSimulator::DeviceSimulator() : d(new Private) {
    d->owner = this;
    d->clock.start();
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload")) {
        d->error = QStringLiteral("not running under umockdev-wrapper");
        return;
    }
    d->testbed = umockdev_testbed_new();
    if (!d->testbed) {
        d->error = QStringLiteral("cannot create the test bed");
        return;
    }
    gchar* root = umockdev_testbed_get_root_dir(d->testbed);
    d->root = QString::fromLocal8Bit(root);
    g_free(root);
    d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d->thread = std::thread([this] { d->run(); });
}

DeviceSimulator::~DeviceSimulator() {
    for (int i = 0; i < deviceCount(); ++i)
        releaseHold(i);
    if (d->thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            d->stopping = true;
            d->wake();
        }
        d->thread.join();
    }
    for (Device& dev : d->devices) {
        closeFd(dev.master);
        closeFd(dev.slave);
        releaseTerminal(dev.terminalHolder, dev.terminalRelease);
    }
    if (d->wakeFd >= 0)
        ::close(d->wakeFd);
    if (d->testbed)
        g_object_unref(d->testbed);
}

bool DeviceSimulator::isReady() const {
    return d->testbed && d->thread.joinable();
}

QString DeviceSimulator::errorText() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->error;
}

int DeviceSimulator::addDevice(const DeviceOptions& options) {
    if (!isReady())
        return -1;
    std::lock_guard<std::mutex> lock(d->mutex);
    Device dev;
    dev.options = options;
    dev.node = d->freshNodes ? d->nodesUsed : d->freeNodeLocked(options.takeFreedNode);
    d->devices.push_back(std::move(dev));
    const int i = int(d->devices.size()) - 1;
    if (!d->plugLocked(i)) {
        d->devices.pop_back();
        return -1;
    }
    return i;
}

bool DeviceSimulator::plug(int device) {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (device < 0 || device >= int(d->devices.size()))
        return false;
    return d->plugLocked(device);
}

bool DeviceSimulator::unplug(int device) {
    std::unique_lock<std::mutex> lock(d->mutex);
    if (device < 0 || device >= int(d->devices.size()))
        return false;
    // Pulled out for good: a return still due from a restart is called off, which ends that restart.
    for (auto it = d->pending.begin(); it != d->pending.end();) {
        if (it->second.device != device || it->second.kind != Pending::Plug) {
            ++it;
            continue;
        }
        if (it->second.restart)
            d->restartEnded(d->devices[size_t(device)]);
        it = d->pending.erase(it);
    }
    return d->unplugLocked(device, lock);
}

bool DeviceSimulator::restart(int device, int downMs) {
    std::unique_lock<std::mutex> lock(d->mutex);
    if (device < 0 || device >= int(d->devices.size()) || !d->unplugLocked(device, lock))
        return false;
    d->pending.emplace(d->now() + std::max(0, downMs),
                       Pending{device, QByteArray(), Pending::Plug, -1, -1, true});
    d->wake();
    return true;
}

bool DeviceSimulator::scheduleRestart(int device, int afterMs, int downMs) {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (device < 0 || device >= int(d->devices.size()) || !d->devices[size_t(device)].plugged)
        return false;
    const qint64 due = std::max(d->now() + std::max(0, afterMs), d->devices[size_t(device)].lastDueMs);
    d->pending.emplace(due, Pending{device, QByteArray(), Pending::Unplug, downMs, -1, true});
    d->wake();
    return true;
}

int DeviceSimulator::restartsEnded(int device) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return device >= 0 && device < int(d->devices.size()) ? d->devices[size_t(device)].restartsEnded : 0;
}

bool DeviceSimulator::isPlugged(int device) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return device >= 0 && device < int(d->devices.size()) && d->devices[size_t(device)].plugged;
}

int DeviceSimulator::deviceCount() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return int(d->devices.size());
}

QString DeviceSimulator::nodePath(int device) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (device < 0 || device >= int(d->devices.size()))
        return QString();
    return QStringLiteral("/dev/") + d->nodeName(device);
}

QString DeviceSimulator::nodeTarget(int device) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (device < 0 || device >= int(d->devices.size()))
        return QString();
    return d->devices[size_t(device)].nodeTarget;
}

QString DeviceSimulator::formerNodeTarget(int device) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (device < 0 || device >= int(d->devices.size()))
        return QString();
    return d->devices[size_t(device)].formerNodeTarget;
}

void DeviceSimulator::setNewNodeAfterRestart(int device, bool on) {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (device >= 0 && device < int(d->devices.size()))
        d->devices[size_t(device)].options.newNodeAfterRestart = on;
}

void DeviceSimulator::setFreshNodes(bool on) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->freshNodes = on;
}

QString DeviceSimulator::sysfsPath(int device) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (device < 0 || device >= int(d->devices.size()))
        return QString();
    return d->hidrawSys(device);
}

void DeviceSimulator::setVersionText(int device, const QString& text) {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (device >= 0 && device < int(d->devices.size()))
        d->devices[size_t(device)].options.versionText = text;
}

void DeviceSimulator::setFault(int device, Fault fault, int times) {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (device < 0 || device >= int(d->devices.size()))
        return;
    Device& dev = d->devices[size_t(device)];
    dev.fault = times == 0 ? Fault::None : fault;
    dev.faultTimes = times;
}

void DeviceSimulator::setLateReplyMs(int device, int ms) {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (device >= 0 && device < int(d->devices.size()))
        d->devices[size_t(device)].lateReplyMs = ms;
}

void DeviceSimulator::setReplySplit(int device, int reports, int delayMs) {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (device < 0 || device >= int(d->devices.size()))
        return;
    d->devices[size_t(device)].splitReports = std::max(1, reports);
    d->devices[size_t(device)].splitDelayMs = std::max(0, delayMs);
}

bool DeviceSimulator::holdByOtherProcess(int device) {
    QByteArray node;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (device < 0 || device >= int(d->devices.size()) || !d->devices[size_t(device)].plugged ||
            d->devices[size_t(device)].holder > 0)
            return false;
        node = (QStringLiteral("/dev/") + d->nodeName(device)).toLocal8Bit();
    }
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // The node path travels as an argument, never as part of the script.
    const char* script = "exec 9<>\"$0\" || exit 1; flock -n -x 9 || exit 1; echo held; exec cat >/dev/null";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script), node.data(),
                    nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (rc != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return false;
    }
    // Wait for the child to report that it holds the lock.
    QByteArray answer;
    pollfd p{fromChild[0], POLLIN, 0};
    QElapsedTimer waited;
    waited.start();
    while (!answer.contains('\n') && waited.elapsed() < 10000) {
        if (::poll(&p, 1, 10000 - int(waited.elapsed())) <= 0)
            break;
        char c[64];
        const ssize_t n = ::read(fromChild[0], c, sizeof c);
        if (n <= 0)
            break;
        answer.append(c, int(n));
    }
    ::close(fromChild[0]);
    if (!answer.startsWith("held")) {
        ::close(toChild[1]);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return false;
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    d->devices[size_t(device)].holder = pid;
    d->devices[size_t(device)].holderStdin = toChild[1];
    return true;
}

void DeviceSimulator::releaseHold(int device) {
    pid_t pid;
    int in;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (device < 0 || device >= int(d->devices.size()) || d->devices[size_t(device)].holder <= 0)
            return;
        pid = d->devices[size_t(device)].holder;
        in = d->devices[size_t(device)].holderStdin;
        d->devices[size_t(device)].holder = -1;
        d->devices[size_t(device)].holderStdin = -1;
    }
    ::close(in); // the holder ends at end of input, which drops its lock
    ::waitpid(pid, nullptr, 0);
}

QList<ReceivedFrame> DeviceSimulator::receivedFrames() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->frames;
}

void DeviceSimulator::clearReceivedFrames() {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->frames.clear();
}

bool DeviceSimulator::waitForFrames(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this, count] { return d->frames.size() >= count; });
}

int DeviceSimulator::receivedReportCount(int device) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (device < 0 || device >= int(d->devices.size()))
        return 0;
    return d->devices[size_t(device)].reportCount;
}

void DeviceSimulator::sendToHost(int device, const QByteArray& bytes, int delayMs) {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (device < 0 || device >= int(d->devices.size()) || !d->devices[size_t(device)].plugged)
        return;
    d->queueLocked(device, bytes, delayMs, 0);
}

void DeviceSimulator::setFrameHandler(FrameHandler handler) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->handler = std::move(handler);
}

} // namespace devsim
