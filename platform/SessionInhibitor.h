#pragma once

#include <QObject>
#include <QString>

#include <memory>

// Holds off logout, shutdown and sleep while something must not be cut short, such as a firmware
// transfer that would leave the device without working firmware. On Linux a logind "block"
// inhibitor, held as the descriptor logind hands out; on Windows a shutdown block reason on the
// window, with the end of the session refused while it holds. Where the system offers neither (no
// system bus, no logind), a line is logged and the program goes on without.
class SessionInhibitor : public QObject {
    Q_OBJECT
public:
    // window: the native handle of the window that speaks for the program (Windows shows the
    // reason beside it; Linux needs none).
    explicit SessionInhibitor(quintptr window, QObject* parent = nullptr);
    ~SessionInhibitor() override;

    // Asks the system to hold off the end of the session; why is shown where the system shows
    // reasons. Does nothing while already holding. The answer may come later (held()).
    void hold(const QString& why);
    // Lets the session end again; an answer still on its way is let go when it comes.
    void release();
    bool holding() const { return m_wanted; }

signals:
    // The system has granted the hold (true), or it has been let go (false).
    void held(bool granted);

private:
    struct Private;
    std::unique_ptr<Private> d;
    bool m_wanted = false;
};
