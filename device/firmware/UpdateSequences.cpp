/*
 * Gives each update command its payload length and turns the loaded images into frames for the
 * link's send queue. Each sequence function is a resumable state machine. Its position is kept in
 * a step counter of the transfer, so a later call carries on where the last one stopped.
 * QueueNextUpdateFrames picks the sequence from the images that are still non-empty, so the panel
 * image goes first, then the DSP image, then the MCU sequence. A step counter that has passed its
 * last case queues nothing, and that is how the transfer ends.
 */
#include "device/firmware/UpdateSequences.h"

#include "device/firmware/FirmwareImage.h"

// Commands not listed, dspBlockLong among them, get a length of 0.
int UpdateCommand::payloadLength(int command) {
    switch (command) {
    case reset:
    case dspErase:
        return 16;
    case dspBlock:
    case mcuBlock:
    case panelBlock:
    case connectStep:
        return FirmwareFile::blockLength;
    case mcuStart:
    case panelStart:
        return FirmwareFile::startFieldLength;
    case mcuSum:
    case panelSum:
        return 1;
    default:
        return 0;
    }
}

namespace {

// The defaults make a plain frame: not a last block, with no byte count.
void queueFrame(UpdateFrameSink& sink, int command, bool fillLast = false, int count = 0) {
    sink.queueUpdateFrame(command, fillLast, count);
}

// A data block of `blockData` image bytes: full while more than that is left, else the last one.
bool queueBlock(UpdateFrameSink& sink, int command, const ImageBuffer& image, int blockData) {
    // The size is what the image still has to send. The comparison is strict: with 100 bytes left
    // a full block is queued, but with exactly 48 left (in 48-byte blocks) the block is queued as
    // the last one, with count 48.
    const int left = image.size();
    if (left > blockData) {
        queueFrame(sink, command);
        return false;
    }
    queueFrame(sink, command, true, left);
    return true;
}

} // namespace

void QueueConnectStep(FirmwareTransfer&, UpdateFrameSink& sink) {
    queueFrame(sink, UpdateCommand::connectStep);
}

void QueuePanelSequence(FirmwareTransfer& t, UpdateFrameSink& sink) {
    using namespace UpdateCommand;
    // The loop lets one call run through several cheap steps. It returns only after a full block
    // or at the end. After the last block it falls through to the checksum in the same call.
    for (;;) {
        switch (t.panelStep) {
        case 0:
            queueFrame(sink, reset);
            t.panelStep = 1;
            break;
        case 1:
            queueFrame(sink, reset);
            t.panelStep = 2;
            break;
        case 2:
            queueFrame(sink, panelStart);
            t.panelStep = 3;
            break;
        case 3:
            if (!queueBlock(sink, panelBlock, t.panelImage, FirmwareFile::blockLength))
                return;
            t.panelStep = 4;
            break;
        case 4:
            queueFrame(sink, panelSum);
            // The checksum command ends the transfer only when no other image follows.
            if (!t.mcuImage.isEmpty() || !t.dspImage.isEmpty()) {
                t.panelStep = 6;
                return;
            }
            t.panelStep = 5;
            break;
        case 5:
            queueFrame(sink, mcuSum);
            t.panelStep = 6;
            break;
        default:
            return;
        }
    }
}

void QueueDspSequence(FirmwareTransfer& t, UpdateFrameSink& sink) {
    using namespace UpdateCommand;
    for (;;) {
        switch (t.dspStep) {
        case 0:
            queueFrame(sink, reset);
            queueFrame(sink, dspErase);
            t.dspStep = 1;
            break;
        case 1:
            if (!queueBlock(sink, dspBlock, t.dspImage, FirmwareFile::dspBlockData))
                return;
            // With an MCU image still to send, the MCU sequence supplies the closing checksum
            // instead.
            if (!t.mcuImage.isEmpty()) {
                t.dspStep = 3;
                return;
            }
            t.dspStep = 2;
            break;
        case 2:
            queueFrame(sink, mcuSum);
            t.dspStep = 4;
            break;
        default:
            return;
        }
    }
}

void QueueMcuSequence(FirmwareTransfer& t, UpdateFrameSink& sink) {
    using namespace UpdateCommand;
    for (;;) {
        switch (t.mcuStep) {
        case 0:
            queueFrame(sink, reset);
            t.mcuStep = 1;
            break;
        case 1:
            queueFrame(sink, mcuStart);
            t.mcuStep = 2;
            break;
        case 2:
            if (!queueBlock(sink, mcuBlock, t.mcuImage, FirmwareFile::blockLength))
                return;
            t.mcuStep = 3;
            break;
        case 3:
            queueFrame(sink, mcuSum);
            t.mcuStep = 4;
            break;
        default:
            return;
        }
    }
}

bool QueueNextUpdateFrames(FirmwareTransfer& t, UpdateFrameSink& sink) {
    if (t.connectFirst) {
        t.connectFirst = false;
        QueueConnectStep(t, sink);
    } else if (!t.panelImage.isEmpty()) {
        QueuePanelSequence(t, sink);
    } else if (!t.dspImage.isEmpty()) {
        QueueDspSequence(t, sink);
    } else {
        // Reached whenever the panel and DSP images are empty. Once mcuStep is past 3, nothing
        // more is queued.
        QueueMcuSequence(t, sink);
    }
    // The sink's queue, not the step counters, tells whether this call queued anything.
    return !sink.updateQueueEmpty();
}
