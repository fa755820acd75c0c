#pragma once

#include <QObject>
#include <QTimer>

class CheckUpgrade;

// Asks the server for the model list again after a failed query: at once when the user asks, and
// by itself after a back-off that doubles from the first delay up to the longest (see
// WindowTimings), so that a network or server that comes back is noticed within that longest
// delay without the program asking every few seconds meanwhile. Both ways go through the client,
// which sends nothing while a query is already on its way. GUI thread.
class ServerRetry : public QObject {
    Q_OBJECT
public:
    explicit ServerRetry(CheckUpgrade& client, QObject* parent = nullptr);

    // The last query failed: the next automatic one is due after the current back-off.
    void failed();
    // A query was answered: no more automatic ones, and the back-off starts over.
    void answered();
    // The user's retry: a query now (none when one is on its way), the automatic one put off.
    void retryNow();

    bool scheduled() const { return m_timer.isActive(); }
    // The delay before the automatic retry now scheduled, or the next one to be.
    int delayMs() const { return m_delayMs; }

private:
    void query();

    CheckUpgrade& m_client;
    QTimer m_timer;
    int m_delayMs = 0;
};
