#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <mutex>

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

// Firmware-update commands; their payloads come from the loaded firmware image.
constexpr int cmdConnectStep = 0xFF;
inline bool isUpdateCommand(int command) {
    return command >= '1' && command <= ';';
}
} // namespace Frame

// Bytes 0 .. 13 of the next frame to build. Request operations and the update
// sequences write their fields before building; unwritten fields keep their
// last value. Writers hold frameHeaderLock across writing and building.
extern std::array<quint8, Frame::headerLength> frameHeader;
extern std::mutex frameHeaderLock;

// Frames waiting to be sent, and in firmware-update mode the command byte of each.
// Shared by the GUI thread and the link thread: every call takes the lock for one
// list operation only, never across device I/O.
class SendQueue {
public:
    void append(const QByteArray& frame);
    void append(const QByteArray& frame, int commandId);
    void clear();    // empties both lists
    void popFront(); // drops the head of each list that is not empty
    bool isEmpty() const;
    int size() const;
    QByteArray head() const; // empty when nothing is queued
    int commandIdHead(int none = -1) const;
    QList<int> commandIds() const;

private:
    mutable std::mutex m_mutex;
    QList<QByteArray> m_frames;
    QList<int> m_commandIds;
};
extern SendQueue sendQueue;

// System data taken out of the device's replies. Written by the link thread;
// the GUI thread reads it after readSysDataOver() has been delivered.
constexpr int deviceVersionBytes = 11;
constexpr int serialDataLength = 48;
extern QString deviceVersion;
extern std::atomic<int> modelIndex;
extern std::atomic<bool> modelMatched;
extern std::array<quint8, serialDataLength> serialData;

// Number of acknowledgements a firmware update expects; the progress range.
extern std::atomic<int> totalSteps;

// Builds frames and cuts the one being sent into output reports.
class BufDataProce : public QObject {
    Q_OBJECT
public:
    static constexpr int sendBufferSize = 416;

    explicit BufDataProce(QObject* parent = nullptr);

    void setSendData(const QByteArray& frame, int n);
    bool nextReport();
    // fillLast and count only matter to the last data block of a firmware image.
    QByteArray buildPacket(bool fillLast, int count);

    int sendPos() const { return m_sendPos; }
    int sendLen() const { return m_sendLen; }

signals:
    void sendSYSData(int);
    void delPGGroup(int);
    void sendMusicData(int, int);
    void sendOutputData(int, int);
    void sendPresetFile();
    void getAllUserProgrom();
    void setConfigFlg(int);
    void setDownMCUPreset();
    void setUpMCUPreset();

private:
    void fillUpdatePayload(quint8* payload, int length, int command, bool fillLast, int count);

    quint8 m_sendBuf[sendBufferSize] = {};
    int m_sendPos = 0;
    int m_sendLen = 0;
};
