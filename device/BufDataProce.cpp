/*
 * Holds the link's shared state (the header of the next frame, the send queue, the device's system
 * data, the update's step count) and turns frames into output reports. buildPacket copies
 * frameHeader, fills the payload of update commands from the firmware image while in update mode,
 * and closes the frame with its checksum and end byte. setSendData copies a queued frame into a
 * fixed buffer, and each nextReport call moves the next report's worth of it into outputReport
 * until the buffer is used up. SendQueue keeps frames and command ids as two lists under one lock;
 * ids join only through the two-argument append.
 */
#include "device/BufDataProce.h"

#include "device/FirmwareImage.h"
#include "device/HID_UsbTool.h"

#include <algorithm>
#include <cstring>
#include <mutex>

std::array<quint8, Frame::headerLength> frameHeader = {};
std::mutex frameHeaderLock;

SendQueue sendQueue;

QString deviceVersion;
std::atomic<int> modelIndex{0};
std::atomic<bool> modelMatched{false};
std::array<quint8, serialDataLength> serialData = {};

std::atomic<int> totalSteps{0};

void SendQueue::append(const QByteArray& frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.append(frame);
}

void SendQueue::append(const QByteArray& frame, int commandId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.append(frame);
    m_commandIds.append(commandId);
}

void SendQueue::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.clear();
    m_commandIds.clear();
}

void SendQueue::popFront() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_frames.isEmpty())
        m_frames.removeFirst();
    if (!m_commandIds.isEmpty())
        m_commandIds.removeFirst();
}

bool SendQueue::isEmpty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.isEmpty();
}

int SendQueue::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
}

QByteArray SendQueue::head() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.isEmpty() ? QByteArray() : m_frames.first();
}

// none comes back when no id is queued, as for frames appended without one.
int SendQueue::commandIdHead(int none) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commandIds.isEmpty() ? none : m_commandIds.first();
}

QList<int> SendQueue::commandIds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commandIds;
}

BufDataProce::BufDataProce(QObject* parent) : QObject(parent) {}

void BufDataProce::setSendData(const QByteArray& frame, int n) {
    // Never trust n beyond what the frame holds or the buffer can take.
    n = std::clamp(n, 0, std::min<int>(frame.size(), sendBufferSize));
    std::memcpy(m_sendBuf, frame.constData(), size_t(n));
    m_sendLen = n;
    m_sendPos = 0;
}

bool BufDataProce::nextReport() {
    if (m_sendPos >= m_sendLen)
        return false;
    std::memset(outputReport, 0, sizeof outputReport);
    // Each report carries at most hid::reportDataLength frame bytes after index 0, which stays
    // zero; the last report of a frame is zero-padded.
    const int count = std::min(hid::reportDataLength, m_sendLen - m_sendPos);
    std::memcpy(outputReport + 1, m_sendBuf + m_sendPos, size_t(count));
    m_sendPos += count;
    return true;
}

QByteArray BufDataProce::buildPacket(bool fillLast, int count) {
    // The payload length is little-endian: bytes 0x08 and 0x01 give 264, so the frame is 280
    // bytes.
    const int payloadLength = frameHeader[Frame::lengthOffset] | (frameHeader[Frame::lengthOffset + 1] << 8);
    QByteArray frame(payloadLength + Frame::overhead, '\0');
    auto* bytes = reinterpret_cast<quint8*>(frame.data());
    std::copy(frameHeader.begin(), frameHeader.end(), bytes);

    const int command = frameHeader[Frame::commandOffset];
    // Any other command keeps a payload of zeros, because the QByteArray was made filled with
    // them.
    if (updateMode && Frame::isUpdateCommand(command))
        fillUpdatePayload(bytes + Frame::headerLength, payloadLength, command, fillLast, count);

    quint8 checksum = 0;
    // XOR runs from the kind field at byte 4 through the last payload byte, so the sync and start
    // bytes are left out.
    for (int i = Frame::kindOffset; i < Frame::headerLength + payloadLength; ++i)
        checksum ^= bytes[i];
    bytes[Frame::headerLength + payloadLength] = checksum;
    bytes[Frame::headerLength + payloadLength + 1] = Frame::endByte;
    return frame;
}

void BufDataProce::fillUpdatePayload(quint8* payload, int length, int command, bool fillLast, int count) {
    FillUpdatePayload(command, payload, length, fillLast, count);
}
