#pragma once

#include "device/link/Frame.h"

#include <QByteArray>
#include <QObject>

class FirmwareTransfer;
class LinkState;

// Builds frames from the link's frame header and cuts the one being sent into output reports.
class BufDataProce : public QObject {
    Q_OBJECT
public:
    static constexpr int sendBufferSize = 416;

    // Update frames take their payload from the firmware transfer.
    BufDataProce(LinkState& link, FirmwareTransfer& firmware, QObject* parent = nullptr);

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
    LinkState& m_link;
    FirmwareTransfer& m_firmware;
    quint8 m_sendBuf[sendBufferSize] = {};
    int m_sendPos = 0;
    int m_sendLen = 0;
};
