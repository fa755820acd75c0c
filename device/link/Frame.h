#pragma once

#include <QtGlobal>

// Frame layout: sync 78 78 78, start EE, kind (LE), byte 6, group, command,
// sub-command, two reserved bytes, payload length (LE), payload, XOR checksum
// over bytes 4 .. 13+N, end byte AA.
namespace Frame {
constexpr quint8 syncByte = 0x78;
constexpr int syncLength = 3;
constexpr quint8 startByte = 0xEE;
constexpr quint8 endByte = 0xAA;

constexpr int startOffset = 3;
constexpr int kindOffset = 4; // in replies: the reply type
constexpr int byte6Offset = 6;
constexpr int groupOffset = 7;
constexpr int commandOffset = 8;
constexpr int subCommandOffset = 9;
constexpr int reservedOffset = 10;
constexpr int lengthOffset = 12;
constexpr int headerLength = 14;           // bytes 0 .. 13, also the payload offset
constexpr int overhead = headerLength + 2; // plus checksum and end byte

constexpr quint16 kindVersionRequest = 0x01A2;
constexpr quint16 kindRequest = 0x01A1;
constexpr int systemGroup = 9;
constexpr int requestPayloadLength = 8;

constexpr int cmdVersion = 0x04;
constexpr int cmdSerialNumber = 0x12;

constexpr quint8 replyAck = 'Q';
constexpr quint8 replySystemData = 'S';
constexpr quint8 replyRetry = 'R';
} // namespace Frame
