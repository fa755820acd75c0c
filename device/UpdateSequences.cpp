/*
 * Queues the frames of a firmware update step by step from the loaded images. Each of the three
 * sequences is a small state machine whose position lives in panelStep, dspStep or mcuStep, so a
 * call picks up where the previous one stopped. queueFrame writes the update header into the
 * shared frameHeader under frameHeaderLock, has the codec build the packet and appends it to
 * sendQueue tagged with its command byte, which CheckFrame reads at the head of the queue.
 * QueueNextUpdateFrames picks the sequence to run from which images are still non-empty.
 */
#include "device/UpdateSequences.h"

#include "device/BufDataProce.h"
#include "device/FirmwareImage.h"

#include <mutex>

std::atomic<int> lastCommandId{0};

// Commands not listed get a zero-length payload.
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

// Writes the update frame's header fields, builds the frame and queues it with its command byte.
void queueFrame(BufDataProce& buf, int command, bool fillLast = false, int count = 0) {
    const int length = UpdateCommand::payloadLength(command);
    QByteArray frame;
    {
        // Update frames always use kindRequest and the system group, with the payload length low
        // byte first. This is the same lock LinkProtocol::QueueRequest holds while it builds.
        std::lock_guard<std::mutex> lock(frameHeaderLock);
        frameHeader[Frame::kindOffset] = quint8(Frame::kindRequest & 0xFF);
        frameHeader[Frame::kindOffset + 1] = quint8(Frame::kindRequest >> 8);
        frameHeader[Frame::byte6Offset] = 0;
        frameHeader[Frame::groupOffset] = Frame::systemGroup;
        frameHeader[Frame::commandOffset] = quint8(command);
        frameHeader[Frame::subCommandOffset] = 0;
        frameHeader[Frame::lengthOffset] = quint8(length & 0xFF);
        frameHeader[Frame::lengthOffset + 1] = quint8(length >> 8);
        frame = buf.buildPacket(fillLast, count);
    }
    // Tagging the frame with its command lets the link see which command is at the head of the
    // queue.
    sendQueue.append(frame, command);
}

// A data block of `blockData` image bytes: full while more than that is left, else the last one.
bool queueBlock(BufDataProce& buf, int command, const ImageBuffer& image, int blockData) {
    // With blockData 256, 300 bytes left queues a full block and returns false, while 44 left
    // queues the last block with count 44 and returns true. Exactly blockData left also counts as
    // the last block.
    const int left = image.size();
    if (left > blockData) {
        queueFrame(buf, command);
        return false;
    }
    queueFrame(buf, command, true, left);
    return true;
}

} // namespace

void QueueConnectStep(BufDataProce& buf) {
    queueFrame(buf, UpdateCommand::connectStep);
}

void QueuePanelSequence(BufDataProce& buf) {
    using namespace UpdateCommand;
    for (;;) {
        switch (panelStep) {
        case 0:
            queueFrame(buf, reset);
            panelStep = 1;
            break;
        case 1:
            queueFrame(buf, reset);
            panelStep = 2;
            break;
        case 2:
            queueFrame(buf, panelStart);
            panelStep = 3;
            break;
        case 3:
            if (!queueBlock(buf, panelBlock, panelImage, FirmwareFile::blockLength))
                return;
            panelStep = 4;
            break;
        case 4:
            queueFrame(buf, panelSum);
            // The checksum command ends the transfer only when no other image follows.
            if (!mcuImage.isEmpty() || !dspImage.isEmpty()) {
                panelStep = 6;
                return;
            }
            // With no other image, the MCU checksum command follows the panel checksum.
            panelStep = 5;
            break;
        case 5:
            queueFrame(buf, mcuSum);
            panelStep = 6;
            break;
        default:
            return;
        }
    }
}

void QueueDspSequence(BufDataProce& buf) {
    using namespace UpdateCommand;
    for (;;) {
        switch (dspStep) {
        case 0:
            // Reset and erase are queued together in the same call.
            queueFrame(buf, reset);
            queueFrame(buf, dspErase);
            dspStep = 1;
            break;
        case 1:
            // DSP blocks carry dspBlockData image bytes each. After the last one, an MCU image
            // still loaded leaves the MCU sequence to finish; otherwise step 2 queues the MCU
            // checksum command.
            if (!queueBlock(buf, dspBlock, dspImage, FirmwareFile::dspBlockData))
                return;
            if (!mcuImage.isEmpty()) {
                dspStep = 3;
                return;
            }
            dspStep = 2;
            break;
        case 2:
            queueFrame(buf, mcuSum);
            dspStep = 4;
            break;
        default:
            return;
        }
    }
}

void QueueMcuSequence(BufDataProce& buf) {
    using namespace UpdateCommand;
    for (;;) {
        // The loader sets mcuStep to 1 when a DSP image, or in a small file a panel image, goes
        // first, which skips this reset.
        switch (mcuStep) {
        case 0:
            queueFrame(buf, reset);
            mcuStep = 1;
            break;
        case 1:
            queueFrame(buf, mcuStart);
            mcuStep = 2;
            break;
        case 2:
            if (!queueBlock(buf, mcuBlock, mcuImage, FirmwareFile::blockLength))
                return;
            mcuStep = 3;
            break;
        case 3:
            queueFrame(buf, mcuSum);
            mcuStep = 4;
            break;
        default:
            return;
        }
    }
}

bool QueueNextUpdateFrames(BufDataProce& buf) {
    // Only the first call after a load queues just the connect step. A sequence that has stopped
    // with its image taken falls through to the next one on a later call; once mcuStep has passed
    // 3, nothing more is queued. The result also counts frames that were queued before this call.
    if (connectFirst) {
        connectFirst = false;
        QueueConnectStep(buf);
    } else if (!panelImage.isEmpty()) {
        QueuePanelSequence(buf);
    } else if (!dspImage.isEmpty()) {
        QueueDspSequence(buf);
    } else {
        QueueMcuSequence(buf);
    }
    return !sendQueue.isEmpty();
}
