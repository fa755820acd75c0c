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
};
