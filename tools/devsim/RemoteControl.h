#pragma once

#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/UpdateResponder.h"

#include <QObject>
#include <QTcpServer>

#include <memory>

// The simulator driven from another process over a local TCP connection, one line a request and one
// line a reply ("ok ..." or "error ..."). Programs that cannot link the simulator use it: the Windows
// suites under Wine, which run inside the emulated bus but on the Windows side of it.
//
//   add [VID PID VERSION]        plug a new device (hex ids)       -> ok INDEX
//   plug I | unplug I            plug back / pull out              -> ok
//   restart I MS                 leave now, come back after MS     -> ok
//   plugged I | node I           is it plugged / its /dev path     -> ok 1 | ok /dev/hidraw0
//   restarts I                   restarts that have ended          -> ok N
//   new-node I 0|1               come back from a restart under another node
//   fresh-nodes 0|1              every plug from now on under a node number not used before
//   version I TEXT               the version text it answers
//   fault I NAME [TIMES]         none silence late wrong-command bad-checksum retry retry-then-reply garbage
//   split I REPORTS DELAYMS      spread each reply over several input reports
//   send I HEX [DELAYMS]         raw bytes for the host, cut into input reports
//   reports I                    output reports received            -> ok N
//   frames                       frames received, all devices       -> ok N
//   frame K                      the K-th of them                   -> ok DEVICE COMMAND VALID PAYLOADHEX
//   update-frames I              valid update frames from device I  -> ok N
//   wait-frames N MS             until N frames have come           -> ok | error
//   clear                        forget the frames received
//   responder I DOWNMS           answer the update commands on device I (one device at a time)
//   responder-fault NAME VALUE   unplug-at-frame K | no-return 1 | reset-unanswered 1
//   responder-new-version [TEXT] after a whole update answer TEXT, or the version the firmware carries
//   responder-status             -> ok ACKNOWLEDGED RESETS FINISHED(0|1) UPDATEFRAMES
//   responder-data-phase         the last transfer's DSP blocks  -> ok FRAMES MILLISECONDS
//   responder-clear              forget the update frames received
class RemoteControl : public QObject {
    Q_OBJECT
public:
    explicit RemoteControl(devsim::DeviceSimulator& sim, QObject* parent = nullptr);
    ~RemoteControl() override;
    // Listens on 127.0.0.1 at a port the system chooses; "127.0.0.1:PORT", or empty on failure.
    QString listen();
    QString handle(const QString& line);
    // Device i answers the update commands from now on (one device at a time, as "responder" does).
    devsim::UpdateResponder& startResponder(int device, int downMs);

private:
    devsim::DeviceSimulator& m_sim;
    QTcpServer m_server;
    std::unique_ptr<devsim::UpdateResponder> m_responder;
    devsim::UpdateFaults m_faults;
    bool m_newVersion = false;
    QString m_newVersionText;
};
