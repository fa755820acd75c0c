/*
 * Watches one window through an event filter that the window owns. The first Show starts a timer
 * that reports false after latestMs, and each Paint queues a zero-delay timer that reports true.
 * Whichever timer fires first calls the callback once and schedules the watcher's deletion.
 */
#include "FirstFrame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget* window, int latestMs, std::function<void(bool)> then)
        : QObject(window), m_window(window), m_latestMs(latestMs), m_then(std::move(then)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window || m_done)
            return false;
        if (event->type() == QEvent::Show && !m_shown) {
            m_shown = true;
            // Only the first Show starts the timeout, so hiding and showing the window again does
            // not restart it.
            QTimer::singleShot(m_latestMs, this, [this] { finish(false); });
        } else if (event->type() == QEvent::Paint) {
            // The paint and the flush that follows it end before the event loop takes a timer.
            QTimer::singleShot(0, this, [this] { finish(true); });
        }
        return false;
    }

private:
    // m_done turns the later of the two timers into a no-op, so the callback runs exactly once,
    // after the filter is removed.
    void finish(bool painted) {
        if (m_done)
            return;
        m_done = true;
        m_window->removeEventFilter(this);
        deleteLater();
        m_then(painted);
    }

    QWidget* m_window;
    int m_latestMs;
    std::function<void(bool)> m_then;
    bool m_shown = false;
    bool m_done = false;
};

} // namespace

void afterFirstFrame(QWidget* window, int latestMs, std::function<void(bool painted)> then) {
    new FirstFrameWatch(window, latestMs, std::move(then));
}
