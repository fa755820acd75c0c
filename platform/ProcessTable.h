#pragma once

#include <QString>

namespace ProcessTable {

// The executable names of the processes that run now, one per line, in no particular order.
// Processes that have ended but were not reaped yet are left out: they no longer run.
QString snapshot();

} // namespace ProcessTable
