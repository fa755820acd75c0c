#pragma once

#include <QMap>
#include <QProcess>
#include <QStringList>

#include <memory>
#include <vector>

// Copies of the real program (KORVANE_BIN) in real windows, started and watched as a person would
// see them: on a private X server here, on Wine's desktop under Wine (ProgramCopies_<system>.cpp).
// Windows are named by an id of the system's own.
class ProgramCopies {
public:
    ProgramCopies();
    ~ProgramCopies();

    // Brings up the desktop the copies show their windows on.
    bool start();
    // A bound that holds on this system: Wine starts programs several times slower.
    static int timeout(int ms);

    // Sets a variable for every copy started after this.
    void setVariable(const QString& name, const QString& value) { m_variables.insert(name, value); }
    // Starts a copy with that locale, through wrapper (a command and its arguments) when one is
    // given; variables add to or override the usual ones.
    QProcess* startCopy(const QString& locale, const QMap<QString, QString>& variables = {},
                        const QStringList& wrapper = {});
    const std::vector<std::unique_ptr<QProcess>>& all() const { return m_copies; }
    // Kills every copy still running and forgets them all.
    void stopAll();

    // Visible windows with exactly this title.
    QStringList windowsTitled(const QString& title) const;
    bool windowTitled(const QString& title) const { return !windowsTitled(title).isEmpty(); }
    QStringList waitForWindow(const QString& title, int timeoutMs) const;
    // Answers a notice window as a person would (its only button is OK).
    void answer(const QString& window) const;
    // Waits for the one notice of that title and answers it; false when there is not exactly one.
    bool answerNotice(const QString& title) const;

private:
    // The system's own settings of a copy's environment.
    void prepare(QProcessEnvironment* environment) const;

    struct Desktop;
    std::unique_ptr<Desktop> m_desktop;
    QMap<QString, QString> m_variables;
    std::vector<std::unique_ptr<QProcess>> m_copies;
};
