#pragma once

#include <QString>

namespace ProcessTable {

// The executable names of the processes that run now, one per line, in no particular order.
// Processes that have ended but were not reaped yet are left out: they no longer run.
QString snapshot();
// True while a process other than this one runs the executable file at path (symbolic links
// resolved). A process whose file was replaced or deleted since it started still counts.
// Processes of other users whose executable cannot be read are not seen.
bool isRunning(const QString& executablePath);

} // namespace ProcessTable
