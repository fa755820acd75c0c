/*
 * Holds the one process-wide table of flow delays: windowTimings() reads it, and it is replaced
 * either by scaling the defaults or by assigning a whole table.
 */
#include "flows/WindowTimings.h"

#include <algorithm>
#include <cmath>

namespace {
// Starts at the struct's defaults; windowTimings() hands out a reference, so callers see later
// changes through it.
WindowTimings current;

int scaled(int ms, double scale) {
    // Rounded to the nearest millisecond and kept at least 1; for example, 300 ms at scale 0.001
    // gives 0.3, which rounds to 0 and is raised to 1.
    return std::max(1, int(std::lround(ms * scale)));
}
} // namespace

const WindowTimings& windowTimings() {
    return current;
}

void setWindowTimeScale(double scale) {
    // Scaled from the defaults, not from the current values, so calls do not compound: scale 0.5
    // applied twice leaves connectDelayMs at 500.
    const WindowTimings defaults;
    current.connectDelayMs = scaled(defaults.connectDelayMs, scale);
    current.listBuiltDelayMs = scaled(defaults.listBuiltDelayMs, scale);
    current.launchDelayMs = scaled(defaults.launchDelayMs, scale);
    current.updatedShownMs = scaled(defaults.updatedShownMs, scale);
    current.demoClickDelayMs = scaled(defaults.demoClickDelayMs, scale);
    current.quitAfterUpdaterMs = scaled(defaults.quitAfterUpdaterMs, scale);
    current.firmwareEndPauseMs = scaled(defaults.firmwareEndPauseMs, scale);
    current.firmwareReturnWaitMs = scaled(defaults.firmwareReturnWaitMs, scale);
    current.countdownTickMs = scaled(defaults.countdownTickMs, scale);
    current.appStartDelayMs = scaled(defaults.appStartDelayMs, scale);
    current.appWatchMs = scaled(defaults.appWatchMs, scale);
    current.recheckDelayMs = scaled(defaults.recheckDelayMs, scale);
    current.unpackDelayMs = scaled(defaults.unpackDelayMs, scale);
    current.unpackRetryMs = scaled(defaults.unpackRetryMs, scale);
    current.packageDeleteDelayMs = scaled(defaults.packageDeleteDelayMs, scale);
    current.firstFrameLatestMs = scaled(defaults.firstFrameLatestMs, scale);
    current.serverRetryFirstMs = scaled(defaults.serverRetryFirstMs, scale);
    current.serverRetryMaxMs = scaled(defaults.serverRetryMaxMs, scale);
}

void setWindowTimings(const WindowTimings& timings) {
    // Replaces every delay at once, without the 1 ms floor that scaling applies.
    current = timings;
}
