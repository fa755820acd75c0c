#pragma once

#include "core/AppContext.h"
#include "device/firmware/UpdateSequences.h"
#include "device/link/BufDataProce.h"

#include <QList>
#include <QString>

#include <memory>

class FirmwareTransfer;
class LinkState;

// The protocol half of a device link: request queueing, assembling reply frames
// from input reports, checking them and taking out the system data. The link
// thread derives from it and turns the outcomes into its signals; everything
// here runs on the link thread except the request operations. It builds the
// firmware transfer's frames as the update sequences ask for them.
class LinkProtocol : public UpdateFrameSink {
public:
    static constexpr int assemblySize = 400; // longest frame counted from its start byte
    static constexpr int chunkSize = 64;

    ~LinkProtocol() override;

    // The version text of a version reply's payload: its first bytes up to a zero, as UTF-8.
    static QString VersionText(const quint8* payload, int payloadLength);
    // Characters of the version text that name the model.
    static constexpr int modelPrefixLength = 7;
    // Position in models of the first model whose "mcuVersion" holds the version's first seven
    // characters; -1 when none does or the version is shorter than that.
    static int MatchModel(const QString& version, const QList<ModelInfo>& models);

    // Request operations (GUI thread, before the link starts or while it idles).
    void QueueRequest(int frameKind, int group, int command, int subCommand, int byte6);
    bool RequestVersion();

    // Receiving operations (link thread).
    bool FeedReport();
    bool AssembleFrame(int n);
    bool CheckFrame();
    bool ParseSysData();
    void PopFront();
    QString SerialNumberText() const;

    // UpdateFrameSink: writes the update frame's header fields, builds the frame and queues it with
    // its command byte.
    void queueUpdateFrame(int command, bool fillLast, int count) override;
    bool updateQueueEmpty() const override;

    bool isCollecting() const { return syncFound; }
    int collectedLength() const { return assemblyLength; }
    // The frame most recently completed, from its start byte on (kept until the next one starts).
    QByteArray lastFrame() const;

protected:
    // models: the supported models a version reply is matched against, fixed for the link's life.
    LinkProtocol(LinkState& link, FirmwareTransfer& firmware, QList<ModelInfo> models);

    // Outcomes of a received frame, reported to the owner.
    virtual void onReadSysDataOver(const QString& version, int modelIndex) = 0;
    virtual void onUsbClosed() = 0;
    // A version reply that matched no model, with what it said; onUsbClosed follows.
    virtual void onVersionUnmatched(const QString& /*version*/) {}
    virtual void onSubmitPersent(int value) = 0;
    virtual void onCloseUpDateHex() = 0;

    LinkState& m_link;
    FirmwareTransfer& m_firmware;
    const QList<ModelInfo> m_models;
    // What the last version reply said and the model it matched (-1: none), repeated with the
    // serial number.
    QString m_version;
    int m_model = -1;
    std::unique_ptr<BufDataProce> m_buf;
    int progressCount = 0;
    // One more reply of the transfer counted, and reported as a step short of the whole: the counter
    // only estimates the range (retries count, and a file's last blocks can outnumber it), and the
    // whole is reported once, on the final acknowledgement.
    void countUpdateStep();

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
