#pragma once

#include <QString>

// How a long operation ended. Every flow ends exactly once with one of these and a reason: the
// reason is for the log and the front end's details line, never parsed.
enum class FlowResult {
    Done,      // what was asked was done
    Failed,    // it could not be done; the reason says why
    Cancelled, // the user (or the front end) stopped it before the end
};

// For log lines: "done", "failed" or "cancelled".
QString flowResultName(FlowResult result);
