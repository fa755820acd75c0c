#pragma once

#include <QtGlobal>

// The bound after which a suite's wait for a condition gives up, stretched by
// KORVANE_TEST_WAIT_SCALE where every step is slower (the sanitizer legs set it). A wait still
// ends as soon as its condition holds, so a larger bound costs nothing when all goes well.
inline int waitBound(int ms) {
    bool ok = false;
    const int scale = qEnvironmentVariableIntValue("KORVANE_TEST_WAIT_SCALE", &ok);
    return ok && scale > 1 ? ms * scale : ms;
}
