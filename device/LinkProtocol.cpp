/*
 * Builds request frames into the shared send queue and turns the input reports fed in by the link
 * thread back into checked reply frames. Requests are built by filling the shared frameHeader
 * under frameHeaderLock and having m_buf build the packet; the constructor writes the fixed sync
 * and start bytes once. On the receive side, FeedReport copies a report into chunk. AssembleFrame
 * then searches for the sync run and start byte and gathers bytes into assembly until the length
 * field gives the frame size, and CheckFrame verifies the end byte and checksum. A checked reply
 * moves update progress on and pops or keeps the queued request; system-data replies go through
 * ParseSysData to the version or serial parser, whose outcomes reach the owner through the virtual
 * on* hooks.
 */
#include "device/LinkProtocol.h"

#include "core/AppGlobals.h"
#include "device/DeviceLogging.h"
#include "device/HID_UsbTool.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {
// assembly[k] holds frame byte k + 3: the start byte comes first.
constexpr int at(int frameOffset) {
    return frameOffset - Frame::startOffset;
}
constexpr int frameOverheadFromStart = Frame::overhead - Frame::startOffset; // 13
// Bytes needed from the start byte on before the payload length is known.
constexpr int lengthFieldEnd = at(Frame::lengthOffset) + 2;
} // namespace

LinkProtocol::LinkProtocol() : m_buf(std::make_unique<BufDataProce>()) {
    // The sync and start bytes are written once here; later request builders change only the
    // fields after them. frameHeader is also written by the update frame builder, hence the lock.
    std::lock_guard<std::mutex> lock(frameHeaderLock);
    for (int i = 0; i < Frame::syncLength; ++i)
        frameHeader[i] = Frame::syncByte;
    frameHeader[Frame::startOffset] = Frame::startByte;
}

LinkProtocol::~LinkProtocol() = default;

// The kind is stored low byte first, and the payload length is requestPayloadLength with a zero
// high byte. The field writes and buildPacket share one lock, so no other builder can change
// frameHeader in between; only the append of the finished frame happens outside it.
void LinkProtocol::QueueRequest(int frameKind, int group, int command, int subCommand, int byte6) {
    QByteArray frame;
    {
        std::lock_guard<std::mutex> lock(frameHeaderLock);
        frameHeader[Frame::kindOffset] = quint8(frameKind & 0xFF);
        frameHeader[Frame::kindOffset + 1] = quint8((frameKind >> 8) & 0xFF);
        frameHeader[Frame::byte6Offset] = quint8(byte6);
        frameHeader[Frame::groupOffset] = quint8(group);
        frameHeader[Frame::commandOffset] = quint8(command);
        frameHeader[Frame::subCommandOffset] = quint8(subCommand);
        frameHeader[Frame::reservedOffset] = 0;
        frameHeader[Frame::lengthOffset] = Frame::requestPayloadLength;
        frameHeader[Frame::lengthOffset + 1] = 0;
        frame = m_buf->buildPacket(false, 0);
    }
    sendQueue.append(frame);
}

bool LinkProtocol::RequestVersion() {
    // Any requests still queued are dropped and the last model match is forgotten. The version
    // request is then the only one pending, and modelMatched turns true again only when a version
    // reply matches a model. Always returns true.
    sendQueue.clear();
    modelMatched = false;
    QueueRequest(Frame::kindVersionRequest, Frame::systemGroup, Frame::cmdVersion, 0, 0);
    return true;
}

bool LinkProtocol::FeedReport() {
    // Report byte 0 is skipped; the next chunkSize bytes are taken and then zeroed in inputReport.
    std::memcpy(chunk, inputReport + 1, chunkSize);
    std::memset(inputReport + 1, 0, chunkSize);
    return AssembleFrame(chunkSize);
}

void LinkProtocol::ResetAssembler() {
    syncFound = false;
    assemblyLength = 0;
}

bool LinkProtocol::AssembleFrame(int n) {
    // Clamping keeps every copy below inside chunk; an empty chunk does nothing.
    n = std::clamp(n, 0, chunkSize);
    if (n == 0)
        return false;

    int from = 0;
    // syncCount carries over between calls, so a sync run split across two reports still counts.
    // The start byte is accepted only when exactly syncLength sync bytes came just before it, and
    // any other byte resets the count. On success, from points at the start byte, which becomes
    // assembly[0].
    if (!syncFound) {
        for (; from < n; ++from) {
            const quint8 byte = chunk[from];
            if (byte == Frame::syncByte) {
                ++syncCount;
            } else if (byte == Frame::startByte && syncCount == Frame::syncLength) {
                syncFound = true;
                syncCount = 0;
                break;
            } else {
                syncCount = 0;
            }
        }
        // A chunk without an accepted start byte is discarded whole.
        if (!syncFound) {
            std::memset(chunk, 0, size_t(n));
            return false;
        }
    }

    // Once the length is known only the frame's own bytes are kept; what follows
    // its end byte in the same report is dropped. Never write past the buffer.
    int room = assemblySize - assemblyLength;
    // expectedLength comes from an earlier call, so in the chunk where the length field first
    // arrives, bytes past the frame's end can still be copied; CheckFrame reads only the first
    // expectedLength bytes.
    if (assemblyLength >= lengthFieldEnd)
        room = std::min(room, expectedLength - assemblyLength);
    const int count = std::clamp(n - from, 0, room);
    std::memcpy(assembly + assemblyLength, chunk + from, size_t(count));
    assemblyLength += count;
    std::memset(chunk, 0, size_t(n));

    if (assemblyLength < lengthFieldEnd)
        return false;

    // Two length bytes, low first, plus the 13 bytes of overhead counted from the start byte: a
    // length field of 0x20 0x01 gives 32 + 256 + 13 = 301. A payload of 388 gives 401, more than
    // assemblySize, so that frame is dropped and the sync search starts again with the next chunk.
    expectedLength = assembly[at(Frame::lengthOffset)] + 256 * assembly[at(Frame::lengthOffset + 1)] +
                     frameOverheadFromStart;
    if (expectedLength > assemblySize) {
        qCDebug(lcDevice) << "frame of" << expectedLength << "bytes dropped";
        ResetAssembler();
        return false;
    }
    // Still incomplete: syncFound stays set, so the next report continues this frame.
    if (assemblyLength < expectedLength)
        return false;
    return CheckFrame();
}

bool LinkProtocol::CheckFrame() {
    const int length = expectedLength;
    if (length < frameOverheadFromStart || length > assemblyLength) {
        ResetAssembler();
        return false;
    }
    // The checksum is the XOR of every byte after the start byte up to the one before the
    // checksum, and the last two bytes are the checksum then the end byte. For a 13-byte frame
    // that is bytes 1 to 10, with the checksum at 11 and the end byte at 12.
    quint8 checksum = 0;
    for (int i = 1; i <= length - 3; ++i)
        checksum ^= assembly[i];
    if (assembly[length - 1] != Frame::endByte || checksum != assembly[length - 2]) {
        ResetAssembler();
        return false;
    }

    const quint8 replyType = assembly[at(Frame::kindOffset)];
    const int group = assembly[at(Frame::groupOffset)];

    // In update mode, every frame that passes the check counts as one progress step, whatever its
    // reply type, retry replies included. When the head of the queue is the MCU checksum command
    // ('9'), progress jumps to totalSteps and the update is closed.
    if (updateMode) {
        ++progressCount;
        onSubmitPersent(progressCount);
        if (sendQueue.commandIdHead() == '9') {
            onSubmitPersent(totalSteps);
            onCloseUpDateHex();
        }
    }

    // The next report then searches for a new sync run, while the frame bytes and expectedLength
    // stay in place for the parsing below.
    ResetAssembler();
    switch (replyType) {
    // An acknowledgement completes the request at the head of the queue.
    case Frame::replyAck:
        PopFront();
        return true;
    case Frame::replySystemData:
        // A system-data reply of another group leaves the request queued, so it is sent again.
        if (group == Frame::systemGroup && ParseSysData())
            PopFront();
        return true;
    // A retry reply returns false and leaves the head request queued; unknown reply types return
    // true without popping.
    case Frame::replyRetry:
        return false;
    default:
        return true;
    }
}

bool LinkProtocol::ParseSysData() {
    // The assembler keeps the bytes of the frame just checked until the next start byte.
    const int payloadLength = expectedLength - frameOverheadFromStart;
    const quint8* payload = assembly + at(Frame::headerLength);
    switch (assembly[at(Frame::commandOffset)]) {
    case Frame::cmdVersion:
        ParseVersionReply(payload, payloadLength);
        return true;
    case Frame::cmdSerialNumber:
        ParseSerialReply(payload, payloadLength);
        return true;
    // Unknown system commands still count as parsed, so CheckFrame pops their request.
    default:
        return true;
    }
}

void LinkProtocol::ParseVersionReply(const quint8* payload, int payloadLength) {
    // A short payload must not pull in bytes from beyond the frame.
    const int available = std::min(deviceVersionBytes, payloadLength);
    const auto* text = reinterpret_cast<const char*>(payload);
    // The text ends at the first NUL within the available bytes, or at their end.
    const int textLength = int(std::find(text, text + available, '\0') - text);
    deviceVersion = QString::fromUtf8(text, textLength);
    qCDebug(lcDevice) << "version----:" << deviceVersion;

    // The first seven characters of the version are looked for in each model's mcuVersion,
    // case-sensitively; the first model containing them wins, and its index goes into modelIndex.
    const QString prefix = deviceVersion.left(7);
    int matched = -1;
    for (int i = 0; i < modelList.size(); ++i) {
        if (modelList.at(i).mcuVersion.contains(prefix, Qt::CaseSensitive)) {
            matched = i;
            break;
        }
    }
    if (matched >= 0) {
        modelMatched = true;
        modelIndex = matched;
        qCDebug(lcDevice) << matched;
        onReadSysDataOver();
    } else {
        // A version that matches no model is cleared, and the owner gets onUsbClosed.
        deviceVersion.clear();
        onUsbClosed();
    }
    qCDebug(lcDevice) << "version:::::" << deviceVersion << modelIndex.load();
}

void LinkProtocol::ParseSerialReply(const quint8* payload, int payloadLength) {
    // Zeroing first leaves zeros after a short payload; at most serialDataLength bytes are copied.
    serialData.fill(0);
    std::memcpy(serialData.data(), payload, size_t(std::clamp(payloadLength, 0, serialDataLength)));
    qCDebug(lcDevice) << "serial" << SerialNumberText();
    onReadSysDataOver();
}

QByteArray LinkProtocol::lastFrame() const {
    // The clamp keeps the copy inside assembly even when expectedLength still holds the size of an
    // oversized frame that was dropped.
    const int length = std::clamp(expectedLength, 0, assemblySize);
    return QByteArray(reinterpret_cast<const char*>(assembly), length);
}

void LinkProtocol::PopFront() {
    sendQueue.popFront();
}

QString LinkProtocol::SerialNumberText() {
    // The serial text starts at serialData byte 8 and ends at the first NUL or at
    // serialDataLength.
    constexpr int first = 8;
    const auto* text = reinterpret_cast<const char*>(serialData.data()) + first;
    const auto* end = reinterpret_cast<const char*>(serialData.data()) + serialDataLength;
    return QString::fromUtf8(text, int(std::find(text, end, '\0') - text));
}
