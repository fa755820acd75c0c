/*
 * Builds outgoing frames and cuts them into output reports. buildPacket copies the link's frame
 * header, fills the payload from the firmware transfer during an update, then appends an XOR
 * checksum and the end byte. setSendData loads a frame into the send buffer and rewinds it; each
 * nextReport call then writes the next slice into the link's output report.
 */
#include "device/link/BufDataProce.h"

#include "device/firmware/FirmwareImage.h"
#include "device/firmware/UpdateCommand.h"
#include "device/link/LinkState.h"

#include <algorithm>
#include <cstring>

BufDataProce::BufDataProce(LinkState& link, FirmwareTransfer& firmware, QObject* parent)
    : QObject(parent), m_link(link), m_firmware(firmware) {}

// Example: n = 500 with a 300-byte frame sends 300 bytes; a negative n sends nothing.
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
    // Zeroing first keeps byte 0 at 0 and pads the short last slice with zeros.
    std::memset(m_link.outputReport, 0, sizeof m_link.outputReport);
    const int count = std::min(hid::reportDataLength, m_sendLen - m_sendPos);
    std::memcpy(m_link.outputReport + 1, m_sendBuf + m_sendPos, size_t(count));
    m_sendPos += count;
    return true;
}

QByteArray BufDataProce::buildPacket(bool fillLast, int count) {
    const auto& header = m_link.frameHeader;
    // Little-endian length: bytes 0x10, 0x01 give 272.
    const int payloadLength = header[Frame::lengthOffset] | (header[Frame::lengthOffset + 1] << 8);
    QByteArray frame(payloadLength + Frame::overhead, '\0');
    auto* bytes = reinterpret_cast<quint8*>(frame.data());
    std::copy(header.begin(), header.end(), bytes);

    const int command = header[Frame::commandOffset];
    // Other frames keep a zero payload.
    if (m_link.updateMode && UpdateCommand::carriesImageData(command))
        m_firmware.FillUpdatePayload(command, bytes + Frame::headerLength, payloadLength, fillLast, count);

    // The checksum covers the bytes from the kind byte through the end of the payload.
    quint8 checksum = 0;
    for (int i = Frame::kindOffset; i < Frame::headerLength + payloadLength; ++i)
        checksum ^= bytes[i];
    bytes[Frame::headerLength + payloadLength] = checksum;
    bytes[Frame::headerLength + payloadLength + 1] = Frame::endByte;
    return frame;
}
