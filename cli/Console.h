#pragma once

#include <QObject>
#include <QString>

// The terminal korvane-cli runs in, if any: whether a person can be asked and a progress bar drawn,
// and Ctrl-C (or the terminal going away, or a request to end) delivered on the event loop instead
// of ending the process. One implementation per platform.
namespace console {
bool inputIsTerminal();
bool outputIsTerminal();
// Width of the output terminal; 80 when it cannot be told.
int outputColumns();
// One line typed on standard input, without its end. False at the end of input, or when an
// interruption broke the wait off.
bool readLine(QString* line);
} // namespace console

class InterruptWatch : public QObject {
    Q_OBJECT
public:
    // One at a time; from its construction until its destruction an interruption is a signal.
    explicit InterruptWatch(QObject* parent = nullptr);
    ~InterruptWatch() override;

    // Interruptions so far.
    int count() const { return m_count; }

signals:
    void interrupted();

private:
    void deliver();

    struct Private;
    Private* d = nullptr;
    int m_count = 0;
};
