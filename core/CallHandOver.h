#pragma once

#include <QObject>

#include <functional>

class QEvent;

// Runs calls posted from any thread on the thread this object lives on, through that thread's
// event loop, as a queued call would. Unlike a lambda handed to QMetaObject::invokeMethod, which
// the toolkit copies into its call object only after the caller could mark the hand-over, a call
// is built whole before it is posted: a ThreadSanitizer build can then order all it holds
// (TsanHandOver.h). Calls still waiting when the object is destroyed are dropped unrun.
class CallHandOver : public QObject {
public:
    using QObject::QObject;

    // Thread-safe, as long as this object outlives the call to post().
    void post(std::function<void()> call);

protected:
    bool event(QEvent* event) override;
};
