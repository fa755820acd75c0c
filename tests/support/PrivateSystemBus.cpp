#include "PrivateSystemBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QProcessEnvironment>

namespace {
// Bound in milliseconds on each wait for a child to start, to print a line and to finish.
const int kWait = 20000;
// A fixed name, so that every inhibitRequests call reuses the one connection Qt keeps under it and
// the destructor can drop it by name.
const QString kConnection = QStringLiteral("korvane-test-observer");
} // namespace

PrivateSystemBus::~PrivateSystemBus() {
    QDBusConnection::disconnectFromBus(kConnection);
    stopLogind();
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(kWait);
    }
}

bool PrivateSystemBus::startChild(QProcess& process, const QString& program, const QStringList& arguments,
                                  QByteArray* firstLine) {
    // Neither needs the emulated devices of a suite run under umockdev.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    process.setProcessEnvironment(environment);
    // Only stderr is forwarded to the test's own output, so stdout stays readable for the first
    // line.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(kWait)) {
        m_error = program + QStringLiteral(": ") + process.errorString();
        return false;
    }
    // Each wait has its own bound, so a child fails only after a silence of kWait, while a child
    // that sends partial lines can take longer in all.
    while (!process.canReadLine())
        if (!process.waitForReadyRead(kWait)) {
            m_error = program + QStringLiteral(" said nothing");
            return false;
        }
    *firstLine = process.readLine().trimmed();
    return true;
}

bool PrivateSystemBus::start() {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return false;
    }
    file.write(
        QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)")
            .arg(m_dir.filePath(QStringLiteral("bus")))
            .toUtf8());
    file.close();
    QByteArray address;
    // --print-address=1 makes the daemon write its address to stdout, which is the first line read
    // here.
    if (!startChild(m_daemon, QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")},
                    &address))
        return false;
    m_address = QString::fromLocal8Bit(address);
    // An empty address counts as a failure even when the daemon printed a line.
    return !m_address.isEmpty();
}

bool PrivateSystemBus::startLogind() {
    QByteArray line;
    if (!startChild(m_logind, QStringLiteral(KORVANE_LOGIN1_PEER_BIN), {m_address}, &line))
        return false;
    if (line != "ready") {
        m_error = QStringLiteral("the logind stand-in said: ") + QString::fromLocal8Bit(line);
        return false;
    }
    return true;
}

void PrivateSystemBus::stopLogind() {
    if (m_logind.state() == QProcess::NotRunning)
        return;
    m_logind.kill();
    m_logind.waitForFinished(kWait);
}

QStringList PrivateSystemBus::inhibitRequests() const {
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, kConnection);
    const QDBusReply<QStringList> reply = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Requests")));
    // An invalid reply, such as after stopLogind, yields an empty list.
    return reply.isValid() ? reply.value() : QStringList();
}
