/*
 * Implements the HID layer on Linux over hidraw nodes found through udev. Each handle pairs the
 * node's non-blocking descriptor, held under an exclusive flock, with an eventfd used only to wake
 * poll(). close() and cancelRead() write to the eventfd, so a waiting reader, or a writer held up
 * by a busy device, returns at once. Reads build a report from as many read() calls as needed in a
 * partial buffer owned by the read mutex, so a report cut short by a time-out is finished by the
 * next read. A cancel generation, under a separate wake mutex, lets cancelRead() end only reads
 * already waiting.
 */
#include "device/hid/HidDevice.h"
#include "device/hid/HidLogging.h"

#include <libudev.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

namespace hid {

namespace {

QString systemError(int error) {
    return qt_error_string(error); // strerror_r: the link thread calls it too
}

// udev gives vendor, product and release numbers as hex text such as "1a2b". Text that is missing,
// does not parse, or is above 0xFFFF rejects the device.
bool parseHex(const char* text, quint16* value) {
    if (!text)
        return false;
    bool ok = false;
    const uint v = QString::fromLatin1(text).trimmed().toUInt(&ok, 16);
    if (!ok || v > 0xFFFF)
        return false;
    *value = quint16(v);
    return true;
}

class LinuxHidHandle final : public HidHandle {
public:
    // Takes ownership of both descriptors; the destructor closes them.
    LinuxHidHandle(QString path, int fd, int wakeFd) : m_path(std::move(path)), m_fd(fd), m_wakeFd(wakeFd) {}

    // Runs only when the last shared reference goes, so a thread still inside poll() never sees
    // these descriptors closed under it.
    ~LinuxHidHandle() override {
        ::close(m_wakeFd);
        ::close(m_fd);
    }

    QString path() const override { return m_path; }
    bool isClosed() const override { return m_closed.load(); }

    bool writeReport(const quint8* report) override {
        // The kernel takes the report ID in byte 0 followed by the data.
        int done = 0;
        // Loops over short writes until all 65 bytes, report ID included, have gone out.
        while (done < reportLength) {
            if (m_closed.load())
                return false;
            const ssize_t n = ::write(m_fd, report + done, size_t(reportLength - done));
            if (n > 0) {
                done += int(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                // Device busy taking earlier reports: wait until it takes more, or the handle dies.
                pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
                // There is no overall limit here. Whether poll() wakes for room, for the eventfd
                // or after its second, the loop rechecks m_closed and retries the write.
                const int r = ::poll(fds, 2, 1000);
                if (r < 0 && errno != EINTR)
                    return writeFailed(systemError(errno));
                if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                    return writeFailed(QStringLiteral("the device has gone"));
                continue;
            }
            return writeFailed(n < 0 ? systemError(errno) : QStringLiteral("nothing written"));
        }
        return true;
    }

    // m_closed is checked before taking the read mutex, so a closed handle never waits behind
    // another reader. It is checked again after, for a close that came while waiting. The stop
    // flag is read under the lock.
    HidReadStatus readReport(quint8* report, int timeoutMs, const std::atomic<bool>* abandon) override {
        if (m_closed.load())
            return HidReadStatus::Closed;
        std::unique_lock<std::mutex> lock(m_readMutex);
        if (m_closed.load())
            return HidReadStatus::Closed;
        if (abandon && abandon->load())
            return HidReadStatus::Cancelled;

        // A whole report that has already arrived is the "satisfied at once" case.
        HidReadStatus status = collect();
        if (status == HidReadStatus::Ready) {
            deliver(report);
            return HidReadStatus::Ready;
        }
        if (status != HidReadStatus::TimedOut)
            return status;

        // Registering as a waiter and taking the current generation together, under the wake
        // mutex, means any cancelRead() from here on changes the generation this wait compares
        // against.
        quint64 generation;
        {
            std::lock_guard<std::mutex> g(m_wakeMutex);
            generation = m_cancelGeneration;
            ++m_waiters;
        }
        status = waitForReport(timeoutMs, generation, abandon);
        {
            std::lock_guard<std::mutex> g(m_wakeMutex);
            // The last waiter empties the eventfd, so a count left by a cancel does not wake a
            // later read. After close the count is kept, so every later poll on it returns at
            // once.
            if (--m_waiters == 0 && !m_closed.load()) {
                quint64 drained;
                while (::read(m_wakeFd, &drained, sizeof drained) > 0) {
                }
            }
        }
        if (status == HidReadStatus::Ready) {
            deliver(report);
            // Completed, not Ready, tells the caller the read had to wait.
            return HidReadStatus::Completed;
        }
        return status;
    }

    // With no registered waiter this does nothing, so a cancel made before a read starts is lost.
    // The abandon flag covers that window.
    void cancelRead() override {
        std::lock_guard<std::mutex> g(m_wakeMutex);
        if (m_waiters == 0)
            return;
        ++m_cancelGeneration;
        wake();
    }

    void purge() override {
        if (m_closed.load())
            return;
        // try_to_lock lets a purge give up rather than wait for a reader that may block until its
        // time-out.
        std::unique_lock<std::mutex> lock(m_readMutex, std::try_to_lock);
        // A reader in progress owns the partial report; purging under it would tear the report.
        if (!lock.owns_lock())
            return;
        // Bytes of a half-built report are dropped along with the queued input.
        m_partialLength = 0;
        quint8 sink[256];
        // The descriptor is non-blocking, so the loop ends at EAGAIN, at end of file or on any
        // other error.
        for (;;) {
            const ssize_t n = ::read(m_fd, sink, sizeof sink);
            if (n > 0)
                continue;
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
    }

    void close() override {
        // exchange makes a second close do nothing.
        if (m_closed.exchange(true))
            return;
        // Let another open take the device now; the descriptor stays until the last user lets go.
        ::flock(m_fd, LOCK_UN);
        // Waking under the wake mutex orders this write against a last waiter draining the
        // eventfd.
        std::lock_guard<std::mutex> g(m_wakeMutex);
        wake();
    }

private:
    bool writeFailed(const QString& reason) {
        // A handle closed meanwhile fails by design, not by the device.
        if (!m_closed.load())
            qCWarning(lcHid).noquote() << "cannot write to" << m_path << "-" << reason;
        return false;
    }

    HidReadStatus readFailed(const QString& reason) {
        if (!m_closed.load())
            qCWarning(lcHid).noquote() << "cannot read from" << m_path << "-" << reason;
        return HidReadStatus::Gone;
    }

    // Each write adds 1 to the eventfd's counter and leaves it readable until drained; writes
    // interrupted by a signal are retried.
    void wake() {
        const quint64 one = 1;
        ssize_t n;
        do {
            n = ::write(m_wakeFd, &one, sizeof one);
        } while (n < 0 && errno == EINTR);
    }

    // Takes what input is there without waiting. Ready once a whole report is in m_partial,
    // TimedOut when more is needed, Gone on a read error or end of file.
    HidReadStatus collect() {
        // Reads only what the report still lacks. For example, if 40 bytes arrive and the next
        // read gives EAGAIN, the result is TimedOut with m_partialLength at 40, and the next call
        // asks for the remaining 24.
        while (m_partialLength < reportDataLength) {
            const ssize_t n =
                ::read(m_fd, m_partial + m_partialLength, size_t(reportDataLength - m_partialLength));
            if (n > 0) {
                m_partialLength += int(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return HidReadStatus::TimedOut;
            // A read of 0 bytes is end of file, which counts as the device gone.
            return readFailed(n < 0 ? systemError(errno)
                                    : QStringLiteral("end of file: the device has gone"));
        }
        return HidReadStatus::Ready;
    }

    HidReadStatus waitForReport(int timeoutMs, quint64 generation, const std::atomic<bool>* abandon) {
        // A negative time-out counts as 0. The monotonic clock keeps wall-clock changes from
        // stretching or cutting the wait.
        const qint64 deadline = monotonicMs() + qMax(0, timeoutMs);
        for (;;) {
            if (m_closed.load())
                return HidReadStatus::Closed;
            {
                std::lock_guard<std::mutex> g(m_wakeMutex);
                // The stop flag is read after registering as a waiter: a cancel that came before
                // the registration is seen here, one that came after bumped the generation.
                if (m_cancelGeneration != generation || (abandon && abandon->load()))
                    return HidReadStatus::Cancelled;
            }
            const qint64 left = deadline - monotonicMs();
            // Only a deadline already passed stops the loop, so a zero time-out still gets one
            // poll that does not wait.
            if (left < 0)
                return HidReadStatus::TimedOut;
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            const int r = ::poll(fds, 2, int(left));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return readFailed(systemError(errno));
            }
            if (r == 0)
                continue; // the deadline check above decides
            // The eventfd is looked at before the data. A wake goes back to the checks at the top,
            // so close and cancel win over a report arriving at the same moment.
            if (fds[1].revents & POLLIN)
                continue; // closed or cancelled: the checks above decide
            if (fds[0].revents & POLLIN) {
                // Data may still be a partial report; then the wait goes on until the deadline.
                const HidReadStatus s = collect();
                if (s != HidReadStatus::TimedOut)
                    return s;
                continue;
            }
            // Some kernels report a disconnect only through these, never through read().
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                return readFailed(QStringLiteral("the device has gone"));
        }
    }

    // The ID byte is always written as 0, and the partial buffer is emptied for the next report.
    void deliver(quint8* report) {
        report[0] = 0;
        std::memcpy(report + 1, m_partial, reportDataLength);
        m_partialLength = 0;
    }

    static qint64 monotonicMs() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    const QString m_path;
    const int m_fd;
    const int m_wakeFd;
    std::atomic<bool> m_closed{false};

    // Owns m_partial and m_partialLength; collect(), deliver() and purge() touch them only under
    // this lock.
    std::mutex m_readMutex; // one reader at a time owns m_partial
    quint8 m_partial[reportDataLength] = {};
    int m_partialLength = 0;

    // Guards m_cancelGeneration and m_waiters and orders eventfd wakes against the drain.
    std::mutex m_wakeMutex;
    // Bumped by each cancelRead() that finds a waiter; a wait whose snapshot differs ends as
    // Cancelled.
    quint64 m_cancelGeneration = 0;
    // Reads between registering and the drain after their wait.
    int m_waiters = 0;
};

} // namespace

// Lists hidraw nodes through udev. Every udev object made here is released on each path, whether
// or not a device is kept.
QList<HidDeviceInfo> enumerateHidDevices() {
    QList<HidDeviceInfo> result;
    udev* u = udev_new();
    if (!u)
        return result;
    udev_enumerate* en = udev_enumerate_new(u);
    if (en) {
        udev_enumerate_add_match_subsystem(en, "hidraw");
        udev_enumerate_scan_devices(en);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en)) {
            udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
            if (!dev)
                continue;
            const char* node = udev_device_get_devnode(dev);
            // Borrowed from dev: freed with it.
            udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
            HidDeviceInfo info;
            // A device is kept only with a node, a USB device parent and all three attributes
            // parsed.
            if (node && usb && parseHex(udev_device_get_sysattr_value(usb, "idVendor"), &info.vendorId) &&
                parseHex(udev_device_get_sysattr_value(usb, "idProduct"), &info.productId) &&
                parseHex(udev_device_get_sysattr_value(usb, "bcdDevice"), &info.versionNumber)) {
                info.path = QString::fromLocal8Bit(node);
                // The interface's devpath names port and interface number; the hid device between it
                // and the node is numbered afresh on every arrival, so it is left out.
                udev_device* intf =
                    udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_interface");
                // Falls back to the USB device's own path when no interface parent is found.
                const char* devpath = udev_device_get_devpath(intf ? intf : usb);
                info.location = devpath ? QString::fromLocal8Bit(devpath) : QString();
                result.append(info);
            }
            udev_device_unref(dev);
        }
        udev_enumerate_unref(en);
    }
    udev_unref(u);
    return result;
}

HidHandlePtr openHidDevice(const QString& path, HidOpenError* error) {
    auto fail = [error, &path](HidOpenError e, const QString& reason) {
        qCWarning(lcHid).noquote() << "cannot open" << path << "-" << reason;
        if (error)
            *error = e;
        return HidHandlePtr();
    };
    if (path.isEmpty())
        return fail(HidOpenError::NotFound, QStringLiteral("no path"));
    const QByteArray native = path.toLocal8Bit();
    // The descriptor must be non-blocking, because reads and writes depend on EAGAIN and poll().
    // O_CLOEXEC keeps it out of child processes.
    const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENODEV || e == ENXIO)
            return fail(HidOpenError::NotFound, systemError(e));
        if (e == EACCES || e == EPERM)
            return fail(HidOpenError::AccessDenied, systemError(e));
        if (e == EBUSY)
            return fail(HidOpenError::Busy, systemError(e));
        return fail(HidOpenError::Failed, systemError(e));
    }
    // The exclusive non-blocking lock is what makes a second open, from this process or another,
    // fail with Busy instead of sharing the device.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        return e == EWOULDBLOCK
                   ? fail(HidOpenError::Busy, QStringLiteral("another program holds it"))
                   : fail(HidOpenError::Failed, QStringLiteral("cannot lock it: ") + systemError(e));
    }
    // The eventfd starts at 0, so no wait is woken until close() or cancelRead() writes to it.
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        const int e = errno;
        ::close(fd);
        return fail(HidOpenError::Failed, QStringLiteral("no event descriptor: ") + systemError(e));
    }
    if (error)
        *error = HidOpenError::None;
    return std::make_shared<LinuxHidHandle>(path, fd, wakeFd);
}

} // namespace hid
