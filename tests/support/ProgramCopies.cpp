/*
 * Starts copies of the program with an environment built in layers, keeps each QProcess in
 * m_copies until stopAll kills and drops them, and polls for windows by title every 100 ms.
 */
#include "ProgramCopies.h"

#include <QDeadlineTimer>
#include <QThread>

QProcess* ProgramCopies::startCopy(const QString& locale, const QMap<QString, QString>& variables,
                                   const QStringList& wrapper) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Later inserts replace earlier ones, so the order is prepare, then locale and server address,
    // then setVariable values, then this call's variables; a LANG in variables beats the locale
    // argument.
    prepare(&env);
    // Wine takes the user's locale from these too.
    env.insert(QStringLiteral("LANG"), locale);
    env.insert(QStringLiteral("LC_ALL"), locale);
    // Nothing listens there: the program must not depend on a server to start.
    env.insert(QStringLiteral("KORVANE_SERVER_URL"), QStringLiteral("https://127.0.0.1:9/"));
    for (auto it = m_variables.cbegin(); it != m_variables.cend(); ++it)
        env.insert(it.key(), it.value());
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        env.insert(it.key(), it.value());
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With wrapper {"env", "X=1"}, the command runs env with X=1 and KORVANE_BIN as arguments;
    // with no wrapper the program itself is started.
    const QStringList command = wrapper + QStringList{QStringLiteral(KORVANE_BIN)};
    p->start(command.first(), command.mid(1));
    p->waitForStarted(timeout(5000));
    m_copies.push_back(std::move(p));
    // The copy stays owned by m_copies; the pointer is valid only until stopAll clears the list.
    return m_copies.back().get();
}

void ProgramCopies::stopAll() {
    for (auto& p : m_copies) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(timeout(5000));
        }
    }
    m_copies.clear();
}

QStringList ProgramCopies::waitForWindow(const QString& title, int timeoutMs) const {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QStringList found = windowsTitled(title);
        // Whatever the last poll found is returned, so at the deadline the list may be empty.
        if (!found.isEmpty() || deadline.hasExpired())
            return found;
        QThread::msleep(100);
    }
}

bool ProgramCopies::answerNotice(const QString& title) const {
    const QStringList notice = waitForWindow(title, timeout(20000));
    // Two or more windows of that title also count as a failure, and none is answered.
    if (notice.size() != 1)
        return false;
    answer(notice.first());
    return true;
}
