/*
 * Schedules the model-list query again after failures through one single-shot timer, whose delay
 * doubles from the first delay up to the longest.
 */
#include "flows/ServerRetry.h"

#include "flows/FlowLogging.h"
#include "flows/WindowTimings.h"
#include "net/CheckUpgrade.h"

#include <algorithm>

ServerRetry::ServerRetry(CheckUpgrade& client, QObject* parent) : QObject(parent), m_client(client) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ServerRetry::query);
}

void ServerRetry::failed() {
    const WindowTimings& timings = windowTimings();
    // With the default timings the delays run 5000, 10000, 20000, 40000 ms, then 60000 on every
    // later failure.
    m_delayMs =
        m_delayMs == 0 ? timings.serverRetryFirstMs : std::min(m_delayMs * 2, timings.serverRetryMaxMs);
    qCInfo(lcFlows) << "model list: asking the server again in" << m_delayMs << "ms";
    m_timer.start(m_delayMs);
}

void ServerRetry::answered() {
    m_timer.stop();
    m_delayMs = 0;
}

void ServerRetry::retryNow() {
    m_timer.stop();
    query();
}

void ServerRetry::query() {
    m_client.queryCollectionInfo();
}
