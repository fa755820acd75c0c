#include "device/hid/HidDevice.h"
#include "device/hid/HidMonitor.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/UpdateResponder.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The simulator seen from the host through the real HID code: what it answers, how it fails on
// demand, and the command that runs a program among simulated devices.

using namespace devsim;

namespace {

QByteArray versionRequest() {
    return encodeFrame(0xA2, 0x01, 0, 9, 0x04, 0, QByteArray(8, '\0'));
}

bool writeFrame(hid::HidHandle& h, const QByteArray& frame) {
    for (int pos = 0; pos < frame.size(); pos += hid::reportDataLength) {
        QByteArray report(hid::reportLength, '\0');
        const QByteArray part = frame.mid(pos, hid::reportDataLength);
        report.replace(1, part.size(), part);
        if (!h.writeReport(reinterpret_cast<const quint8*>(report.constData())))
            return false;
    }
    return true;
}

// Reads `count` reports and returns their data bytes one after the other.
QByteArray readReports(hid::HidHandle& h, int count) {
    QByteArray data;
    for (int i = 0; i < count; ++i) {
        quint8 report[hid::reportLength];
        const hid::HidReadStatus s = h.readReport(report, 10000);
        if (s != hid::HidReadStatus::Ready && s != hid::HidReadStatus::Completed)
            break;
        data.append(reinterpret_cast<const char*>(report + 1), hid::reportDataLength);
    }
    return data;
}

} // namespace

class TestDevsim : public QObject {
    Q_OBJECT

private slots:
    void init() {
        sim.reset(new DeviceSimulator);
        QVERIFY2(sim->isReady(), qPrintable(sim->errorText()));
    }
    void cleanup() { sim.reset(); }

    // The simulator's frame code against the request bytes the device protocol fixes.
    void frameCode() {
        QCOMPARE(versionRequest().toHex(), QByteArray("787878eea2010009040000000800"
                                                      "0000000000000000a6aa"));
        const QByteArray sysId = encodeFrame(0xA1, 0x01, 0, 9, 0x05, 0, QByteArray(8, '\0'));
        QCOMPARE(quint8(sysId.at(22)), quint8(0xA4));

        FrameCollector collector;
        const QByteArray noise = QByteArray::fromHex("0078787811");
        QList<Frame> got = collector.feed(noise + sysId.left(10));
        QVERIFY(got.isEmpty());
        got = collector.feed(sysId.mid(10) + QByteArray(30, '\0'));
        QCOMPARE(got.size(), 1);
        QVERIFY(got.first().valid);
        QCOMPARE(got.first().command, quint8(0x05));
        QCOMPARE(got.first().payload, QByteArray(8, '\0'));

        QByteArray broken = sysId;
        broken[22] = char(0xA5);
        QVERIFY(!decodeFrame(broken).valid);
    }

    void faults_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("reports");      // input reports the reply takes
        QTest::addColumn<QByteArray>("types"); // reply types of the frames, in order
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("valid");
        QTest::newRow("none") << int(Fault::None) << 1 << QByteArray("S") << 0x04 << true;
        QTest::newRow("wrong command") << int(Fault::WrongCommand) << 1 << QByteArray("S") << 0x05 << true;
        QTest::newRow("bad checksum") << int(Fault::BadChecksum) << 1 << QByteArray("S") << 0x04 << false;
        QTest::newRow("retry") << int(Fault::RetryReply) << 1 << QByteArray("R") << 0x04 << true;
        QTest::newRow("retry then reply")
            << int(Fault::RetryThenReply) << 2 << QByteArray("RS") << 0x04 << true;
        QTest::newRow("garbage before sync")
            << int(Fault::GarbageBeforeSync) << 1 << QByteArray("S") << 0x04 << true;
    }

    void faults() {
        QFETCH(int, fault);
        QFETCH(int, reports);
        QFETCH(QByteArray, types);
        QFETCH(int, command);
        QFETCH(bool, valid);
        QCOMPARE(sim->addDevice(), 0);
        sim->setVersionText(0, QStringLiteral("ABC1234V1.2"));
        sim->setFault(0, Fault(fault), 1);
        hid::HidHandlePtr h = hid::openHidDevice(sim->nodePath(0));
        QVERIFY(h);

        QVERIFY(writeFrame(*h, versionRequest()));
        const QByteArray data = readReports(*h, reports);
        QCOMPARE(data.size(), reports * hid::reportDataLength);
        if (Fault(fault) == Fault::GarbageBeforeSync)
            QVERIFY(data.startsWith(QByteArray::fromHex("112278787878ee")));
        FrameCollector collector;
        const QList<Frame> frames = collector.feed(data);
        QCOMPARE(frames.size(), types.size());
        for (int i = 0; i < frames.size(); ++i)
            QCOMPARE(char(frames.at(i).type), types.at(i));
        QCOMPARE(int(frames.last().command), command);
        QCOMPARE(frames.last().valid, valid);
        if (types.endsWith('S'))
            QCOMPARE(frames.last().payload, QByteArray("ABC1234V1.2"));

        // The fault was for one reply only.
        QVERIFY(writeFrame(*h, versionRequest()));
        const QList<Frame> next = collector.feed(readReports(*h, 1));
        QCOMPARE(next.size(), 1);
        QVERIFY(next.first().valid);
        QCOMPARE(next.first().type, quint8('S'));
        QCOMPARE(next.first().command, quint8(0x04));
        QCOMPARE(sim->receivedFrames().size(), 2);
    }

    void silenceAndLateReply() {
        QCOMPARE(sim->addDevice(), 0);
        hid::HidHandlePtr h = hid::openHidDevice(sim->nodePath(0));
        QVERIFY(h);
        quint8 report[hid::reportLength];

        sim->setFault(0, Fault::Silence, 1);
        QVERIFY(writeFrame(*h, versionRequest()));
        QVERIFY(sim->waitForFrames(1, 10000));
        QCOMPARE(h->readReport(report, 300), hid::HidReadStatus::TimedOut);

        sim->setFault(0, Fault::LateReply, 1);
        sim->setLateReplyMs(0, 1500);
        QVERIFY(writeFrame(*h, versionRequest()));
        QCOMPARE(h->readReport(report, 200), hid::HidReadStatus::TimedOut);
        QCOMPARE(h->readReport(report, 20000), hid::HidReadStatus::Completed);
        QCOMPARE(report[5], quint8('S'));
    }

    // A split reply has its sync in the first report and its end byte in the last.
    void splitReply() {
        QCOMPARE(sim->addDevice(), 0);
        sim->setReplySplit(0, 3, 100);
        hid::HidHandlePtr h = hid::openHidDevice(sim->nodePath(0));
        QVERIFY(h);
        QVERIFY(writeFrame(*h, versionRequest()));
        const QByteArray data = readReports(*h, 3);
        QCOMPARE(data.size(), 3 * hid::reportDataLength);
        QVERIFY(data.startsWith(QByteArray::fromHex("787878ee53")));
        const int length = 16 + (quint8(data.at(12)) | quint8(data.at(13)) << 8);
        QVERIFY(length > 2 * hid::reportDataLength && length <= 3 * hid::reportDataLength);
        const Frame f = decodeFrame(data.left(length));
        QVERIFY(f.valid);
        QCOMPARE(f.payload.left(11), QByteArray("KV1000AV1.0"));
    }

    // Every frame is kept with its command and payload, whatever its kind.
    void recordsFrames() {
        QCOMPARE(sim->addDevice(), 0);
        hid::HidHandlePtr h = hid::openHidDevice(sim->nodePath(0));
        QVERIFY(h);
        const QByteArray payload = QByteArray::fromHex("0102030405060708090a");
        QVERIFY(writeFrame(*h, encodeFrame(0xA1, 0x01, 0, 9, '3', 0, payload)));
        // Raw reports with no frame in them are counted but make no frame.
        QByteArray raw(hid::reportLength, '\0');
        for (int i = 1; i < hid::reportLength; i += 2) {
            raw[i] = char(0x43);
            raw[i + 1] = char(0x11);
        }
        QVERIFY(h->writeReport(reinterpret_cast<const quint8*>(raw.constData())));
        QVERIFY(writeFrame(*h, versionRequest()));
        QVERIFY(sim->waitForFrames(2, 10000));
        const QList<ReceivedFrame> frames = sim->receivedFrames();
        QCOMPARE(frames.size(), 2);
        QCOMPARE(frames.at(0).device, 0);
        QCOMPARE(frames.at(0).frame.command, quint8('3'));
        QCOMPARE(frames.at(0).frame.payload, payload);
        QCOMPARE(frames.at(1).frame.command, quint8(0x04));
        QCOMPARE(sim->receivedReportCount(0), 3);
        // Commands other than the system-data requests get an acknowledgement with their command.
        FrameCollector collector;
        const QList<Frame> replies = collector.feed(readReports(*h, 2));
        QCOMPARE(replies.size(), 2);
        QCOMPARE(replies.at(0).type, quint8('Q'));
        QCOMPARE(replies.at(0).command, quint8('3'));
        QCOMPARE(replies.at(1).type, quint8('S'));
    }

    // A restart takes the device off the bus and brings it back under the same path.
    void restartComesBackUnderSamePath() {
        hid::HidMonitor monitor;
        QVERIFY(monitor.start());
        QSignalSpy arrived(&monitor, &hid::HidMonitor::deviceArrived);
        QSignalSpy removed(&monitor, &hid::HidMonitor::deviceRemoved);
        QCOMPARE(sim->addDevice(), 0);
        hid::HidHandlePtr h = hid::openHidDevice(sim->nodePath(0));
        QVERIFY(h);
        QVERIFY(sim->restart(0, 300));
        quint8 report[hid::reportLength];
        QCOMPARE(h->readReport(report, 10000), hid::HidReadStatus::Gone);
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 2, 10000);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(arrived.last().first().toString(), sim->nodePath(0));
        QCOMPARE(removed.first().first().toString(), sim->nodePath(0));
        QVERIFY(sim->isPlugged(0));
        h = hid::openHidDevice(sim->nodePath(0));
        QVERIFY(h);
        QVERIFY(writeFrame(*h, versionRequest()));
        QCOMPARE(readReports(*h, 1).mid(4, 1), QByteArray("S"));
    }

    // A frame handler answers and then takes the device away, as the device does after its reset
    // command; the host gets the answer before the device leaves, even when it reads late.
    void handlerRestartsAfterAnswer() {
        hid::HidMonitor monitor;
        QVERIFY(monitor.start());
        QSignalSpy arrived(&monitor, &hid::HidMonitor::deviceArrived);
        QCOMPARE(sim->addDevice(), 0);
        sim->setFrameHandler([](DeviceSimulator& s, int device, const Frame& f) {
            if (f.command != '6')
                return false;
            s.sendToHost(device, encodeFrame(replyAck, 0x01, 0, 9, '6', 0, QByteArray(8, '\0')));
            return s.scheduleRestart(device, 0, 200);
        });
        hid::HidHandlePtr h = hid::openHidDevice(sim->nodePath(0));
        QVERIFY(h);
        QVERIFY(writeFrame(*h, encodeFrame(0xA1, 0x01, 0, 9, '6', 0, QByteArray(8, '\0'))));
        QTest::qSleep(300);
        QCOMPARE(sim->restartsEnded(0), 0);
        const QList<Frame> ack = FrameCollector().feed(readReports(*h, 1));
        QCOMPARE(ack.size(), 1);
        QCOMPARE(ack.first().type, replyAck);
        QCOMPARE(ack.first().command, quint8('6'));
        quint8 report[hid::reportLength];
        QCOMPARE(h->readReport(report, 20000), hid::HidReadStatus::Gone);
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 2, 10000);
        QVERIFY2(sim->isPlugged(0), qPrintable(sim->errorText()));
        QCOMPARE(sim->restartsEnded(0), 1);
    }

    // After a whole update the device answers the version it was given, or else the one its new
    // firmware carries; asked for neither, or flashed with firmware that carries none, it keeps its own.
    void versionAfterUpdate_data() {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QByteArray>("imageStart"); // the MCU image's bytes after its start field
        QTest::addColumn<QString>("answered");
        const QByteArray carrying("AUR2001V110");
        QTest::newRow("not asked") << false << QString() << carrying << "AUR2001V100";
        QTest::newRow("carried by the firmware") << true << QString() << carrying << "AUR2001V110";
        QTest::newRow("given") << true << "AUR2001V120" << carrying << "AUR2001V120";
        QTest::newRow("firmware carries none")
            << true << QString() << QByteArray("AUR2001\x01\xfe\x7f\x80", 11) << "AUR2001V100";
    }

    void versionAfterUpdate() {
        QFETCH(bool, asked);
        QFETCH(QString, given);
        QFETCH(QByteArray, imageStart);
        QFETCH(QString, answered);
        DeviceOptions options;
        options.versionText = QStringLiteral("AUR2001V100");
        QCOMPARE(sim->addDevice(options), 0);
        UpdateResponder responder(*sim, 0);
        if (asked)
            responder.setNewVersionAfterUpdate(given);
        hid::HidHandlePtr h = hid::openHidDevice(sim->nodePath(0));
        QVERIFY(h);
        auto ask = [&h](quint8 type, quint8 command, const QByteArray& payload) {
            if (!writeFrame(*h, encodeFrame(type, 0x01, 0, 9, command, 0, payload)))
                return Frame();
            return FrameCollector().feed(readReports(*h, 1)).value(0);
        };
        // An MCU image of one block: start field, the block, the checksum.
        const QByteArray block = imageStart + QByteArray(48 - imageStart.size(), char(0xFF));
        QCOMPARE(ask(0xA1, '7', QByteArray(4, '\0')).command, quint8('7'));
        QCOMPARE(ask(0xA1, '8', block).command, quint8('8'));
        QCOMPARE(ask(0xA1, '9', QByteArray(1, '\x12')).command, quint8('9'));
        QVERIFY(responder.finished());
        const Frame reply = ask(0xA2, 0x04, QByteArray(8, '\0'));
        QCOMPARE(reply.type, replySystem);
        QCOMPARE(QString::fromLatin1(reply.payload.left(11)), answered);
    }

    // A restart has ended once the device is back, or once it has left for good: a host waiting for
    // the end is never left waiting.
    void restartsEnd() {
        QCOMPARE(sim->addDevice(), 0);
        QVERIFY(sim->restart(0, 50));
        QTRY_COMPARE_WITH_TIMEOUT(sim->restartsEnded(0), 1, 10000);
        QVERIFY(sim->isPlugged(0));
        QVERIFY(sim->restart(0, 60000));
        sim->unplug(0); // away already: only its return is called off
        QCOMPARE(sim->restartsEnded(0), 2);
        QVERIFY(sim->plug(0));
        QVERIFY(sim->scheduleRestart(0, 0, -1)); // stays away
        QTRY_COMPARE_WITH_TIMEOUT(sim->restartsEnded(0), 3, 10000);
        QVERIFY(!sim->isPlugged(0));
    }

    // A device plugged in again is a new hid device on the same port, as the kernel names it; with
    // fresh nodes, no plug (re-plug, return from a restart, new device) reuses a node number.
    void namesOfEachPlug() {
        const auto hidNode = [this](int device) {
            return sim->sysfsPath(device).section(QLatin1Char('/'), 0, -3);
        };
        QCOMPARE(sim->addDevice(), 0);
        const QString first = hidNode(0);
        QVERIFY(sim->unplug(0));
        QVERIFY(sim->plug(0));
        QVERIFY(hidNode(0) != first);
        QCOMPARE(hidNode(0).section(QLatin1Char('/'), 0, -2), first.section(QLatin1Char('/'), 0, -2));
        QCOMPARE(sim->nodePath(0), QStringLiteral("/dev/hidraw0")); // the kernel's lowest free number

        sim->setFreshNodes(true);
        QStringList nodes{sim->nodePath(0)};
        QVERIFY(sim->unplug(0));
        QVERIFY(sim->plug(0));
        nodes << sim->nodePath(0);
        QVERIFY(sim->restart(0, 50));
        QTRY_COMPARE_WITH_TIMEOUT(sim->restartsEnded(0), 1, 10000);
        nodes << sim->nodePath(0);
        QCOMPARE(sim->addDevice(), 1);
        nodes << sim->nodePath(1);
        QCOMPARE(nodes, QStringList({QStringLiteral("/dev/hidraw0"), QStringLiteral("/dev/hidraw1"),
                                     QStringLiteral("/dev/hidraw2"), QStringLiteral("/dev/hidraw3")}));
    }

    // What a HID bus driver reads besides the byte stream: the HID ioctls on the node itself, the
    // identity in the parents' properties, and a PTY that is already some other session's terminal.
    void nodeAnswersLikeHidraw() {
        DeviceOptions options;
        options.versionNumber = 0x0213;
        QCOMPARE(sim->addDevice(options), 0);
        const int fd = ::open(sim->nodePath(0).toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        int size = 0;
        QCOMPARE(::ioctl(fd, HIDIOCGRDESCSIZE, &size), 0);
        QCOMPARE(size, 27);
        hidraw_report_descriptor descriptor{};
        descriptor.size = quint32(size);
        QCOMPARE(::ioctl(fd, HIDIOCGRDESC, &descriptor), 0);
        // Vendor page FF00, 64-byte input and output reports.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(descriptor.value), 3).toHex(),
                 QByteArray("0600ff"));
        QCOMPARE(descriptor.value[15], quint8(0x40));
        hidraw_devinfo info{};
        QCOMPARE(::ioctl(fd, HIDIOCGRAWINFO, &info), 0);
        QCOMPARE(quint16(info.vendor), quint16(0x0483));
        QCOMPARE(quint16(info.product), quint16(0x5750));
        char name[8] = {};
        QCOMPARE(::ioctl(fd, HIDIOCGRAWNAME(sizeof name), name), 8);
        QCOMPARE(QByteArray(name), QByteArray("USB Aud")); // cut to the buffer, as the driver does
        QCOMPARE(::ioctl(fd, HIDIOCGFEATURE(8), name), -1);
        QCOMPARE(::ioctl(fd, TIOCGSID, &size), -1); // a terminal's ioctl, which hidraw does not know
        // A session leader opening the PTY without O_NOCTTY, as Wine's device host does, must not
        // get it as its terminal (raw calls: the child of a threaded process).
        const QByteArray pty = sim->nodeTarget(0).toLocal8Bit();
        const pid_t child = ::fork();
        if (child == 0) {
            ::syscall(SYS_setsid);
            const long opened = ::syscall(SYS_openat, AT_FDCWD, pty.constData(), O_RDWR);
            pid_t owner = 0;
            ::syscall(SYS_exit_group, opened < 0                                            ? 2
                                      : ::syscall(SYS_ioctl, opened, TIOCGSID, &owner) == 0 ? 1
                                                                                            : 0);
        }
        int status = -1;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(WEXITSTATUS(status), 0);

        // The stream still works through the same descriptor.
        QByteArray report(hid::reportLength, '\0');
        report.replace(1, versionRequest().size(), versionRequest());
        QCOMPARE(::write(fd, report.constData(), size_t(report.size())), ssize_t(report.size()));
        QVERIFY(sim->waitForFrames(1, 10000));
        ::close(fd);

        auto properties = [](const QString& sys) {
            QFile f(sys + QStringLiteral("/uevent"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QString hidraw = sim->sysfsPath(0);
        const QString hidNode = hidraw.section(QLatin1Char('/'), 0, -3);
        const QByteArray hidProps = properties(hidNode);
        QVERIFY2(hidProps.contains("HID_ID=0003:00000483:00005750\n"), hidProps.constData());
        QVERIFY(hidProps.contains("HID_NAME=USB Audio DSP\n"));
        QVERIFY(hidProps.contains("HID_UNIQ="));
        const QByteArray usbProps = properties(hidNode.section(QLatin1Char('/'), 0, -2));
        QVERIFY2(usbProps.contains("PRODUCT=483/5750/213\n"), usbProps.constData());
    }

    // The command runs a program inside the emulated bus, takes commands, and passes the exit code on.
    void command() {
        sim.reset(); // the command builds its own bus
        QProcess devsim;
        devsim.setProgram(QStringLiteral(DEVSIM_BIN));
        devsim.setArguments(
            {QStringLiteral("--devices"), QStringLiteral("2"), QStringLiteral("--"), QStringLiteral("sh"),
             QStringLiteral("-c"),
             QStringLiteral("cat /sys/devices/usb1/1-2/idProduct /sys/devices/usb1/1-2/bcdDevice; echo; "
                            "while [ -e /sys/devices/usb1/1-1/idVendor ]; do sleep 0.05; done; echo gone; "
                            "while [ ! -e /sys/devices/usb1/1-1/idVendor ]; do sleep 0.05; done; echo back; "
                            "exit 3")});
        devsim.start();
        QVERIFY(devsim.waitForStarted(10000));
        QByteArray out;
        devsim.write("unplug 0\n");
        QTRY_VERIFY_WITH_TIMEOUT((out += devsim.readAllStandardOutput()).endsWith("gone\n"), 30000);
        devsim.write("plug\n");
        QVERIFY(devsim.waitForFinished(30000));
        QCOMPARE(devsim.exitCode(), 3);
        out += devsim.readAllStandardOutput();
        // The emulated attribute files carry no trailing newline.
        QCOMPARE(out, QByteArray("57500200\ngone\nback\n"));
        const QByteArray log = devsim.readAllStandardError();
        QVERIFY(log.contains("unplugged 0"));
        QVERIFY(log.contains("plugged 0 at /dev/hidraw0"));
    }

private:
    std::unique_ptr<DeviceSimulator> sim;
};

QTEST_GUILESS_MAIN(TestDevsim)
#include "tst_devsim.moc"
