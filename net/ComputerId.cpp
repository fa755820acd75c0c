#include "ComputerId.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSysInfo>

namespace {

QByteArray readMachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray id = file.readAll().trimmed();
            if (!id.isEmpty())
                return id;
        }
    }
    const QByteArray id = QSysInfo::machineUniqueId();
    if (!id.isEmpty())
        return id;
    // Last resort on a machine without any id: still stable between runs.
    return QSysInfo::machineHostName().toUtf8();
}

} // namespace

QString computerIdFrom(const QByteArray& machineId) {
    // Keyed by the machine id with a fixed application label, as for application-specific ids.
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArrayLiteral("KORVANE computer id"),
                                                            machineId, QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.left(16).toHex());
}

QString computerId() {
    static const QString id = computerIdFrom(readMachineId());
    return id;
}
