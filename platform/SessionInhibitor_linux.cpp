// logind's inhibitor: Inhibit("shutdown:sleep", who, why, "block") returns a descriptor, and the
// hold lasts exactly as long as any copy of it stays open.
#include "SessionInhibitor.h"

#include "PlatformLogging.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>

struct SessionInhibitor::Private {
    QDBusUnixFileDescriptor descriptor;
    QPointer<QDBusPendingCallWatcher> pending;
};

SessionInhibitor::SessionInhibitor(quintptr /*window*/, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>()) {}

SessionInhibitor::~SessionInhibitor() {
    release();
}

void SessionInhibitor::hold(const QString& why) {
    if (m_wanted)
        return;
    m_wanted = true;
    // An answer to an earlier hold that is still on its way serves this one.
    if (d->descriptor.isValid() || d->pending)
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCWarning(lcPlatform) << "logout and shutdown not held off: no system bus:"
                              << bus.lastError().message();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("shutdown:sleep") << QStringLiteral("KORVANE") << why << QStringLiteral("block");
    // Not waited for: the window's thread goes on while logind answers.
    d->pending = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(d->pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* watcher) {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError()) {
            qCWarning(lcPlatform) << "logout and shutdown not held off:" << reply.error().name()
                                  << reply.error().message();
            return;
        }
        if (!m_wanted || !reply.value().isValid())
            return; // let go meanwhile: the descriptor closes with the reply
        d->descriptor = reply.value();
        qCInfo(lcPlatform) << "logout and shutdown held off";
        emit held(true);
    });
}

void SessionInhibitor::release() {
    if (!m_wanted)
        return;
    m_wanted = false;
    if (d->descriptor.isValid()) {
        d->descriptor = QDBusUnixFileDescriptor();
        qCInfo(lcPlatform) << "logout and shutdown no longer held off";
        emit held(false);
    }
}
