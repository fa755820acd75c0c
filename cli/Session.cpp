/*
 * Runs the shared flows without a window. It loads the model list and identifies devices
 * synchronously, spinning nested event loops until the flows and the server client report back.
 * CliSession is itself the MainWindowPort the client writes to, so SetUIState both records the
 * firmware answer and quits whichever loop identify or awaitFirmwareAnswer has parked in m_wait.
 * m_wait is set only while such a loop runs, so a state that arrives between calls is recorded but
 * quits nothing.
 */
#include "Session.h"

#include "flows/ModelListCache.h"

#include <QEventLoop>

CliSession::CliSession() {
    // No window: arrivals and removals are followed without one, as the flows need them.
    hidTool.RegisterHidNotify(0);
    // Connected in the constructor, before any flow starts, so they hold for every command.
    QObject::connect(&hidTool, &HID_UsbTool::hidDeviceArrived, &firmware, &FirmwareUpdateFlow::deviceArrived);
    QObject::connect(&hidTool, &HID_UsbTool::hidDeviceRemoved, &firmware, &FirmwareUpdateFlow::deviceRemoved);
}

CliSession::~CliSession() = default;

bool CliSession::loadModels(bool allowCache, bool* serverAnswered, bool offline) {
    *serverAnswered = false;
    // Offline never contacts the server, and serverAnswered stays false.
    if (offline) {
        app.modelList = ModelListCache::records(ModelListCache::cached());
        return !app.modelList.isEmpty();
    }
    QEventLoop wait;
    QObject::connect(&client, &CheckUpgrade::loadOver, &wait, &QEventLoop::quit);
    client.queryCollectionInfo();
    wait.exec();
    *serverAnswered = client.collectionReceived();
    // Online with allowCache false, a silent server fails at once, even when a saved list exists.
    if (!*serverAnswered && !allowCache)
        return false;
    app.modelList = ModelListCache::records(ModelListCache::resolve(client.macList(), *serverAnswered));
    return !app.modelList.isEmpty();
}

FlowResult CliSession::identify(const QString& path, bool askFirmware) {
    // Reset so that answers from an earlier identification are not taken for this one's.
    firmwareAnswered = false;
    firmwareOffered = false;
    firmwareNotes.clear();
    FlowResult result = FlowResult::Failed;
    bool ended = false;
    QEventLoop wait;
    m_wait = &wait;
    // Done, and the firmware asked for: the server's answer comes through SetUIState.
    auto awaitsAnswer = [&] {
        return result == FlowResult::Done && identification.firmwareAsked() && !firmwareAnswered;
    };
    const QMetaObject::Connection connection =
        QObject::connect(&identification, &IdentificationFlow::finished, &wait, [&](FlowResult r) {
            result = r;
            ended = true;
            // When a firmware answer is still due, SetUIState quits the loop instead.
            if (!awaitsAnswer())
                wait.quit();
        });
    if (path.isEmpty())
        identification.start();
    else
        identification.identify(path, askFirmware);
    // For example, a synchronous Done with firmware asked but not answered leaves ended true and
    // awaitsAnswer true, so the loop still runs.
    if (!ended || awaitsAnswer())
        wait.exec();
    // Disconnected so that a later finished cannot write to this call's locals after it returns.
    QObject::disconnect(connection);
    m_wait = nullptr;
    return result;
}

void CliSession::SetUIState(int state) {
    // An offer and a plain detection both count as the answer. StateFirmwareFailed withdraws the
    // offer without counting as one, so a waiting loop keeps waiting.
    if (state == StateFirmwareOffer) {
        firmwareAnswered = true;
        firmwareOffered = true;
        firmware.offer(identification.queriedDevice());
    } else if (state == StateDetected) {
        firmwareAnswered = true;
    } else if (state == StateFirmwareFailed) {
        firmware.withdrawOffer();
    }
    if (firmwareAnswered && m_wait)
        m_wait->quit();
}

void CliSession::StartFirmwareUpdate(const QString& path) {
    // When set, takeFirmware decides whether the flow gets the file.
    if (takeFirmware)
        takeFirmware(path);
    else
        firmware.firmwareDownloaded(path);
}

void CliSession::awaitFirmwareAnswer() {
    // Returns at once when no query was asked or its answer is already in.
    if (!identification.firmwareAsked() || firmwareAnswered)
        return;
    QEventLoop wait;
    m_wait = &wait;
    wait.exec();
    m_wait = nullptr;
}
