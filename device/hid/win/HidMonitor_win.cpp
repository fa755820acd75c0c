#include "device/hid/HidMonitor.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

#include <dbt.h>
// mingw-w64's hid.dll header declares its functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

namespace hid {

// The system tells a window of HID arrivals and removals with WM_DEVICECHANGE; the window's
// messages pass Qt's native-event hook, where this filter picks them out.
class HidMonitor::Private : public QAbstractNativeEventFilter {
public:
    explicit Private(HidMonitor* q) : q(q) {}
    ~Private() override {
        if (notification)
            ::UnregisterDeviceNotification(notification);
        if (installed && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* /*result*/) override {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->hwnd != window || msg->message != WM_DEVICECHANGE)
            return false;
        if (msg->wParam != DBT_DEVICEARRIVAL && msg->wParam != DBT_DEVICEREMOVECOMPLETE)
            return false;
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(msg->lParam);
        if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
            return false;
        const auto* itf = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
        // Same spelling as enumeration gives (see HidDevice_win.cpp). The message's data lives
        // only during this call; the path is copied and handed on after the system's call
        // returned, so the window's work does not run inside the system's device broadcast.
        const QString path = QString::fromWCharArray(itf->dbcc_name).toLower();
        const bool arrived = msg->wParam == DBT_DEVICEARRIVAL;
        QMetaObject::invokeMethod(
            q,
            [q = q, path, arrived] {
                if (arrived)
                    emit q->deviceArrived(path);
                else
                    emit q->deviceRemoved(path);
            },
            Qt::QueuedConnection);
        return false; // the window may look at it too
    }

    HidMonitor* q;
    HWND window = nullptr;
    HDEVNOTIFY notification = nullptr;
    bool installed = false;
};

HidMonitor::HidMonitor(QObject* parent) : QObject(parent), d(new Private(this)) {}

HidMonitor::~HidMonitor() = default;

bool HidMonitor::isRunning() const {
    return d->notification != nullptr;
}

bool HidMonitor::start(quintptr window) {
    if (d->notification)
        return true;
    if (!window || !QCoreApplication::instance())
        return false;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    ::HidD_GetHidGuid(&filter.dbcc_classguid);
    d->window = reinterpret_cast<HWND>(window);
    d->notification = ::RegisterDeviceNotificationW(d->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!d->notification)
        return false;
    QCoreApplication::instance()->installNativeEventFilter(d.get());
    d->installed = true;
    return true;
}

} // namespace hid
