#pragma once

#include <QString>
#include <QStringList>

// Starts program with arguments as a process of its own that outlives this one: no handles or
// pipes to it are kept, and the working folder is this process's. True when it was started.
//
// On Linux nothing runs in a forked copy of this process: QProcess::startDetached allocates
// between fork and exec, which can hang the child on a lock another thread held at the fork (seen
// under AddressSanitizer). Here a short-lived setsid is spawned instead, which forks the program
// into a session of its own and returns at once.
bool startDetachedProcess(const QString& program, const QStringList& arguments);
