#pragma once

#include "device/BufDataProce.h"

#include <QString>

#include <memory>

// The protocol half of a device link: request queueing, assembling reply frames
// from input reports, checking them and taking out the system data. The link
// thread derives from it and turns the outcomes into its signals; everything
// here runs on the link thread except the request operations.
class LinkProtocol {
public:
    static constexpr int assemblySize = 400; // longest frame counted from its start byte
    static constexpr int chunkSize = 64;

    virtual ~LinkProtocol();

    // Request operations (GUI thread, before the link starts or while it idles).
    void QueueRequest(int frameKind, int group, int command, int subCommand, int byte6);
    bool RequestVersion();

    // Receiving operations (link thread).
    bool FeedReport();
    bool AssembleFrame(int n);
    bool CheckFrame();
    bool ParseSysData();
    void PopFront();
    static QString SerialNumberText();

    bool isCollecting() const { return syncFound; }
    int collectedLength() const { return assemblyLength; }
    // The frame most recently completed, from its start byte on (kept until the next one starts).
    QByteArray lastFrame() const;

protected:
    LinkProtocol();

    // Outcomes of a received frame, reported to the owner.
    virtual void onReadSysDataOver() = 0;
    virtual void onUsbClosed() = 0;
    virtual void onSubmitPersent(int value) = 0;
    virtual void onCloseUpDateHex() = 0;

    std::unique_ptr<BufDataProce> m_buf;
    int progressCount = 0;

private:
    void ResetAssembler();
    void ParseVersionReply(const quint8* payload, int payloadLength);
    void ParseSerialReply(const quint8* payload, int payloadLength);

    bool syncFound = false;
    int syncCount = 0;
    quint8 assembly[assemblySize] = {};
    int assemblyLength = 0;
    int expectedLength = 0;
    quint8 chunk[chunkSize] = {};
};
