#pragma once

// Frame encoding for tests, written independently of the program's codec so
// that one cannot hide a mistake of the other.

#include "device/link/LinkProtocol.h"
#include "tests/support/Owners.h"

#include <QByteArray>
#include <QList>

#include <cstring>

inline QByteArray encodeFrame(quint8 type, int group, int command, const QByteArray& payload) {
    QByteArray f = QByteArray::fromHex("787878EE");
    f += char(type);
    f += char(0x01);
    f += char(0);
    f += char(group);
    f += char(command);
    f += QByteArray(3, '\0');
    f += char(payload.size() & 0xFF);
    f += char((payload.size() >> 8) & 0xFF);
    f += payload;
    quint8 sum = 0;
    for (int i = 4; i < f.size(); ++i)
        sum ^= quint8(f[i]);
    f += char(sum);
    f += char(0xAA);
    return f;
}

inline QByteArray versionReply(const QByteArray& text, int payloadLength = 16) {
    QByteArray payload = text.left(payloadLength);
    payload.append(QByteArray(payloadLength - payload.size(), '\0'));
    return encodeFrame('S', 9, 0x04, payload);
}

// Cuts a byte stream into 64-byte report bodies (and at the given offsets, which
// zero-pads a report in mid-stream as a misbehaving sender would).
inline QList<QByteArray> toReports(const QByteArray& stream, QList<int> cuts = {}) {
    QList<QByteArray> reports;
    int from = 0;
    cuts.append(stream.size());
    for (int cut : cuts) {
        while (from < cut) {
            const int n = qMin(64, cut - from);
            QByteArray r = stream.mid(from, n);
            r.append(QByteArray(64 - r.size(), '\0'));
            reports.append(r);
            from += n;
        }
    }
    return reports;
}

// Records the outcomes a link thread would turn into signals.
class RecordingProtocol : public LinkProtocol {
public:
    // Matches version replies against the owners' model list as it is at construction.
    explicit RecordingProtocol(Owners& owners)
        : LinkProtocol(owners.link, owners.firmware, owners.app.modelList) {}

    int sysDataOver = 0;
    QString version; // of the last readSysDataOver
    int model = -1;
    int usbClosed = 0;
    int closeUpDateHex = 0;
    QList<int> progress;

    bool feed(const QByteArray& body) {
        std::memset(m_link.inputReport, 0, hid::reportLength);
        std::memcpy(m_link.inputReport + 1, body.constData(), size_t(qMin(64, int(body.size()))));
        return FeedReport();
    }

protected:
    void onReadSysDataOver(const QString& v, int m) override {
        ++sysDataOver;
        version = v;
        model = m;
    }
    void onUsbClosed() override { ++usbClosed; }
    void onSubmitPersent(int value) override { progress.append(value); }
    void onCloseUpDateHex() override { ++closeUpDateHex; }
};
