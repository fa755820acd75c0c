#include "core/CallHandOver.h"
#include "core/TsanHandOver.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

namespace {

const QEvent::Type callEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class CallEvent : public QEvent {
public:
    explicit CallEvent(std::function<void()> call) : QEvent(callEventType), m_call(std::move(call)) {}
    // Delivered, the event was taken over before it reached the receiver (TsanHandOver.cpp); a call
    // dropped unrun is destroyed on the receiving thread without that.
    ~CallEvent() override { tsan::takeOver(); }

    void run() const { m_call(); }

private:
    std::function<void()> m_call;
};

} // namespace

void CallHandOver::post(std::function<void()> call) {
    auto* event = new CallEvent(std::move(call));
    tsan::handOver();
    QCoreApplication::postEvent(this, event);
}

bool CallHandOver::event(QEvent* event) {
    if (event->type() != callEventType)
        return QObject::event(event);
    static_cast<CallEvent*>(event)->run();
    return true;
}
