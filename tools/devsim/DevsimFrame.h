#pragma once

#include <QByteArray>
#include <QList>

// The simulator's own frame code, kept apart from the program's codec so that neither can hide a
// mistake of the other. Frame: 78 78 78 EE | kind (2) | byte 6 | group | command | sub | 0 0 |
// length (2, little-endian) | payload | XOR of bytes 4 .. 13+N | AA.

namespace devsim {

constexpr quint8 replyAck = 'Q';
constexpr quint8 replySystem = 'S';
constexpr quint8 replyRetry = 'R';
constexpr int frameOverhead = 16;
constexpr int maxPayload = 1024;

struct Frame {
    QByteArray bytes; // the whole frame, sync to end byte
    quint8 type = 0;  // byte 4: the low kind byte in requests, the reply type in replies
    quint8 kindHigh = 0;
    quint8 byte6 = 0;
    quint8 group = 0;
    quint8 command = 0;
    quint8 subCommand = 0;
    QByteArray payload;
    bool valid = false; // checksum and end byte as they should be
};

QByteArray encodeFrame(quint8 type, quint8 kindHigh, quint8 byte6, quint8 group, quint8 command,
                       quint8 subCommand, const QByteArray& payload);
// Splits a whole frame into its fields; valid tells whether checksum and end byte hold.
Frame decodeFrame(const QByteArray& bytes);

// Collects frames from a byte stream that may carry anything between them.
class FrameCollector {
public:
    // Appends bytes and returns every frame completed by them (valid or not).
    QList<Frame> feed(const QByteArray& bytes);
    void reset();

private:
    QByteArray m_buffer;
};

} // namespace devsim
