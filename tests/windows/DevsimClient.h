#pragma once

// The Windows suites' end of the device simulator: the simulator runs on the Linux side of Wine, in
// the emulated bus Wine was started in (tools/windows/wine-test.sh --devices), and takes requests on
// the port named in KORVANE_DEVSIM (tools/devsim/RemoteControl.h lists them).

#include "device/hid/HidDevice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>

class DevsimClient {
public:
    // Empty when connected; otherwise what went wrong.
    QString connectToSimulator() {
        const QString address = qEnvironmentVariable("KORVANE_DEVSIM");
        if (address.isEmpty())
            return QStringLiteral("KORVANE_DEVSIM is not set: run the suite through wine-test.sh --devices");
        m_socket.connectToHost(address.section(QLatin1Char(':'), 0, 0),
                               quint16(address.section(QLatin1Char(':'), 1).toUInt()));
        if (!m_socket.waitForConnected(10000))
            return QStringLiteral("cannot reach the simulator at %1: %2")
                .arg(address, m_socket.errorString());
        return QString();
    }

    // The reply line, "ok ..." or "error ...".
    QString call(const QString& request, int timeoutMs = 30000) {
        m_socket.write(request.toUtf8() + '\n');
        QDeadlineTimer deadline(timeoutMs);
        while (!m_socket.canReadLine()) {
            if (deadline.hasExpired() || !m_socket.waitForReadyRead(int(deadline.remainingTime())))
                return QStringLiteral("error no reply to: ") + request;
        }
        return QString::fromUtf8(m_socket.readLine()).trimmed();
    }
    bool ok(const QString& request) { return call(request).startsWith(QLatin1String("ok")); }
    // The first number of an "ok N ..." reply; -1 otherwise.
    int number(const QString& request) {
        const QStringList words = call(request).split(QLatin1Char(' '));
        bool isNumber = false;
        const int n = words.value(1).toInt(&isNumber);
        return words.value(0) == QLatin1String("ok") && isNumber ? n : -1;
    }

    // Waits, within the bound, until a device of these ids is listed by the system; its entry, or an
    // empty path. `except` paths are passed over (another device of the same ids).
    static hid::HidDeviceInfo waitListed(quint16 vendor, quint16 product, quint16 version, int timeoutMs,
                                         const QStringList& except = QStringList()) {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            for (const hid::HidDeviceInfo& info : hid::enumerateHidDevices()) {
                if (info.vendorId == vendor && info.productId == product && info.versionNumber == version &&
                    !except.contains(info.path))
                    return info;
            }
            if (deadline.hasExpired())
                return hid::HidDeviceInfo();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(50);
        }
    }
    // Waits until the device just plugged in ("add" or "plug") is listed; its entry, or an empty path.
    // Wine drops about one arrival in thirty on a busy machine (the device is plugged in but never
    // listed): it is then pulled out and plugged in again, as a user would, up to `replugs` times, and
    // each drop is counted and logged.
    hid::HidDeviceInfo waitPlugged(int device, quint16 vendor, quint16 product, quint16 version, int replugs,
                                   int timeoutMs = 20000, const QStringList& except = QStringList()) {
        for (int attempt = 0;; ++attempt) {
            const hid::HidDeviceInfo info = waitListed(vendor, product, version, timeoutMs, except);
            if (!info.path.isEmpty() || attempt == replugs)
                return info;
            ++m_dropped;
            qInfo("device %d not listed within %d ms: arrival dropped (%d so far), plugged in again", device,
                  timeoutMs, m_dropped);
            // An arrival that was only late would show after the unplugging: plugged in again only once
            // none is listed.
            if (!ok(QStringLiteral("unplug %1").arg(device)) ||
                !waitNoneListed(vendor, product, version, timeoutMs, except) ||
                !ok(QStringLiteral("plug %1").arg(device)))
                return hid::HidDeviceInfo();
        }
    }
    // Arrivals Wine dropped so far.
    int dropped() const { return m_dropped; }

    // Waits, within the bound, until no device of these ids is listed (but those of `except`).
    static bool waitNoneListed(quint16 vendor, quint16 product, quint16 version, int timeoutMs,
                               const QStringList& except = QStringList()) {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            bool listed = false;
            for (const hid::HidDeviceInfo& info : hid::enumerateHidDevices())
                listed = listed || (info.vendorId == vendor && info.productId == product &&
                                    info.versionNumber == version && !except.contains(info.path));
            if (!listed)
                return true;
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(50);
        }
    }
    // Waits, within the bound, until no device has this path.
    static bool waitGone(const QString& path, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            bool listed = false;
            for (const hid::HidDeviceInfo& info : hid::enumerateHidDevices())
                listed = listed || info.path == path;
            if (!listed)
                return true;
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(50);
        }
    }

private:
    QTcpSocket m_socket;
    int m_dropped = 0;
};
