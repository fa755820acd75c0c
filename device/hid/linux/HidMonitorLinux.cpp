/*
 * Watches udev for hidraw nodes that appear or disappear and reports them as signals with the node
 * path. start() opens a netlink monitor filtered to hidraw and hands its descriptor to a
 * QSocketNotifier. The notifier's handler runs in the thread the monitor object lives in and
 * drains every pending event. Private releases the notifier, the monitor and the udev context, in
 * that order.
 */
#include "device/hid/HidMonitor.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <cstring>

namespace hid {

class HidMonitor::Private {
public:
    ~Private() {
        delete notifier;
        if (monitor)
            udev_monitor_unref(monitor);
        if (u)
            udev_unref(u);
    }

    udev* u = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* notifier = nullptr;
};

HidMonitor::HidMonitor(QObject* parent) : QObject(parent), d(new Private) {}

HidMonitor::~HidMonitor() = default;

bool HidMonitor::isRunning() const {
    // True only after start() has succeeded; nothing turns it off short of destruction.
    return d->notifier != nullptr;
}

bool HidMonitor::start(quintptr /*window*/) {
    // A second call after success does nothing. After a failed call the udev context kept in d->u
    // is used again.
    if (d->notifier)
        return true;
    if (!d->u)
        d->u = udev_new();
    if (!d->u)
        return false;
    // Events after udev has processed them, so the node exists when the arrival is reported.
    d->monitor = udev_monitor_new_from_netlink(d->u, "udev");
    if (!d->monitor)
        return false;
    if (udev_monitor_filter_add_match_subsystem_devtype(d->monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(d->monitor) < 0) {
        udev_monitor_unref(d->monitor);
        d->monitor = nullptr;
        return false;
    }
    const int fd = udev_monitor_get_fd(d->monitor);
    d->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        // Drain everything queued; one notification may stand for several events.
        while (udev_device* dev = udev_monitor_receive_device(d->monitor)) {
            const char* action = udev_device_get_action(dev);
            const char* node = udev_device_get_devnode(dev);
            // The path is copied before the unref, which frees the node string.
            const QString path = node ? QString::fromLocal8Bit(node) : QString();
            udev_device_unref(dev);
            // Events with no action or no node never reach the signals.
            if (!action || path.isEmpty())
                continue;
            if (std::strcmp(action, "add") == 0)
                emit deviceArrived(path);
            else if (std::strcmp(action, "remove") == 0)
                emit deviceRemoved(path);
        }
    });
    return true;
}

} // namespace hid
