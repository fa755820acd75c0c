#pragma once

#include "device/firmware/UpdateCommand.h"

// Every duration the device link uses, in one place. The program runs with the
// defaults; tests may scale them in-process to run the same flows faster.
struct LinkTimings {
    // Normal mode.
    int readWaitMs = 5000;         // each report of a reply must arrive within this
    int transactionLimitMs = 5000; // overall, once reports were already waiting
    int transactionPauseMs = 20;   // after every normal-mode transaction
    int idlePassMs = 20;           // loop pass while the link is inactive or paused

    // Firmware-update mode.
    int connectStepMs = 1000;    // raw connect reports before the first update frame
    int connectReportPaceMs = 1; // between connect reports: the pace of a full-speed endpoint
    int replySliceMs = 1000;     // update replies are awaited in slices of this
    int emptyQueuePauseMs = 50;  // nothing left to queue
    int lateReplyPauseMs = 10;   // before giving up on an update reply that came too late
    int reOpenWaitMs = 13500;    // after the reset frame's reply, before re-opening the device

    // Reply time-out of an update command, in slices of replySliceMs (seconds at full scale).
    static int replySlices(int command) {
        switch (command) {
        case UpdateCommand::panelStart:
        case UpdateCommand::mcuStart:
            return 12;
        case UpdateCommand::panelBlock:
        case UpdateCommand::mcuBlock:
            return 5;
        case UpdateCommand::panelSum:
        case UpdateCommand::mcuSum:
            return 3;
        case UpdateCommand::reset:
            return 8;
        case UpdateCommand::dspErase:
            return 40;
        case UpdateCommand::dspBlock:
            return 10;
        case UpdateCommand::dspBlockLong:
            return 20;
        default:
            return 5;
        }
    }
    int replyTimeoutMs(int command) const { return replySlices(command) * replySliceMs; }
};

// The table in force; the program never changes it.
const LinkTimings& linkTimings();

// Tests only: every duration becomes factor times its default (1.0 restores the defaults).
void setLinkTimeScale(double factor);
// Tests only: the whole table at once, for runs that shorten some waits and keep others.
void setLinkTimings(const LinkTimings& timings);
