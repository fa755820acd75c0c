// A shutdown block reason on the window, shown by Windows when the session is asked to end, and
// WM_QUERYENDSESSION answered FALSE while the hold lasts.
#include "SessionInhibitor.h"

#include "PlatformLogging.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

// Private is itself the native event filter, installed as d.get(); refusing is what the filter
// reads, and reasonSet records whether a reason must be destroyed.
struct SessionInhibitor::Private : QAbstractNativeEventFilter {
    HWND window = nullptr;
    bool refusing = false;
    bool reasonSet = false;

    bool nativeEventFilter(const QByteArray& /*type*/, void* message, long* result) override {
        const MSG* msg = static_cast<const MSG*>(message);
        // Only WM_QUERYENDSESSION while holding is answered here; every other message goes on to
        // Qt untouched.
        if (!refusing || !msg || msg->message != WM_QUERYENDSESSION)
            return false;
        *result = FALSE;
        // Returning true with result FALSE keeps Qt from handling the message and tells Windows
        // the session may not end.
        return true;
    }
};

SessionInhibitor::SessionInhibitor(quintptr window, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>()) {
    d->window = reinterpret_cast<HWND>(window);
    QCoreApplication::instance()->installNativeEventFilter(d.get());
}

SessionInhibitor::~SessionInhibitor() {
    release();
    // The inhibitor may outlive the application object; with none left there is no filter list to
    // leave.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(d.get());
}

void SessionInhibitor::hold(const QString& why) {
    if (m_wanted)
        return;
    m_wanted = true;
    d->refusing = true;
    const std::wstring reason = why.toStdWString();
    // A null window skips the call; refusing is already set, so the end of the session is refused
    // either way.
    d->reasonSet = d->window && ShutdownBlockReasonCreate(d->window, reason.c_str());
    if (!d->reasonSet)
        qCWarning(lcPlatform) << "no shutdown block reason set, error" << GetLastError()
                              << "; the end of the session is still refused";
    qCInfo(lcPlatform) << "logout and shutdown held off";
    emit held(true);
}

void SessionInhibitor::release() {
    if (!m_wanted)
        return;
    m_wanted = false;
    d->refusing = false;
    if (d->reasonSet)
        ShutdownBlockReasonDestroy(d->window);
    d->reasonSet = false;
    qCInfo(lcPlatform) << "logout and shutdown no longer held off";
    emit held(false);
}
