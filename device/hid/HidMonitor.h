#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace hid {

// Tells the GUI thread when HID interfaces arrive or leave, with the same path enumeration gives.
// Every HID interface is reported, not only supported devices.
class HidMonitor : public QObject {
    Q_OBJECT
public:
    explicit HidMonitor(QObject* parent = nullptr);
    ~HidMonitor() override;

    // Starts listening; false when the system's event source is unavailable. Where the system
    // delivers the events as window messages, window is the native handle of the window that
    // receives them (the main window); elsewhere it is not needed.
    bool start(quintptr window = 0);
    bool isRunning() const;

signals:
    void deviceArrived(const QString& path);
    void deviceRemoved(const QString& path);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace hid
