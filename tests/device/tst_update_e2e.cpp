// Firmware updates end to end: the loader, the update sequences and the link thread against the
// simulated device on an emulated USB bus, with shortened waits.

#include "FirmwareTestSupport.h"
#include "UpdateHost.h"

#include "device/firmware/FirmwareImage.h"
#include "device/link/LinkTimings.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/UpdateResponder.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <unistd.h>

using namespace fwtest;

namespace {

// Fast waits where only the device's own pace matters; reply time-outs as in the program.
LinkTimings fastTimings(int replySliceMs = 1000) {
    LinkTimings t;
    t.idlePassMs = 5;
    t.transactionPauseMs = 5;
    t.connectStepMs = 10;
    t.connectReportPaceMs = 1;
    t.replySliceMs = replySliceMs;
    t.emptyQueuePauseMs = 5;
    t.lateReplyPauseMs = 10;
    // The link asks for the re-open at once; the host then waits for the emulated restart to end
    // (see runUpdate), so a run pays for the restart itself and never for a margin around it.
    t.reOpenWaitMs = 0;
    return t;
}

// How a failed transfer is seen to end.
enum Ending { ClosedByLink, ClosedOrRemoved, ReOpenFails };

constexpr int restartDownMs = 10;
constexpr int restartBoundMs = 10000; // a restart still under way by then is a failure to see
constexpr int deadlineMs = 120000;

QByteArray xorChecksum(const QByteArray& image) {
    quint8 sum = 0x12;
    for (int i = 4; i < image.size(); ++i)
        sum ^= quint8(image[i]);
    return QByteArray(1, char(sum));
}

// Descriptors of this process still open on a node whose device has left: the node's backing is gone,
// so the link names it as deleted. While one is open the node cannot be given out again.
int staleDescriptors(const QString& target) {
    const QByteArray stale = target.toLocal8Bit() + " (deleted)";
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char link[256];
        const ssize_t length = ::readlink(fds.filePath(fd).toLocal8Bit().constData(), link, sizeof link);
        n += length > 0 && QByteArray(link, int(length)) == stale ? 1 : 0;
    }
    return n;
}

// The rebuilt image: the file's section, then only the padding of the last block.
void compareImage(const QByteArray& rebuilt, const QByteArray& expected, char padding, const char* what) {
    QVERIFY2(rebuilt.startsWith(expected), what);
    const QByteArray tail = rebuilt.mid(expected.size());
    QVERIFY2(tail.count(padding) == tail.size(), what);
}

} // namespace

class tst_update_e2e : public QObject {
    Q_OBJECT

    std::unique_ptr<devsim::DeviceSimulator> sim;
    std::unique_ptr<devsim::UpdateResponder> responder;
    std::unique_ptr<Owners> o;
    QTemporaryDir dir;
    int fileNumber = 0;

    // Writes the file, loads it as the window does and runs the update until the link has gone.
    bool runUpdate(const QByteArray& file, UpdateHost& host) {
        const QString path = dir.filePath(QStringLiteral("fw%1.bin").arg(++fileNumber));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size())
            return false;
        f.close();
        FirmwareLoader loader(o->firmware);
        if (!loader.LoadFirmwareImage(path)) {
            qWarning() << "file not loaded" << file.size() << file.left(12).toHex() << file.right(8).toHex();
            return false;
        }
        // What the program's long re-open wait stands for: the device has left and come back (or
        // left for good), and the host has taken in its departure, before the device is opened again.
        const std::function<void()> observe = host.beforeReOpen;
        const int endedBefore = sim->restartsEnded(0);
        host.beforeReOpen = [this, &host, observe, endedBefore] {
            const int resets = responder->resets();
            auto over = [&] {
                return sim->restartsEnded(0) - endedBefore >= resets && host.resetDepartures >= resets;
            };
            if (!QTest::qWaitFor(over, restartBoundMs))
                qWarning() << "restart" << resets << "not over: ended" << sim->restartsEnded(0) - endedBefore
                           << "departures" << host.resetDepartures;
            if (observe)
                observe();
        };
        if (!host.start()) {
            qWarning() << "device not opened; plugged:" << sim->isPlugged(0) << sim->errorText()
                       << o->link.devicePaths;
            return false;
        }
        return QTest::qWaitFor([&] { return host.ended && host.linkGone(); }, deadlineMs);
    }

    // A transfer that went through: every image arrived whole, progress ran 1..n (held short of
    // totalSteps) then totalSteps, every reset was followed by a re-open, and nothing was written
    // after the final acknowledgement.
    // With resetsUnanswered the device left for each reset without acknowledging it: its departure
    // counts as the step.
    void verifyComplete(const FirmwareFileSpec& s, const UpdateHost& host, const QString& order = QString(),
                        bool resetsUnanswered = false) {
        if (!host.completed) {
            QList<int> seen;
            for (const devsim::Frame& f : responder->updateFrames())
                seen << f.command;
            qWarning() << "incomplete: closed" << host.usbClosed << "removals" << host.unexpectedRemovals
                       << "re-opened" << host.reOpened << "failed" << host.reOpenFailed << "frames"
                       << compactOrder(seen) << "progress" << host.progress.size() << "plugged"
                       << sim->isPlugged(0) << sim->errorText();
        }
        QVERIFY(host.completed);
        QCOMPARE(host.usbClosed, 0);
        QCOMPARE(host.unexpectedRemovals, 0);
        const QList<devsim::Frame> frames = responder->updateFrames();
        QVERIFY(!frames.isEmpty());
        QCOMPARE(int(frames.last().command), int('9'));

        QList<int> commands;
        for (const devsim::Frame& f : frames)
            commands << f.command;
        if (!order.isEmpty())
            QCOMPARE(compactOrder(QList<int>{0xFF} + commands), order);

        const devsim::RebuiltImages r = responder->rebuild();
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join("; ")));
        const int flags = (s.hasMcu ? 1 : 0) | (s.hasDsp ? 2 : 0) | (s.hasPanel ? 4 : 0);
        for (int f : r.resetFlags)
            QCOMPARE(f, flags);
        if (s.hasDsp) {
            QCOMPARE(r.erases, 1);
            QCOMPARE(r.dspBlocks, 5958);
            compareImage(r.dsp, s.dsp, '\0', "DSP image");
        } else {
            QCOMPARE(r.dspBlocks, 0);
        }
        if (s.hasPanel && s.panel.size() >= 4) {
            compareImage(r.panel, s.panel, char(0xFF), "panel image");
            QCOMPARE(QByteArray(1, char(r.panelChecksum)), xorChecksum(s.panel));
        }
        if (s.hasMcu && s.mcu.size() >= 4) {
            compareImage(r.mcu, s.mcu, char(0xFF), "MCU image");
            QCOMPARE(QByteArray(1, char(r.mcuChecksum)), xorChecksum(s.mcu));
        }

        QCOMPARE(host.reOpened, responder->resets());
        QCOMPARE(host.reOpenFailed, 0);
        QVERIFY(host.texts.contains(QStringLiteral("连接Usb")));
        // The connect reports came first and were never answered.
        QVERIFY(sim->receivedReportCount(0) > frames.size());
        QCOMPARE(responder->acknowledged(), frames.size() - (resetsUnanswered ? responder->resets() : 0));
        QCOMPARE(host.texts.contains(QStringLiteral("擦除中...")), s.hasDsp);

        // One step per frame taken, short of the whole range until the end, then the whole range.
        const int n = frames.size();
        const int whole = o->firmware.totalSteps.load();
        QCOMPARE(host.progress.size(), n + 1);
        for (int i = 0; i < n; ++i)
            QCOMPARE(host.progress[i], std::min(i + 1, whole - 1));
        QCOMPARE(host.progress.last(), whole);
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() {
        o = std::make_unique<Owners>();
        setLinkTimings(fastTimings());
        sim = std::make_unique<devsim::DeviceSimulator>();
        QVERIFY2(sim->isReady(), qPrintable(sim->errorText()));
        QCOMPARE(sim->addDevice(), 0);
        responder = std::make_unique<devsim::UpdateResponder>(*sim, 0);
        responder->setRestartDownMs(restartDownMs);
    }
    void cleanup() {
        responder.reset();
        o.reset(); // lets go of the device before it is unplugged for good
        sim.reset();
        setLinkTimings(LinkTimings());
    }

    void fileKinds_data() {
        QTest::addColumn<bool>("large");
        QTest::addColumn<bool>("dsp");
        QTest::addColumn<bool>("mcu");
        QTest::addColumn<bool>("panel");
        QTest::addColumn<char>("family");
        QTest::addColumn<QString>("order");
        QTest::addColumn<bool>("newNode");    // the device returns from each reset under another node
        QTest::addColumn<bool>("unanswered"); // the device leaves for each reset without acknowledging it
        QTest::newRow("all three") << true << true << true << true << 'W' << "C6612*36:;*78*9" << false
                                   << false;
        QTest::newRow("MCU only") << false << false << true << false << 'D' << "C678*9" << false << false;
        QTest::newRow("DSP only") << true << true << false << false << 'W' << "C6:;*9" << false << false;
        QTest::newRow("panel only") << false << false << false << true << 'D' << "C6612*39" << false << false;
        QTest::newRow("MCU and panel, small")
            << false << false << true << true << 'W' << "C6612*378*9" << false << false;
        QTest::newRow("MCU and panel, large")
            << true << false << true << true << 'D' << "C6612*3678*9" << false << false;
        QTest::newRow("all three, back under another node")
            << true << true << true << true << 'W' << "C6612*36:;*78*9" << true << false;
        // What Windows does: the acknowledgement of a device that has left is dropped unread.
        QTest::newRow("all three, resets unanswered")
            << true << true << true << true << 'W' << "C6612*36:;*78*9" << false << true;
    }
    void fileKinds() {
        QFETCH(bool, large);
        QFETCH(bool, dsp);
        QFETCH(bool, mcu);
        QFETCH(bool, panel);
        QFETCH(char, family);
        QFETCH(QString, order);
        QFETCH(bool, newNode);
        QFETCH(bool, unanswered);
        sim->setNewNodeAfterRestart(0, newNode);
        devsim::UpdateFaults faults;
        faults.resetUnanswered = unanswered;
        responder->setFaults(faults);
        QRandomGenerator rng(77);
        const FirmwareFileSpec s = makeFirmware(rng, family, large, dsp, mcu, panel, 2000 + 13, 700 + 5);
        UpdateHost host(*o);
        // The device has left and come back by the time the link asks for the re-open: nothing of ours
        // may still hold the node it left, or a real kernel gives the returning device another one.
        QStringList nodes{sim->nodePath(0)};
        QList<int> stale;
        host.beforeReOpen = [&] {
            stale << staleDescriptors(sim->formerNodeTarget(0));
            nodes << sim->nodePath(0);
        };
        QVERIFY(runUpdate(s.file, host));
        verifyComplete(s, host, order, unanswered);
        QCOMPARE(stale.size(), responder->resets());
        QCOMPARE(stale.count(0), stale.size());
        // Each return under a node other than the one left, and the link followed it there.
        for (int i = 1; i < nodes.size(); ++i)
            QCOMPARE(nodes.at(i) != nodes.at(i - 1), newNode);
        QCOMPARE(o->link.currentDevicePath, nodes.last());
    }

    // Many small files of every shape, sizes around the block boundaries included.
    void randomFiles() {
        QRandomGenerator rng(1216);
        for (int i = 0; i < 150; ++i) {
            const int shape = rng.bounded(3); // MCU, panel, both
            const bool mcu = shape != 1, panel = shape != 0;
            const int mcuLength = 6 + rng.bounded(600);
            const int panelLength = 4 + rng.bounded(300);
            const FirmwareFileSpec s = makeFirmware(rng, rng.bounded(2) ? 'W' : 'D', false, false, mcu, panel,
                                                    mcuLength, panelLength);
            responder->clear();
            o = std::make_unique<Owners>();
            UpdateHost host(*o);
            QVERIFY2(runUpdate(s.file, host), qPrintable(QStringLiteral("file %1").arg(i)));
            verifyComplete(s, host);
            if (QTest::currentTestFailed()) {
                qWarning() << "failed on random file" << i << "mcu" << mcuLength << "panel" << panelLength;
                return;
            }
        }
    }

    // A device that misbehaves mid-transfer: the link reports the loss or is dropped, the thread ends,
    // and the transfer does not complete.
    void failures_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("ending");
        QTest::newRow("missing acknowledgement") << 0 << int(ClosedByLink);
        QTest::newRow("acknowledgement for another command") << 1 << int(ClosedByLink);
        // Whichever comes first: the failed read or the window's removal notice.
        QTest::newRow("unplugged at frame 6") << 2 << int(ClosedOrRemoved);
        QTest::newRow("never back after the reset") << 3 << int(ReOpenFails);
        QTest::newRow("late erase reply") << 4 << int(ClosedByLink);
    }
    void failures() {
        QFETCH(int, fault);
        QFETCH(int, ending);
        setLinkTimings(fastTimings(40));
        devsim::UpdateFaults faults;
        switch (fault) {
        case 0:
            faults.noAckCommand = '8';
            faults.noAckOccurrence = 2;
            break;
        case 1:
            faults.wrongAckCommand = '8';
            break;
        case 2:
            faults.unplugAtFrame = 6;
            break;
        case 3:
            faults.noReturnAfterReset = true;
            break;
        case 4:
            // Twice the erase time-out: the link's 40 reads of 40 ms each may each run a little
            // long on a busy machine, and the reply must still come after the last of them. The
            // run ends at the time-out, so the margin costs nothing.
            faults.replyDelayMs[':'] = 2 * 40 * 40;
            break;
        }
        responder->setFaults(faults);
        QRandomGenerator rng(3);
        const bool large = fault == 4;
        const FirmwareFileSpec s = makeFirmware(rng, 'W', large, large, true, true, 1000, 200);
        UpdateHost host(*o);
        QVERIFY(runUpdate(s.file, host));
        QVERIFY(!host.completed);
        QVERIFY(!responder->finished());
        switch (ending) {
        case ClosedByLink:
            QVERIFY(host.usbClosed >= 1);
            break;
        case ClosedOrRemoved:
            QVERIFY(host.usbClosed + host.unexpectedRemovals >= 1);
            break;
        default:
            QCOMPARE(host.reOpenFailed, 1);
            break;
        }
        QVERIFY(!o->link.deviceOpen);
        QVERIFY(!o->link.linkActive);
    }
};

QTEST_GUILESS_MAIN(tst_update_e2e)
#include "tst_update_e2e.moc"
