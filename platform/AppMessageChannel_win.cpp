#include "AppMessageChannel.h"

#include "PlatformLogging.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <windows.h>

#include <cstring>

Q_LOGGING_CATEGORY(lcPlatform, "korvane.platform")

// Model applications find the program's main window by its title (their first launch argument)
// and send WM_COPYDATA to it. The messages pass Qt's native-event hook, where this filter takes
// those addressed to a window of that title.

namespace {

const char filterName[] = "korvane-copydata";

class CopyDataFilter : public QObject, public QAbstractNativeEventFilter {
public:
    CopyDataFilter(AppMessageChannel* channel, const QString& title)
        : QObject(channel), m_channel(channel), m_title(title) {
        setObjectName(QLatin1String(filterName));
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~CopyDataFilter() override {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_COPYDATA || !isOurWindow(msg->hwnd))
            return false;
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(msg->lParam);
        if (result)
            *result = 0;
        if (!data || !data->lpData)
            return true;
        // The text ends at its zero byte, but never beyond the bytes the sender says it sent:
        // the system copies only those, and reading past them would read foreign memory.
        const auto* bytes = static_cast<const char*>(data->lpData);
        const size_t limit = qMin<size_t>(data->cbData, size_t(AppMessageChannel::maxMessageBytes) + 1);
        const void* zero = std::memchr(bytes, 0, limit);
        const size_t length = zero ? size_t(static_cast<const char*>(zero) - bytes) : limit;
        if (length > size_t(AppMessageChannel::maxMessageBytes)) {
            qCDebug(lcPlatform) << "message channel: overlong message ignored";
            return true;
        }
        const QString text = QString::fromUtf8(bytes, int(length));
        // The sender waits until this returns; the window's handling runs after it, so a prompt
        // the window opens does not hold the application up.
        QPointer<AppMessageChannel> channel(m_channel);
        QMetaObject::invokeMethod(
            m_channel,
            [channel, text] {
                if (channel)
                    emit channel->messageReceived(text);
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    bool isOurWindow(HWND window) const {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        if (pid != ::GetCurrentProcessId())
            return false;
        wchar_t title[512];
        const int n = ::GetWindowTextW(window, title, int(sizeof title / sizeof title[0]));
        return n > 0 && QString::fromWCharArray(title, n) == m_title;
    }

    AppMessageChannel* m_channel;
    QString m_title;
};

CopyDataFilter* filterOf(const AppMessageChannel* channel) {
    return static_cast<CopyDataFilter*>(channel->findChild<QObject*>(QLatin1String(filterName)));
}

} // namespace

AppMessageChannel::AppMessageChannel(QObject* parent) : QObject(parent) {}

AppMessageChannel::~AppMessageChannel() {
    close();
}

QString AppMessageChannel::socketPath(const QString& /*title*/) {
    return QString(); // no socket here: messages come as window messages
}

bool AppMessageChannel::listen(const QString& title) {
    close();
    if (!QCoreApplication::instance() || title.isEmpty()) {
        m_error = QStringLiteral("no application object or no title");
        return false;
    }
    new CopyDataFilter(this, title);
    return true;
}

void AppMessageChannel::close() {
    delete filterOf(this);
}

bool AppMessageChannel::isListening() const {
    return filterOf(this) != nullptr;
}
