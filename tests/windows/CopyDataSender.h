#pragma once

#include <QProcess>
#include <QSignalSpy>
#include <QStringList>

// Runs copydata_sender (a model application's side of the message channel) to its end while this
// thread keeps handling window messages, which the sender waits for. Its exit code; -1 when it did
// not start, -2 when it did not end.
inline int runCopyDataSender(const QStringList& arguments) {
    QProcess sender;
    sender.start(QStringLiteral(COPYDATA_SENDER), arguments);
    if (!sender.waitForStarted(10000))
        return -1;
    QSignalSpy finished(&sender, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    if (!finished.wait(20000) && sender.state() != QProcess::NotRunning)
        return -2;
    return sender.exitCode();
}
