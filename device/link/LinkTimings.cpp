/*
 * Keeps the link duration table that linkTimings() returns. Tests may replace it whole or rescale
 * it from the defaults.
 */
#include "device/link/LinkTimings.h"

namespace {
LinkTimings current;

int scaledMs(int ms, double factor) {
    // Rounds to the nearest millisecond: 1000 ms at 0.25 gives 250, while 1 ms at 0.25 gives
    // int(0.75), which is 0.
    return int(ms * factor + 0.5);
}
} // namespace

const LinkTimings& linkTimings() {
    return current;
}

void setLinkTimeScale(double factor) {
    // Scaling starts from a fresh default table, so repeated calls never compound. replySlices
    // stays fixed, and reply time-outs scale only through replySliceMs.
    const LinkTimings d;
    current.readWaitMs = scaledMs(d.readWaitMs, factor);
    current.transactionLimitMs = scaledMs(d.transactionLimitMs, factor);
    current.transactionPauseMs = scaledMs(d.transactionPauseMs, factor);
    current.idlePassMs = scaledMs(d.idlePassMs, factor);
    current.connectStepMs = scaledMs(d.connectStepMs, factor);
    current.connectReportPaceMs = scaledMs(d.connectReportPaceMs, factor);
    current.replySliceMs = scaledMs(d.replySliceMs, factor);
    current.emptyQueuePauseMs = scaledMs(d.emptyQueuePauseMs, factor);
    current.lateReplyPauseMs = scaledMs(d.lateReplyPauseMs, factor);
    current.reOpenWaitMs = scaledMs(d.reOpenWaitMs, factor);
}

void setLinkTimings(const LinkTimings& timings) {
    current = timings;
}
