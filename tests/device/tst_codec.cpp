// Frame building, report cutting, reply assembly and system-data parsing.

#include "CodecTestSupport.h"

#include "core/AppContext.h"
#include "device/link/BufDataProce.h"
#include "tests/support/Owners.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {
// Builds a model record from a name and the text that version replies are matched against; the
// matching cases below show that a reply's first seven characters need only appear somewhere in
// this text.
ModelInfo model(const QString& name, const QString& mcuVersion) {
    ModelInfo m;
    m.macName = name;
    m.mcuVersion = mcuVersion;
    return m;
}

// Expected frames are written as hex text; fromHex skips characters that are not hex digits, so a
// mistyped digit silently changes the bytes.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}
} // namespace

// Needed so that QList<ModelInfo> can serve as a QTest data column in modelMatching_data.
Q_DECLARE_METATYPE(ModelInfo)

class TestCodec : public QObject {
    Q_OBJECT
    std::unique_ptr<Owners> o;

private slots:
    // Runs before every test slot, so each test gets fresh queues, flags and counters; the DSP-B
    // record is the one that the "ABC1234…" version replies used throughout the tests match.
    void init() {
        o = std::make_unique<Owners>();
        o->app.modelList = {model("DSP-A", "XYZ9999 first"), model("DSP-B", "ABC1234V1")};
    }

    // The 24 expected bytes are three 0x78, then 0xEE, the kind in little-endian order (A2 01),
    // group 09, the command, a length of 8, eight zero payload bytes, an XOR checksum and 0xAA.
    // For the version request the checksum works out as A2^01^09^04^08 = A6.
    void requestFrames_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("version request")
            << 0x01A2 << 0x04 << hex("787878EEA20100090400000008000000000000000000A6AA");
        QTest::newRow("system-data request 5")
            << 0x01A1 << 5 << hex("787878EEA10100090500000008000000000000000000A4AA");
    }
    // QueueRequest must add exactly one frame and must record no command id for it; only update
    // frames appear in commandIds.
    void requestFrames() {
        QFETCH(int, kind);
        QFETCH(int, command);
        QFETCH(QByteArray, expected);
        RecordingProtocol link(*o);
        link.QueueRequest(kind, 9, command, 0, 0);
        QCOMPARE(o->link.sendQueue.size(), 1);
        QCOMPARE(o->link.sendQueue.head(), expected);
        QVERIFY(o->link.sendQueue.commandIds().isEmpty());
    }

    // A stale frame and a set modelMatched flag are planted first, so the test shows that
    // RequestVersion discards both before it queues its own request.
    void requestVersionEmptiesQueueFirst() {
        RecordingProtocol link(*o);
        o->link.sendQueue.append(QByteArray("stale"), 0x31);
        o->link.modelMatched = true;
        QVERIFY(link.RequestVersion());
        QCOMPARE(o->link.sendQueue.size(), 1);
        QVERIFY(o->link.sendQueue.commandIds().isEmpty());
        QCOMPARE(o->link.sendQueue.head(), hex("787878EEA20100090400000008000000000000000000A6AA"));
        QVERIFY(!o->link.modelMatched);
    }

    void nextReportCutsFrames_data() {
        QTest::addColumn<int>("frameLength");
        QTest::addColumn<QList<int>>("reportSizes");
        QTest::newRow("24-byte request") << 24 << QList<int>{24};
        QTest::newRow("exactly one report") << 64 << QList<int>{64};
        QTest::newRow("two reports") << 100 << QList<int>{64, 36};
        QTest::newRow("whole send buffer") << 416 << QList<int>{64, 64, 64, 64, 64, 64, 32};
    }
    // Byte 0 of every output report must be zero. Each report then carries up to 64 frame bytes,
    // with any remainder zero-filled, and nextReport returns false once the frame has been used
    // up.
    void nextReportCutsFrames() {
        QFETCH(int, frameLength);
        QFETCH(QList<int>, reportSizes);
        QByteArray frame(frameLength, '\0');
        for (int i = 0; i < frameLength; ++i)
            frame[i] = char(i % 251 + 1); // no zero bytes, so padding is visible
        BufDataProce buf(o->link, o->firmware);
        // Pre-filling with 0x5A means that any byte nextReport leaves unwritten shows up as 0x5A
        // rather than passing for padding.
        std::memset(o->link.outputReport, 0x5A, hid::reportLength);
        buf.setSendData(frame, frameLength);
        int offset = 0;
        for (int size : reportSizes) {
            QVERIFY(buf.nextReport());
            QCOMPARE(int(o->link.outputReport[0]), 0);
            QCOMPARE(QByteArray(reinterpret_cast<char*>(o->link.outputReport) + 1, size),
                     frame.mid(offset, size));
            QCOMPARE(QByteArray(reinterpret_cast<char*>(o->link.outputReport) + 1 + size, 64 - size),
                     QByteArray(64 - size, '\0'));
            offset += size;
        }
        QVERIFY(!buf.nextReport());
    }

    // The stored length is the smaller of the count, the frame size and sendBufferSize. For
    // example, a count of 200 on a 10-byte frame gives 10.
    void setSendDataNeverReadsOrWritesPastItsBuffers() {
        BufDataProce buf(o->link, o->firmware);
        buf.setSendData(QByteArray(10, 'x'), 200); // count larger than the frame
        QCOMPARE(buf.sendLen(), 10);
        buf.setSendData(QByteArray(1000, 'x'), 1000); // frame larger than the buffer
        QCOMPARE(buf.sendLen(), BufDataProce::sendBufferSize);
    }

    // Each case feeds a list of report bodies and states, per report, whether
    // it completed an accepted frame.
    void assembler_data() {
        QTest::addColumn<QList<QByteArray>>("reports");
        QTest::addColumn<QList<bool>>("accepted");
        QTest::addColumn<int>("sysDataOver");
        QTest::addColumn<int>("queueAfter");

        // Every assembler case is built from this well-formed version reply or from a copy that
        // differs in one byte.
        const QByteArray good = versionReply("ABC1234V1.2");
        QByteArray badSum = good;
        // Flipping the lowest bit of the checksum byte, which sits second from the end, is the
        // smallest corruption that has to be caught.
        badSum[good.size() - 2] = char(quint8(badSum[good.size() - 2]) ^ 0x01);
        QByteArray badEnd = good;
        badEnd[good.size() - 1] = char(0xAB);

        QTest::newRow("one report") << toReports(good) << QList<bool>{true} << 1 << 0;
        // With 64-byte report bodies, 50 leading zeros put the sync run in the first report and
        // the rest of the frame in the second.
        QTest::newRow("split: sync in first, end byte in second")
            << toReports(QByteArray(50, '\0') + good) << QList<bool>{false, true} << 1 << 0;
        // One more zero moves the start of the frame to offset 51. The length bytes, which sit 12
        // and 13 bytes into the frame, then land at offsets 63 and 64, one in each report.
        QTest::newRow("split inside the length field")
            << toReports(QByteArray(51, '\0') + good) << QList<bool>{false, true} << 1 << 0;
        QTest::newRow("sync split over reports")
            << toReports(QByteArray(62, '\x01') + good) << QList<bool>{false, true} << 1 << 0;
        // The noise holds two false starts: 0x78 0xEE and 0x78 0x78 0xEE. Neither has three 0x78
        // before the 0xEE, so the good frame in the same report is still found.
        QTest::newRow("garbage before sync")
            << toReports(hex("0078EE7878EE01AA") + good) << QList<bool>{true} << 1 << 0;
        // One extra 0x78 already spoils the frame: no reply arrives, so the version request stays
        // queued.
        QTest::newRow("four 0x78 before 0xEE") << toReports(hex("78") + good) << QList<bool>{false} << 0 << 1;
        QTest::newRow("two 0x78 before 0xEE") << toReports(good.mid(1)) << QList<bool>{false} << 0 << 1;
        QTest::newRow("checksum off by one bit, then a good frame")
            << (toReports(badSum) + toReports(good)) << QList<bool>{false, true} << 1 << 0;
        QTest::newRow("wrong end byte, then a good frame")
            << (toReports(badEnd) + toReports(good)) << QList<bool>{false, true} << 1 << 0;
        QTest::newRow("bytes after a frame in the same report are dropped")
            << toReports(good + good) << QList<bool>{true} << 1 << 0;
        // The header claims a length of 0xFFFF. Its 14 bytes plus the 100 filler bytes fill two
        // reports, neither of which completes a frame, and the good frame in the third report must
        // still be taken.
        QTest::newRow("oversized length field, then a good frame")
            << (toReports(hex("787878EE5301000904000000FFFF") + QByteArray(100, 'x')) + toReports(good))
            << QList<bool>{false, false, true} << 1 << 0;
        // A 'Q' reply pops the head of the queue even though its command, 0x31, differs from that
        // of the queued version request.
        QTest::newRow("acknowledgement pops the head")
            << toReports(encodeFrame('Q', 9, 0x31, {})) << QList<bool>{true} << 0 << 0;
        QTest::newRow("'R' leaves the reply awaited")
            << toReports(encodeFrame('R', 9, 0x04, QByteArray(16, 'A'))) << QList<bool>{false} << 0 << 1;
        // A group other than 9 makes the reply count as taken, but the request remains queued to
        // be sent again.
        QTest::newRow("'S' of another group is accepted but resent")
            << toReports(encodeFrame('S', 8, 0x04, QByteArray(16, 'A'))) << QList<bool>{true} << 0 << 1;
        QTest::newRow("unknown reply type is accepted, head stays")
            << toReports(encodeFrame('Z', 9, 0x04, QByteArray(16, 'A'))) << QList<bool>{true} << 0 << 1;
        // A payload of 387 bytes plus the 13 framing bytes fills the assembly buffer exactly; this
        // frame spans seven reports, and only the last one completes it.
        QTest::newRow("longest frame the buffer takes")
            << toReports(encodeFrame('Q', 9, 0x31, QByteArray(387, '\x11')))
            << QList<bool>{false, false, false, false, false, false, true} << 0 << 0;
        QTest::newRow("one byte longer is dropped")
            << toReports(encodeFrame('Q', 9, 0x31, QByteArray(388, '\x11')))
            << QList<bool>{false, false, false, false, false, false, false} << 0 << 1;
    }
    // RequestVersion queues a request before any report is fed, so queueAfter shows whether a
    // reply popped it. After every report the collected length must stay within assemblySize, and
    // no case may close the USB link.
    void assembler() {
        QFETCH(QList<QByteArray>, reports);
        QFETCH(QList<bool>, accepted);
        QFETCH(int, sysDataOver);
        QFETCH(int, queueAfter);
        QCOMPARE(reports.size(), accepted.size());

        RecordingProtocol link(*o);
        link.RequestVersion();
        for (int i = 0; i < reports.size(); ++i) {
            QCOMPARE(link.feed(reports[i]), accepted[i]);
            QVERIFY(link.collectedLength() <= LinkProtocol::assemblySize);
        }
        QCOMPARE(link.sysDataOver, sysDataOver);
        QCOMPARE(o->link.sendQueue.size(), queueAfter);
        QCOMPARE(link.usbClosed, 0);
    }

    void modelMatching_data() {
        QTest::addColumn<QList<ModelInfo>>("models");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<int>("expectedIndex"); // -1: no model
        QTest::addColumn<QString>("expectedVersion");

        const QList<ModelInfo> models = {model("DSP-A", "XYZ9999 first"), model("DSP-B", "ABC1234V1"),
                                         model("DSP-C", "ABC1234V2")};
        // With a match, the stored version holds the reply's own text, not the model's record.
        QTest::newRow("first seven characters") << models << QByteArray("ABC1234V1.2") << 1 << "ABC1234V1.2";
        QTest::newRow("only the first seven count")
            << models << QByteArray("ABC1234ZZZZ") << 1 << "ABC1234ZZZZ";
        QTest::newRow("case-sensitive") << models << QByteArray("abc1234V1.2") << -1 << "";
        QTest::newRow("exactly seven") << models << QByteArray("ABC1234") << 1 << "ABC1234";
        // "Z9999 f" lies inside "XYZ9999 first", so containment is enough and a prefix match is
        // not required.
        QTest::newRow("contained later in the record") << models << QByteArray("Z9999 f") << 0 << "Z9999 f";
        // Shorter texts are contained in nearly every record: none of them names a model.
        for (const char* text : {"", "0", "A", "01", "9999", "ABC123"})
            QTest::addRow("shorter than seven: \"%s\"", text) << models << QByteArray(text) << -1 << "";
        QTest::newRow("empty model list") << QList<ModelInfo>{} << QByteArray("ABC1234V1.2") << -1 << "";
        // A longer reply is cut to eleven characters before it is stored.
        QTest::newRow("at most eleven characters")
            << models << QByteArray("ABC1234V1.2345") << 1 << "ABC1234V1.2";
    }
    // A match sets modelMatched and marks the system data as done. A miss leaves the version empty
    // and closes the USB link once. In both cases the reply empties the send queue.
    void modelMatching() {
        QFETCH(QList<ModelInfo>, models);
        QFETCH(QByteArray, version);
        QFETCH(int, expectedIndex);
        QFETCH(QString, expectedVersion);
        o->app.modelList = models;
        RecordingProtocol link(*o);
        link.RequestVersion();
        QVERIFY(link.feed(versionReply(version)));
        QCOMPARE(link.version, expectedVersion);
        QCOMPARE(o->link.modelMatched.load(), expectedIndex >= 0);
        QCOMPARE(link.model, expectedIndex);
        QCOMPARE(link.sysDataOver, expectedIndex >= 0 ? 1 : 0);
        QCOMPARE(link.usbClosed, expectedIndex >= 0 ? 0 : 1);
        QVERIFY(o->link.sendQueue.isEmpty());
    }

    // A longer reply comes first, so leftover characters would show up if the shorter second
    // reply, whose payload is seven bytes, were read past its own end.
    void shortVersionPayloadTakesNothingFromBeyondTheFrame() {
        RecordingProtocol link(*o);
        QVERIFY(link.feed(versionReply("ABC1234V1.2")));
        QVERIFY(link.feed(versionReply("ABC1234V1.2", 7)));
        QCOMPARE(link.version, QStringLiteral("ABC1234"));
    }

    // The serial text is empty until a reply arrives. It is taken from bytes 8 to 13 of the
    // 48-byte payload, and the zeros after those bytes end it, while serialData keeps the whole
    // payload.
    void serialNumberReply() {
        RecordingProtocol link(*o);
        QCOMPARE(link.SerialNumberText(), QString());
        QByteArray payload(48, '\0');
        payload.replace(0, 8, "HEADER01");
        payload.replace(8, 6, "SN0001");
        // A request is queued first so that the 'S' reply has an awaited head to clear.
        link.QueueRequest(0x01A2, 9, 0x12, 0, 0);
        QVERIFY(link.feed(encodeFrame('S', 9, 0x12, payload)));
        QCOMPARE(link.SerialNumberText(), QStringLiteral("SN0001"));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(o->link.serialData.data()), 48), payload);
        QCOMPARE(link.sysDataOver, 1);
        QVERIFY(o->link.sendQueue.isEmpty());
    }

    // The queued ids '8' and '9' make the replies count as update steps. In the progress list,
    // each '9' reply, the 'R' one included, is followed by totalSteps (42), and closeUpDateHex is
    // reached twice.
    void updateModeCountsEveryCheckedReply() {
        RecordingProtocol link(*o);
        o->link.updateMode = true;
        o->firmware.totalSteps = 42;
        o->link.sendQueue.append(QByteArray("frame-8"), '8');
        o->link.sendQueue.append(QByteArray("frame-9"), '9');
        QVERIFY(link.feed(encodeFrame('Q', 9, '8', {})));
        QCOMPARE(link.progress, QList<int>{1});
        QVERIFY(!link.feed(encodeFrame('R', 9, '9', {}))); // counted, but still awaited
        QVERIFY(link.feed(encodeFrame('Q', 9, '9', {})));
        QCOMPARE(link.progress, (QList<int>{1, 2, 42, 3, 42}));
        QCOMPARE(link.closeUpDateHex, 2);
        QVERIFY(o->link.sendQueue.isEmpty());
        QVERIFY(o->link.sendQueue.commandIds().isEmpty());
        // Leaves the flag as it was set up for the test.
        o->link.updateMode = false;
    }

    // Random reports mixing noise, good frames, corrupted frames and odd splits:
    // every accepted frame must be well formed, and the assembler must stay in bounds.
    void randomInputOnlyAcceptsGoodFrames() {
        // A fixed seed makes every run feed the same reports, so a failure can be reproduced.
        QRandomGenerator rng(20261216);
        o->app.modelList.clear();
        RecordingProtocol link(*o);
        int acceptedCount = 0;
        for (int round = 0; round < 20000; ++round) {
            QByteArray stream;
            // Each round joins one to three pieces; bounded(4) below makes three quarters of the
            // pieces frames and one quarter noise.
            const int pieces = rng.bounded(1, 4);
            for (int p = 0; p < pieces; ++p) {
                switch (rng.bounded(4)) {
                case 0: { // noise, rich in sync bytes
                    QByteArray noise(rng.bounded(1, 80), '\0');
                    for (auto& c : noise)
                        c = char(rng.bounded(3) == 0 ? 0x78 : rng.bounded(256));
                    stream += noise;
                    break;
                }
                default: {
                    const char types[] = {'Q', 'S', 'R', 'Z'};
                    QByteArray payload(rng.bounded(0, 120), '\0');
                    for (auto& c : payload)
                        c = char(rng.bounded(256));
                    QByteArray f = encodeFrame(quint8(types[rng.bounded(4)]), 9, rng.bounded(256), payload);
                    if (rng.bounded(3) == 0) // corrupt one byte anywhere after the sync
                        f[rng.bounded(3, f.size())] = char(rng.bounded(256));
                    stream += f;
                }
                }
            }
            // Adds one report boundary at a random offset, so frames are also split at points
            // other than multiples of 64.
            for (const QByteArray& body : toReports(stream, {int(rng.bounded(stream.size() + 1))})) {
                if (link.feed(body)) {
                    const QByteArray frame = link.lastFrame();
                    // Checks every accepted frame independently of the assembler: at least 13
                    // bytes from 0xEE to 0xAA, an XOR of bytes 1 to size−3 that equals the byte
                    // before the end, and a little-endian length at bytes 9–10 that adds up to
                    // size − 13.
                    QVERIFY(frame.size() >= 13);
                    QCOMPARE(quint8(frame.at(0)), quint8(0xEE));
                    QCOMPARE(quint8(frame.back()), quint8(0xAA));
                    quint8 sum = 0;
                    for (int i = 1; i <= frame.size() - 3; ++i)
                        sum ^= quint8(frame[i]);
                    QCOMPARE(sum, quint8(frame[frame.size() - 2]));
                    const int length = quint8(frame[9]) + 256 * quint8(frame[10]);
                    QCOMPARE(frame.size(), length + 13);
                    ++acceptedCount;
                }
                QVERIFY(link.collectedLength() <= LinkProtocol::assemblySize);
            }
        }
        qInfo() << "accepted frames:" << acceptedCount;
        // The lower bound ensures that the checks above actually ran on a large number of accepted
        // frames.
        QVERIFY(acceptedCount > 1000);
    }

    // Every intact frame is accepted, whole, wherever the report boundaries fall in it: after noise
    // rich in sync bytes (but with no sync run of its own, and not ending in one), after a report cut
    // short in the noise, and on one link that has taken every frame before it.
    void intactFramesAreAllAccepted() {
        QRandomGenerator rng(20261217);
        o->app.modelList.clear();
        RecordingProtocol link(*o);
        const char types[] = {'Q', 'S', 'R', 'Z'};
        // A payload of this length makes the frame fill the assembly buffer exactly.
        const int longestPayload = LinkProtocol::assemblySize - 13;
        for (int round = 0; round < 20000; ++round) {
            QByteArray noise(rng.bounded(0, 150), '\0');
            for (int i = 0; i < noise.size(); ++i) {
                // The noise never holds three 0x78 in a row and never ends in 0x78; its other
                // bytes come from 0x79 to 0xFF. Otherwise the noise could form a sync run of its
                // own, or add a fourth 0x78 to the frame's run, which the assembler refuses.
                const bool runOfTwo = i >= 2 && noise[i - 1] == '\x78' && noise[i - 2] == '\x78';
                const bool sync = rng.bounded(3) == 0 && i + 1 < noise.size() && !runOfTwo;
                noise[i] = char(sync ? 0x78 : rng.bounded(0x79, 0x100));
            }
            // Every 50th round uses the longest payload, so the boundary case is hit regularly.
            QByteArray payload(round % 50 == 0 ? longestPayload : rng.bounded(0, longestPayload + 1), '\0');
            for (auto& c : payload)
                c = char(rng.bounded(256));
            // A retry request is taken but not reported as a reply.
            const char type = types[rng.bounded(4)];
            const QByteArray frame = encodeFrame(quint8(type), rng.bounded(256), rng.bounded(256), payload);
            QList<int> cuts;
            // In one round out of four, a report boundary falls somewhere in the noise or right
            // before the frame.
            if (rng.bounded(4) == 0)
                cuts << rng.bounded(noise.size() + 1);
            int accepted = 0;
            for (const QByteArray& body : toReports(noise + frame, cuts))
                accepted += link.feed(body) ? 1 : 0;
            // Logs the inputs before the comparisons fail, so the failing round can be rebuilt.
            if (accepted != (type == 'R' ? 0 : 1) || link.lastFrame() != frame.mid(3))
                qWarning() << "round" << round << "noise" << noise.toHex() << "frame" << frame.toHex();
            QCOMPARE(accepted, type == 'R' ? 0 : 1);
            // lastFrame starts at the 0xEE, which is why the three sync bytes are dropped. An 'R'
            // frame is kept there too, even though feed did not report it.
            QCOMPARE(link.lastFrame(), frame.mid(3));
        }
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCodec)
#include "tst_codec.moc"
