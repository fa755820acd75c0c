/*
 * Builds request frames into the shared send queue and reassembles device replies from input
 * reports. FeedReport copies a report's data bytes into chunk; AssembleFrame hunts for three sync
 * bytes followed by the start byte, collects bytes until the length field gives the frame size,
 * and CheckFrame then verifies the end byte and the XOR checksum. A checked frame advances update
 * progress and, by reply type, pops the queue head (an ack, or a parsed system-data reply of the
 * system group) or leaves it queued to be sent again. Headers are built in the shared frameHeader,
 * with frameHeaderLock held across header writes and buildPacket.
 */
#include "device/link/LinkProtocol.h"

#include "device/firmware/FirmwareImage.h"
#include "device/link/DeviceLogging.h"
#include "device/link/LinkState.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {
// assembly[k] holds frame byte k + 3: the start byte comes first.
constexpr int at(int frameOffset) {
    // Example: the length field at frame offset 12 is assembly[9].
    return frameOffset - Frame::startOffset;
}
// The frame overhead of 16 minus the three sync bytes, which are never stored.
constexpr int frameOverheadFromStart = Frame::overhead - Frame::startOffset; // 13
// Bytes needed from the start byte on before the payload length is known.
constexpr int lengthFieldEnd = at(Frame::lengthOffset) + 2;
} // namespace

// Sync and start bytes are written once here; QueueRequest and queueUpdateFrame rewrite only bytes
// 4 onward, so the prefix stays in place.
LinkProtocol::LinkProtocol(LinkState& link, FirmwareTransfer& firmware, QList<ModelInfo> models)
    : m_link(link), m_firmware(firmware), m_models(std::move(models)),
      m_buf(std::make_unique<BufDataProce>(link, firmware)) {
    std::lock_guard<std::mutex> lock(m_link.frameHeaderLock);
    for (int i = 0; i < Frame::syncLength; ++i)
        m_link.frameHeader[i] = Frame::syncByte;
    m_link.frameHeader[Frame::startOffset] = Frame::startByte;
}

LinkProtocol::~LinkProtocol() = default;

// Header writes and buildPacket share one lock, so another thread cannot change the header in
// between; the append happens after the lock is released.
void LinkProtocol::QueueRequest(int frameKind, int group, int command, int subCommand, int byte6) {
    QByteArray frame;
    {
        std::lock_guard<std::mutex> lock(m_link.frameHeaderLock);
        // The kind goes in little-endian: 0x01A2 is written as A2 then 01.
        m_link.frameHeader[Frame::kindOffset] = quint8(frameKind & 0xFF);
        m_link.frameHeader[Frame::kindOffset + 1] = quint8((frameKind >> 8) & 0xFF);
        m_link.frameHeader[Frame::byte6Offset] = quint8(byte6);
        m_link.frameHeader[Frame::groupOffset] = quint8(group);
        m_link.frameHeader[Frame::commandOffset] = quint8(command);
        m_link.frameHeader[Frame::subCommandOffset] = quint8(subCommand);
        m_link.frameHeader[Frame::reservedOffset] = 0;
        m_link.frameHeader[Frame::lengthOffset] = Frame::requestPayloadLength;
        m_link.frameHeader[Frame::lengthOffset + 1] = 0;
        frame = m_buf->buildPacket(false, 0);
    }
    m_link.sendQueue.append(frame);
}

// Drops everything queued, so the version request is the only frame; modelMatched stays false
// until a version reply matches a model.
bool LinkProtocol::RequestVersion() {
    m_link.sendQueue.clear();
    m_link.modelMatched = false;
    QueueRequest(Frame::kindVersionRequest, Frame::systemGroup, Frame::cmdVersion, 0, 0);
    return true;
}

bool LinkProtocol::FeedReport() {
    // Byte 0 of the report is the report ID and is skipped; the data bytes are zeroed once copied.
    std::memcpy(chunk, m_link.inputReport + 1, chunkSize);
    std::memset(m_link.inputReport + 1, 0, chunkSize);
    return AssembleFrame(chunkSize);
}

// syncCount and expectedLength are left as they are; only the hunt flag and the collected length
// restart.
void LinkProtocol::ResetAssembler() {
    syncFound = false;
    assemblyLength = 0;
}

bool LinkProtocol::AssembleFrame(int n) {
    n = std::clamp(n, 0, chunkSize);
    if (n == 0)
        return false;

    int from = 0;
    // syncCount carries over between calls, so the 78 78 78 EE run may span two reports. Example:
    // chunk 00 78 78 78 EE 01 stops with from = 4, and the start byte is copied as assembly[0].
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
        if (!syncFound) {
            // A chunk with no start byte is discarded entirely.
            std::memset(chunk, 0, size_t(n));
            return false;
        }
    }

    // Once the length is known only the frame's own bytes are kept; what follows
    // its end byte in the same report is dropped. Never write past the buffer.
    int room = assemblySize - assemblyLength;
    // Before the length field is in, only the buffer size limits the copy; once it is in, copying
    // stops at the frame's end and trailing bytes are dropped.
    if (assemblyLength >= lengthFieldEnd)
        room = std::min(room, expectedLength - assemblyLength);
    const int count = std::clamp(n - from, 0, room);
    std::memcpy(assembly + assemblyLength, chunk + from, size_t(count));
    assemblyLength += count;
    std::memset(chunk, 0, size_t(n));

    if (assemblyLength < lengthFieldEnd)
        return false;

    // Example: length bytes 08 00 give 8 + 0 + 13 = 21 bytes from the start byte on,
    // assembly[0..20].
    expectedLength = assembly[at(Frame::lengthOffset)] + 256 * assembly[at(Frame::lengthOffset + 1)] +
                     frameOverheadFromStart;
    // A frame too long for the buffer is dropped and the hunt for sync bytes starts again.
    if (expectedLength > assemblySize) {
        qCDebug(lcDevice) << "frame of" << expectedLength << "bytes dropped";
        ResetAssembler();
        return false;
    }
    // An incomplete frame is kept; later reports continue it.
    if (assemblyLength < expectedLength)
        return false;
    return CheckFrame();
}

// Progress is capped at totalSteps - 1 so the whole is shown only by the mcuSum reply in
// CheckFrame; example: of 100 steps, a 150th step still shows 99. With totalSteps of 0 or 1 it is
// not capped.
void LinkProtocol::countUpdateStep() {
    ++progressCount;
    const int whole = m_firmware.totalSteps.load();
    onSubmitPersent(whole > 1 ? std::min(progressCount, whole - 1) : progressCount);
}

bool LinkProtocol::CheckFrame() {
    const int length = expectedLength;
    // Guards a length below the bare overhead or beyond the collected bytes.
    if (length < frameOverheadFromStart || length > assemblyLength) {
        ResetAssembler();
        return false;
    }
    quint8 checksum = 0;
    // Example: length 21 (payload 8) XORs assembly[1..18], frame bytes 4..21; the checksum is
    // compared with assembly[19] and the end byte with assembly[20].
    for (int i = 1; i <= length - 3; ++i)
        checksum ^= assembly[i];
    if (assembly[length - 1] != Frame::endByte || checksum != assembly[length - 2]) {
        ResetAssembler();
        return false;
    }

    const quint8 replyType = assembly[at(Frame::kindOffset)];
    const int group = assembly[at(Frame::groupOffset)];

    // In update mode every checked frame counts a step, a retry reply included; while mcuSum heads
    // the queue, progress jumps to the whole and the update-close handler runs.
    if (m_link.updateMode) {
        countUpdateStep();
        if (m_link.sendQueue.commandIdHead() == UpdateCommand::mcuSum) {
            onSubmitPersent(m_firmware.totalSteps);
            onCloseUpDateHex();
        }
    }

    // Only the lengths restart: assembly and expectedLength still hold this frame, which
    // ParseSysData and lastFrame read.
    ResetAssembler();
    switch (replyType) {
    case Frame::replyAck:
        PopFront();
        return true;
    case Frame::replySystemData:
        // A system-data reply of another group leaves the request queued, so it is sent again.
        if (group == Frame::systemGroup && ParseSysData())
            PopFront();
        return true;
    case Frame::replyRetry:
        // The head stays queued and FeedReport returns false.
        return false;
    default:
        // Unknown reply types are accepted without popping the head.
        return true;
    }
}

// Returns true for every command, so any system-data reply of the system group pops the head.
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
    default:
        return true;
    }
}

// Reads at most deviceVersionBytes, stops at the first NUL and decodes the rest as UTF-8.
QString LinkProtocol::VersionText(const quint8* payload, int payloadLength) {
    // A short payload must not pull in bytes from beyond the frame.
    const int available = std::clamp(payloadLength, 0, deviceVersionBytes);
    const auto* text = reinterpret_cast<const char*>(payload);
    return QString::fromUtf8(text, int(std::find(text, text + available, '\0') - text));
}

int LinkProtocol::MatchModel(const QString& version, const QList<ModelInfo>& models) {
    // A model is named by the whole seven-character prefix; a shorter text (even an empty one) is
    // contained in nearly every "mcuVersion" and would pick whichever model comes first.
    if (version.size() < modelPrefixLength)
        return -1;
    const QString prefix = version.left(modelPrefixLength);
    // The first model in list order whose mcuVersion contains the prefix wins.
    for (int i = 0; i < models.size(); ++i) {
        if (models.at(i).mcuVersion.contains(prefix, Qt::CaseSensitive))
            return i;
    }
    return -1;
}

void LinkProtocol::ParseVersionReply(const quint8* payload, int payloadLength) {
    const QString version = VersionText(payload, payloadLength);
    qCDebug(lcDevice) << "version----:" << version;

    const int matched = MatchModel(version, m_models);
    // A match stores the version and model index; a mismatch clears the version, reports it and
    // closes the USB link, while m_model keeps its earlier value.
    if (matched >= 0) {
        m_link.modelMatched = true;
        m_version = version;
        m_model = matched;
        qCDebug(lcDevice) << matched;
        onReadSysDataOver(version, matched);
    } else {
        m_version.clear();
        onVersionUnmatched(version);
        onUsbClosed();
    }
    qCDebug(lcDevice) << "version:::::" << m_version << m_model;
}

void LinkProtocol::ParseSerialReply(const quint8* payload, int payloadLength) {
    // The serial buffer is zero-filled, then receives at most serialDataLength payload bytes; the
    // report carries the version and model from the last matched version reply.
    m_link.serialData.fill(0);
    std::memcpy(m_link.serialData.data(), payload, size_t(std::clamp(payloadLength, 0, serialDataLength)));
    qCDebug(lcDevice) << "serial" << SerialNumberText();
    onReadSysDataOver(m_version, m_model);
}

QByteArray LinkProtocol::lastFrame() const {
    // Returns the last checked frame from its start byte on, clamped to the buffer size.
    const int length = std::clamp(expectedLength, 0, assemblySize);
    return QByteArray(reinterpret_cast<const char*>(assembly), length);
}

void LinkProtocol::PopFront() {
    m_link.sendQueue.popFront();
}

QString LinkProtocol::SerialNumberText() const {
    return m_link.SerialNumberText();
}

void LinkProtocol::queueUpdateFrame(int command, bool fillLast, int count) {
    // The payload length comes from the command and is written little-endian; fillLast and count
    // pass unchanged to buildPacket, and the command id is queued with the frame so commandIdHead
    // can read it.
    const int length = UpdateCommand::payloadLength(command);
    QByteArray frame;
    {
        std::lock_guard<std::mutex> lock(m_link.frameHeaderLock);
        auto& header = m_link.frameHeader;
        header[Frame::kindOffset] = quint8(Frame::kindRequest & 0xFF);
        header[Frame::kindOffset + 1] = quint8(Frame::kindRequest >> 8);
        header[Frame::byte6Offset] = 0;
        header[Frame::groupOffset] = Frame::systemGroup;
        header[Frame::commandOffset] = quint8(command);
        header[Frame::subCommandOffset] = 0;
        header[Frame::lengthOffset] = quint8(length & 0xFF);
        header[Frame::lengthOffset + 1] = quint8(length >> 8);
        frame = m_buf->buildPacket(fillLast, count);
    }
    m_link.sendQueue.append(frame, command);
}

bool LinkProtocol::updateQueueEmpty() const {
    return m_link.sendQueue.isEmpty();
}
