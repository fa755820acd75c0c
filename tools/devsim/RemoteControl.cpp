/*
 * Serves the simulator to other processes over a loopback TCP port, one text line in and one line
 * out. Each accepted socket answers every complete line it receives with the reply from handle, in
 * the order the lines arrive. handle splits a request into words and answers the bus-wide verbs
 * first. It then checks that a device verb carries a known device index in word 1 before acting on
 * it. Responder faults and the new version are kept in this object as well as pushed to any
 * running responder, so startResponder hands them to the next one whatever the order of requests.
 */
#include "tools/devsim/RemoteControl.h"

#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>

using namespace devsim;

RemoteControl::RemoteControl(DeviceSimulator& sim, QObject* parent) : QObject(parent), m_sim(sim) {
    // Sockets are parented to the server, so each one is deleted on disconnect or with the server.
    // A line still missing its newline stays buffered in the socket until a later readyRead
    // completes it.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                while (socket->canReadLine()) {
                    const QString line = QString::fromUtf8(socket->readLine()).trimmed();
                    socket->write(handle(line).toUtf8() + '\n');
                }
            });
        }
    });
}

RemoteControl::~RemoteControl() = default;

QString RemoteControl::listen() {
    // Port 0 lets the system pick a free port. Listening on LocalHost only keeps requests to this
    // machine.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        return QString();
    return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort());
}

QString RemoteControl::handle(const QString& line) {
    // Splitting on single spaces with SkipEmptyParts treats runs of spaces as one separator, so
    // "plug  2" reads as "plug 2".
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QStringLiteral("error empty request");
    const QString verb = words.first();
    // A missing word reads as an empty string, which fails toInt and yields the fallback. For
    // example, with "restart 2", number(2, 1000) gives 1000.
    auto number = [&](int k, int fallback = -1, int base = 10) {
        bool ok = false;
        const int v = words.value(k).toInt(&ok, base);
        return ok ? v : fallback;
    };
    // Word 1 is the device index for device verbs, so it is parsed once here. Verbs that take
    // other words in position 1 simply ignore i and known.
    const int i = number(1);
    const bool known = i >= 0 && i < m_sim.deviceCount();
    auto done = [](bool ok) { return ok ? QStringLiteral("ok") : QStringLiteral("error refused"); };
    const QString noDevice = QStringLiteral("error no such device");

    if (verb == QLatin1String("add")) {
        DeviceOptions options;
        // Ids come in hex and are read only when all three are given, as in "add 1234 abcd 0100",
        // which gives vendorId 0x1234. With fewer words the DeviceOptions defaults stay; an
        // unparsable id becomes 0.
        if (words.size() >= 4) {
            options.vendorId = quint16(number(1, 0, 16));
            options.productId = quint16(number(2, 0, 16));
            options.versionNumber = quint16(number(3, 0, 16));
        }
        const int added = m_sim.addDevice(options);
        return added >= 0 ? QStringLiteral("ok %1").arg(added) : QStringLiteral("error ") + m_sim.errorText();
    }
    if (verb == QLatin1String("frames"))
        return QStringLiteral("ok %1").arg(m_sim.receivedFrames().size());
    if (verb == QLatin1String("frame")) {
        const QList<ReceivedFrame> frames = m_sim.receivedFrames();
        if (i < 0 || i >= frames.size())
            return QStringLiteral("error no such frame");
        const ReceivedFrame& f = frames.at(i);
        return QStringLiteral("ok %1 %2 %3 %4")
            .arg(f.device)
            .arg(f.frame.command)
            .arg(f.frame.valid ? 1 : 0)
            .arg(QString::fromLatin1(f.frame.payload.toHex()));
    }
    if (verb == QLatin1String("update-frames")) {
        int count = 0;
        // The bool adds 0 or 1. Frames from other devices, invalid frames and commands outside the
        // update range are not counted.
        for (const ReceivedFrame& f : m_sim.receivedFrames())
            count += f.device == i && f.frame.valid && UpdateResponder::isUpdateCommand(f.frame.command);
        return QStringLiteral("ok %1").arg(count);
    }
    if (verb == QLatin1String("wait-frames"))
        return done(m_sim.waitForFrames(number(1, 0), number(2, 10000)));
    if (verb == QLatin1String("fresh-nodes")) {
        m_sim.setFreshNodes(number(1, 0) != 0);
        return done(true);
    }
    if (verb == QLatin1String("clear")) {
        m_sim.clearReceivedFrames();
        return done(true);
    }
    if (verb == QLatin1String("responder-fault")) {
        // Each request changes one fault field and leaves the others as they were set before. A
        // missing value reads as 0, which turns that fault off.
        if (words.value(1) == QLatin1String("unplug-at-frame"))
            m_faults.unplugAtFrame = number(2, 0);
        else if (words.value(1) == QLatin1String("no-return"))
            m_faults.noReturnAfterReset = number(2, 0) != 0;
        else if (words.value(1) == QLatin1String("reset-unanswered"))
            m_faults.resetUnanswered = number(2, 0) != 0;
        else
            return QStringLiteral("error unknown fault");
        // m_faults keeps the full set so a responder started later with "responder" starts with
        // the same faults.
        if (m_responder)
            m_responder->setFaults(m_faults);
        return done(true);
    }
    if (verb == QLatin1String("responder-new-version")) {
        m_newVersion = true;
        // With no TEXT the stored text is empty, which makes the responder answer the version
        // carried by the flashed firmware.
        m_newVersionText = words.value(1);
        if (m_responder)
            m_responder->setNewVersionAfterUpdate(m_newVersionText);
        return done(true);
    }
    if (verb == QLatin1String("responder-data-phase")) {
        // From the first DSP block's arrival to the arrival of the frame after the last one, so that
        // every block's round trip lies inside.
        if (!m_responder)
            return QStringLiteral("error no responder");
        const QList<Frame> frames = m_responder->updateFrames();
        const QList<qint64> times = m_responder->updateFrameTimesMs();
        int first = -1, last = -1;
        // The range runs from the first ';' frame to the last one. Any other frames between them
        // are counted too.
        for (int k = 0; k < frames.size(); ++k) {
            if (frames.at(k).command == ';') {
                if (first < 0)
                    first = k;
                last = k;
            }
        }
        // The elapsed time ends at the frame after the last block, so a run that ends with a block
        // frame has no end time yet and is refused. Example: blocks at indices 3 to 9 and a frame
        // at 10 give "ok 7" followed by times[10] - times[3].
        if (first < 0 || last + 1 >= frames.size())
            return QStringLiteral("error no whole data phase");
        return QStringLiteral("ok %1 %2").arg(last - first + 1).arg(times.at(last + 1) - times.at(first));
    }
    if (verb == QLatin1String("responder-clear")) {
        if (m_responder)
            m_responder->clear();
        // With no responder nothing is cleared and the reply is "error refused".
        return done(m_responder != nullptr);
    }
    if (verb == QLatin1String("responder-status")) {
        if (!m_responder)
            return QStringLiteral("error no responder");
        return QStringLiteral("ok %1 %2 %3 %4")
            .arg(m_responder->acknowledged())
            .arg(m_responder->resets())
            .arg(m_responder->finished() ? 1 : 0)
            .arg(m_responder->updateFrames().size());
    }

    // Everything below names a device.
    static const QStringList deviceVerbs{
        QStringLiteral("plug"),     QStringLiteral("unplug"),  QStringLiteral("restart"),
        QStringLiteral("plugged"),  QStringLiteral("node"),    QStringLiteral("restarts"),
        QStringLiteral("new-node"), QStringLiteral("version"), QStringLiteral("fault"),
        QStringLiteral("split"),    QStringLiteral("send"),    QStringLiteral("reports"),
        QStringLiteral("responder")};
    // Recognising the verb first means a misspelled verb gets "unknown request" rather than "no
    // such device".
    if (!deviceVerbs.contains(verb))
        return QStringLiteral("error unknown request");
    if (!known)
        return noDevice;
    if (verb == QLatin1String("plug"))
        return done(m_sim.plug(i));
    if (verb == QLatin1String("unplug"))
        return done(m_sim.unplug(i));
    if (verb == QLatin1String("restart"))
        return done(m_sim.restart(i, number(2, 1000)));
    if (verb == QLatin1String("plugged"))
        return QStringLiteral("ok %1").arg(m_sim.isPlugged(i) ? 1 : 0);
    if (verb == QLatin1String("node"))
        return QStringLiteral("ok ") + m_sim.nodePath(i);
    if (verb == QLatin1String("restarts"))
        return QStringLiteral("ok %1").arg(m_sim.restartsEnded(i));
    if (verb == QLatin1String("new-node")) {
        m_sim.setNewNodeAfterRestart(i, number(2, 0) != 0);
        return done(true);
    }
    if (verb == QLatin1String("version")) {
        // The rest of the line is joined back with single spaces, so the version text may contain
        // spaces, but runs of spaces shrink to one.
        m_sim.setVersionText(i, words.mid(2).join(QLatin1Char(' ')));
        return done(true);
    }
    if (verb == QLatin1String("fault")) {
        static const QMap<QString, Fault> faults{
            {QStringLiteral("none"), Fault::None},
            {QStringLiteral("silence"), Fault::Silence},
            {QStringLiteral("late"), Fault::LateReply},
            {QStringLiteral("wrong-command"), Fault::WrongCommand},
            {QStringLiteral("bad-checksum"), Fault::BadChecksum},
            {QStringLiteral("retry"), Fault::RetryReply},
            {QStringLiteral("retry-then-reply"), Fault::RetryThenReply},
            {QStringLiteral("garbage"), Fault::GarbageBeforeSync},
        };
        if (!faults.contains(words.value(2)))
            return QStringLiteral("error unknown fault");
        // When TIMES is omitted, -1 is passed on.
        m_sim.setFault(i, faults.value(words.value(2)), number(3, -1));
        return done(true);
    }
    if (verb == QLatin1String("split")) {
        // Defaults: one report, no delay.
        m_sim.setReplySplit(i, number(2, 1), number(3, 0));
        return done(true);
    }
    if (verb == QLatin1String("send")) {
        // Word 2 is the raw frame in hex and word 3 an optional delay, 0 by default.
        m_sim.sendToHost(i, QByteArray::fromHex(words.value(2).toLatin1()), number(3, 0));
        return done(true);
    }
    if (verb == QLatin1String("reports"))
        return QStringLiteral("ok %1").arg(m_sim.receivedReportCount(i));
    if (verb == QLatin1String("responder")) {
        startResponder(i, number(2, 2000));
        return done(true);
    }
    return QStringLiteral("error unknown request"); // not reached: every device verb is answered above
}

UpdateResponder& RemoteControl::startResponder(int device, int downMs) {
    // This step must come first. reset(new ...) would build the new responder, installing its
    // handler, before destroying the old one, whose destructor clears the simulator's frame
    // handler and would remove the new handler.
    m_responder.reset(); // uninstalls the previous one first
    m_responder.reset(new UpdateResponder(m_sim, device));
    m_responder->setRestartDownMs(downMs);
    m_responder->setFaults(m_faults);
    // Only applied once a responder-new-version request has been seen, so the default of keeping
    // the version stays until then.
    if (m_newVersion)
        m_responder->setNewVersionAfterUpdate(m_newVersionText);
    return *m_responder;
}
