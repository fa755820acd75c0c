#include "TransferEstimate.h"

#include <cmath>

namespace {
// Weight of the newest window: a change of pace shows within a few seconds, one burst does not.
constexpr double newestWeight = 0.3;
} // namespace

void TransferEstimate::start(qint64 nowMs) {
    *this = TransferEstimate();
    m_startMs = nowMs;
    m_windowStartMs = nowMs;
}

void TransferEstimate::update(qint64 received, qint64 total, qint64 nowMs) {
    const qint64 windowLength = nowMs - m_windowStartMs;
    // The first estimate waits for a second of transfer: the start of a connection says little.
    const qint64 needed = m_bytesPerMs < 0 ? firstEstimateMs : windowMs;
    if (windowLength >= needed) {
        const double rate = double(received - m_windowStartBytes) / double(windowLength);
        m_bytesPerMs = m_bytesPerMs < 0 ? rate : newestWeight * rate + (1 - newestWeight) * m_bytesPerMs;
        m_windowStartMs = nowMs;
        m_windowStartBytes = received;
    }
    if (m_bytesPerMs < 0 || (m_shownSeconds >= 0 && nowMs - m_shownAtMs < refreshMs && received < total))
        return;
    if (received >= total) {
        m_shownSeconds = 0;
    } else if (m_bytesPerMs <= 0) {
        m_shownSeconds = -1;
    } else {
        m_shownSeconds = qint64(std::ceil(double(total - received) / m_bytesPerMs / 1000.0));
    }
    m_shownAtMs = nowMs;
}
