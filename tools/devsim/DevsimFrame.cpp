/*
 * Builds and parses frames made of a four-byte sync pattern, six header bytes, two zero bytes, a
 * little-endian payload length, the payload, an XOR checksum and a closing 0xAA. FrameCollector
 * buffers a byte stream, drops bytes before each sync pattern and hands out each complete frame,
 * valid or not.
 */
#include "tools/devsim/DevsimFrame.h"

namespace devsim {

namespace {
const QByteArray syncPattern = QByteArray::fromHex("787878ee");

// Both ends are inclusive.
quint8 xorOf(const QByteArray& bytes, int from, int to) {
    quint8 x = 0;
    for (int i = from; i <= to; ++i)
        x ^= quint8(bytes.at(i));
    return x;
}
} // namespace

QByteArray encodeFrame(quint8 type, quint8 kindHigh, quint8 byte6, quint8 group, quint8 command,
                       quint8 subCommand, const QByteArray& payload) {
    const int n = payload.size();
    QByteArray f = syncPattern;
    f.append(char(type));
    f.append(char(kindHigh));
    f.append(char(byte6));
    f.append(char(group));
    f.append(char(command));
    f.append(char(subCommand));
    f.append(char(0));
    f.append(char(0));
    f.append(char(n & 0xFF));
    f.append(char((n >> 8) & 0xFF));
    f.append(payload);
    // The checksum covers the type byte (index 4) through the last payload byte; with an empty
    // payload that is bytes 4 to 13.
    f.append(char(xorOf(f, 4, 13 + n)));
    f.append(char(0xAA));
    return f;
}

Frame decodeFrame(const QByteArray& bytes) {
    Frame f;
    f.bytes = bytes;
    // On a short or length-mismatched input only bytes is set and valid keeps its default.
    if (bytes.size() < frameOverhead)
        return f;
    // Little-endian: bytes 0x05 0x01 give 261.
    const int n = quint8(bytes.at(12)) | (quint8(bytes.at(13)) << 8);
    if (bytes.size() != n + frameOverhead)
        return f;
    f.type = quint8(bytes.at(4));
    f.kindHigh = quint8(bytes.at(5));
    f.byte6 = quint8(bytes.at(6));
    f.group = quint8(bytes.at(7));
    f.command = quint8(bytes.at(8));
    f.subCommand = quint8(bytes.at(9));
    f.payload = bytes.mid(14, n);
    // A frame of the right size still counts as invalid if its sync, end byte or checksum is off.
    f.valid = bytes.startsWith(syncPattern) && quint8(bytes.at(15 + n)) == 0xAA &&
              quint8(bytes.at(14 + n)) == xorOf(bytes, 4, 13 + n);
    return f;
}

QList<Frame> FrameCollector::feed(const QByteArray& bytes) {
    QList<Frame> done;
    m_buffer.append(bytes);
    for (;;) {
        const int start = m_buffer.indexOf(syncPattern);
        if (start < 0) {
            // Keep a possible beginning of the sync pattern for the next bytes.
            m_buffer = m_buffer.right(syncPattern.size() - 1);
            break;
        }
        m_buffer.remove(0, start);
        if (m_buffer.size() < 14)
            break;
        const int n = quint8(m_buffer.at(12)) | (quint8(m_buffer.at(13)) << 8);
        if (n > maxPayload) {
            m_buffer.remove(0, 1); // not a believable header: look for the next sync
            continue;
        }
        // The header is believable but the rest has not arrived yet.
        if (m_buffer.size() < n + frameOverhead)
            break;
        done.append(decodeFrame(m_buffer.left(n + frameOverhead)));
        m_buffer.remove(0, n + frameOverhead);
    }
    return done;
}

void FrameCollector::reset() {
    m_buffer.clear();
}

} // namespace devsim
