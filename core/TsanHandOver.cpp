#include "core/TsanHandOver.h"

#if defined(__SANITIZE_THREAD__)
#include "core/CallHandOver.h"

#include <QCoreApplication>
#include <QEvent>

char tsan::handOverMark = 0;

namespace {
// Runs in the receiving thread before an event reaches its object, filters included; data holds
// the receiver, the event and the result. Only queued calls take the hand-over, so that a timer or
// paint event does not order the receiving thread after the sender by accident. A CallHandOver's
// events are built by our own code on the sending thread, so the hand-over is taken before even
// their type is read; every event it receives is a hand-over or harmless to order.
bool takeOverBeforeEvent(void** data) {
    if (dynamic_cast<const CallHandOver*>(static_cast<const QObject*>(data[0])) ||
        static_cast<const QEvent*>(data[1])->type() == QEvent::MetaCall)
        tsan::takeOver();
    return false; // the event goes on as usual
}
const bool handOverHooked = QInternal::registerCallback(QInternal::EventNotifyCallback, &takeOverBeforeEvent);
} // namespace
#endif
