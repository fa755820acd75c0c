#pragma once

#include "device/firmware/UpdateCommand.h"

class FirmwareTransfer;

// Where the sequences put their frames: the link builds each one from its command (its payload comes
// from the transfer) and queues it with its command byte.
class UpdateFrameSink {
public:
    virtual ~UpdateFrameSink() = default;
    // fillLast marks the last data block of an image, of which count bytes are left.
    virtual void queueUpdateFrame(int command, bool fillLast, int count) = 0;
    virtual bool updateQueueEmpty() const = 0;
};

// The firmware transfer's frames, queued a step at a time from the loaded images. Each call goes on
// from step to step until it has queued a full data block or reached the end of its sequence. They
// run on the link thread.
void QueueConnectStep(FirmwareTransfer& transfer, UpdateFrameSink& sink);
void QueuePanelSequence(FirmwareTransfer& transfer, UpdateFrameSink& sink);
void QueueDspSequence(FirmwareTransfer& transfer, UpdateFrameSink& sink);
void QueueMcuSequence(FirmwareTransfer& transfer, UpdateFrameSink& sink);

// Refills an empty send queue in the order of preference: the connect step first, then the panel
// image, then the DSP image, then the MCU sequence. False when nothing was left to queue.
bool QueueNextUpdateFrames(FirmwareTransfer& transfer, UpdateFrameSink& sink);
