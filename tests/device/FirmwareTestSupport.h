#pragma once

// Firmware files for tests, built from chosen images so that every test knows what the device must
// end up with without asking the loader.

#include "device/firmware/UpdateSequences.h"
#include "device/link/LinkProtocol.h"
#include "tests/support/Owners.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QString>

namespace fwtest {

constexpr int dspLength = 262139;      // DSP image of a large file
constexpr int largeMcuOffset = 262152; // MCU image of a large file
constexpr int largeLimit = 262147;     // larger files are "large"

struct FirmwareFileSpec {
    char family = 'W';
    bool large = false;
    bool hasDsp = false, hasMcu = false, hasPanel = false;
    QByteArray dsp, mcu, panel; // images as the device must receive them
    QByteArray file;
};

inline QByteArray tag(char family, const char* name) {
    return QByteArray(1, family) + QByteArray(name);
}

inline QList<QByteArray> allTags() {
    return {"WDSP", "WMCU", "WPAN", "DDSP", "DMCU", "DPAN"};
}

// Random bytes in which no section marker occurs by chance.
inline QByteArray randomBytes(QRandomGenerator& rng, int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(rng.bounded(256));
    for (int i = 0; i + 4 <= b.size(); ++i) {
        if ((b[i] == 'W' || b[i] == 'D') && allTags().contains(b.mid(i, 4)))
            b[i] = 'x';
    }
    return b;
}

// Builds the file. A large file keeps its DSP and MCU images at their fixed offsets; a small one
// starts with the MCU marker (or with filler when it has no MCU image).
inline FirmwareFileSpec makeFirmware(QRandomGenerator& rng, char family, bool large, bool withDsp,
                                     bool withMcu, bool withPanel, int mcuLength, int panelLength) {
    FirmwareFileSpec s;
    s.family = family;
    s.large = large;
    s.hasMcu = withMcu;
    s.hasPanel = withPanel;
    s.mcu = withMcu ? randomBytes(rng, mcuLength) : QByteArray();
    s.panel = withPanel ? randomBytes(rng, panelLength) : QByteArray();
    if (large) {
        s.hasDsp = withDsp;
        s.dsp = withDsp ? randomBytes(rng, dspLength) : QByteArray();
        // Without a DSP marker the first byte still chooses the family.
        s.file = withDsp ? tag(family, "DSP") : QByteArray(1, family) + "XYZ";
        s.file += withDsp ? s.dsp : randomBytes(rng, dspLength);
        s.file += randomBytes(rng, 5); // never sent
        s.file += withMcu ? tag(family, "MCU") : QByteArray("....");
        s.file += s.mcu;
    } else {
        s.file = withMcu ? tag(family, "MCU") : QByteArray(1, family) + "...";
        s.file += s.mcu;
    }
    if (withPanel)
        s.file += tag(family, "PAN") + s.panel;
    return s;
}

// Payload of a whole frame (sync to end byte).
inline QByteArray payloadOf(const QByteArray& frame) {
    if (frame.size() < 16)
        return QByteArray();
    const int n = quint8(frame[12]) | (quint8(frame[13]) << 8);
    return frame.mid(14, n);
}

// Short name of an update command for order strings: the command character, 'C' for the connect step.
inline char commandChar(int command) {
    return command == 0xFF ? 'C' : char(command);
}

// The order of commands with every run of data blocks (';', '8', '2') written once followed by '*'.
inline QString compactOrder(const QList<int>& commands) {
    QString out;
    for (int i = 0; i < commands.size(); ++i) {
        const int c = commands[i];
        const bool block = c == ';' || c == '8' || c == '2';
        if (block && i > 0 && commands[i - 1] == c)
            continue;
        out += QLatin1Char(commandChar(c));
        if (block && i + 1 < commands.size() && commands[i + 1] == c)
            out += QLatin1Char('*');
    }
    return out;
}

// Queueing as the link thread does it (needs updateMode set so that payloads are filled).
struct SentFrame {
    int command;
    QByteArray payload;
};

// The program's codec on the test's owners, building the frames the sequences ask for; no replies.
class UpdateCodec : public LinkProtocol {
public:
    explicit UpdateCodec(Owners& o) : LinkProtocol(o.link, o.firmware, o.app.modelList) {}

protected:
    void onReadSysDataOver(const QString&, int) override {}
    void onUsbClosed() override {}
    void onSubmitPersent(int) override {}
    void onCloseUpDateHex() override {}
};

// Queues and takes frames as the link does when every frame is acknowledged, up to the final '9'.
inline QList<SentFrame> drainTransfer(Owners& o, int limit = 40000) {
    UpdateCodec codec(o);
    SendQueue& sendQueue = o.link.sendQueue;
    QList<SentFrame> sent;
    while (sent.size() < limit) {
        if (sendQueue.isEmpty() && !QueueNextUpdateFrames(o.firmware, codec))
            break;
        const QByteArray frame = sendQueue.head();
        const int command = sendQueue.commandIdHead();
        sendQueue.popFront();
        sent.append({command, payloadOf(frame)});
        if (command == '9')
            break;
    }
    return sent;
}

inline QList<int> commandsOf(const QList<SentFrame>& frames) {
    QList<int> out;
    for (const SentFrame& f : frames)
        out.append(f.command);
    return out;
}

inline QList<SentFrame> framesOf(const QList<SentFrame>& frames, int command) {
    QList<SentFrame> out;
    for (const SentFrame& f : frames) {
        if (f.command == command)
            out.append(f);
    }
    return out;
}

} // namespace fwtest
