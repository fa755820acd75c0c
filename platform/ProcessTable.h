#pragma once

#include <QString>

namespace ProcessTable {

// The executable names of this user's processes that run now (on Windows, in this session only),
// one per line, in no particular order. Another user's copy of a program is not ours to wait for
// or to take as running. Processes that have ended but were not reaped yet are left out.
QString snapshot();
// True while a process other than this one runs the executable file at path (symbolic links
// resolved). A process whose file was replaced or deleted since it started still counts.
// Processes of other users whose executable cannot be read are not seen.
bool isRunning(const QString& executablePath);

} // namespace ProcessTable
