#pragma once

#include <QtGlobal>

// The time a transfer still needs, from the bytes received over time. The rate is measured over
// windows of half a second and smoothed, and the estimate shown changes at most once a second, so
// that it reads steadily instead of following every burst of the network. Times are given in
// milliseconds of any steady clock.
class TransferEstimate {
public:
    // Rate windows, and the least time measured before there is an estimate at all.
    static constexpr qint64 windowMs = 500;
    static constexpr qint64 firstEstimateMs = 1000;
    static constexpr qint64 refreshMs = 1000;

    void start(qint64 nowMs);
    void update(qint64 received, qint64 total, qint64 nowMs);
    // Whole seconds left (rounded up), or -1 while the rate is not known (too early, or nothing
    // arrives).
    qint64 secondsLeft() const { return m_shownSeconds; }

private:
    qint64 m_startMs = 0;
    qint64 m_windowStartMs = 0;
    qint64 m_windowStartBytes = 0;
    double m_bytesPerMs = -1; // smoothed; below 0 while unknown
    qint64 m_shownSeconds = -1;
    qint64 m_shownAtMs = 0;
};
