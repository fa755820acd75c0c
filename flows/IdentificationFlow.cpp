/*
 * Drives the identification of an attached device on the GUI thread. start() opens the first free
 * device and identify() opens one named path; both then go through startLink(), which runs a
 * DataCommunication thread whose queued signals bring back either a version or a closed link.
 * onVersion() records the device, may ask the server for newer firmware, closes the link and ends
 * Done. unlink() handles a link that closed without a match: it moves to the next enumerated
 * device or ends Failed. Every ending goes through end(), which records the state reached and
 * drops to Idle before finished() is emitted.
 */
#include "flows/IdentificationFlow.h"

#include "core/AppContext.h"
#include "device/link/DataCommunication.h"
#include "device/link/HID_UsbTool.h"
#include "device/link/LinkState.h"
#include "flows/FlowLogging.h"
#include "net/CheckUpgrade.h"

IdentificationFlow::IdentificationFlow(AppContext& app, LinkState& link, FirmwareTransfer& firmware,
                                       HID_UsbTool& hidTool, CheckUpgrade& client, QObject* parent)
    : QObject(parent), m_app(app), m_link(link), m_firmware(firmware), m_hidTool(hidTool), m_client(client) {}

IdentificationFlow::~IdentificationFlow() {
    // The thread deletes itself once it has finished; make sure it does, without waiting here.
    if (m_thread)
        m_thread->stopThread();
}

void IdentificationFlow::setState(State state) {
    // Emits only on a real change, so listeners never see the same state twice in a row.
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void IdentificationFlow::end(FlowResult result, const QString& reason) {
    // Captured before dropping to Idle, so endedIn() tells whether the flow failed while opening
    // or while reading.
    m_endedIn = m_state;
    setState(State::Idle);
    // Emitted after the state is Idle, so a handler of finished() already sees running() as false.
    emit finished(result, reason);
}

void IdentificationFlow::start() {
    // A link left to a device that has gone ends on its own; it is not waited for.
    if (m_thread)
        m_thread->stopThread();
    // Begins at the first enumerated device; unlink() advances the index as devices fail to match.
    m_link.deviceIndex = 0;
    m_unmatchedVersion.clear();
    // An empty path lets unlink() move on to other devices instead of ending after the first.
    m_onlyPath.clear();
    m_askFirmware = true;
    connectDevice();
}

void IdentificationFlow::identify(const QString& path, bool askFirmware) {
    if (m_thread)
        m_thread->stopThread();
    m_onlyPath = path;
    m_unmatchedVersion.clear();
    m_askFirmware = askFirmware;
    m_firmwareAsked = false;
    setState(State::Opening);
    m_link.deviceIndex = 0;
    m_link.currentDevicePath = path;
    // currentDevicePath is set before the open and cleared again when the open fails.
    if (!m_hidTool.OpenUSB()) {
        m_openError = m_hidTool.lastOpenError();
        m_openErrorPath = path;
        m_link.currentDevicePath.clear();
        end(FlowResult::Failed, HID_UsbTool::openErrorText(m_openError));
        return;
    }
    m_openError = hid::HidOpenError::None;
    m_openErrorPath.clear();
    startLink();
}

void IdentificationFlow::connectDevice() {
    setState(State::Opening);
    if (!m_hidTool.OpenFreeDevice()) {
        m_openError = m_hidTool.lastOpenError();
        m_openErrorPath = m_hidTool.lastOpenErrorPath();
        // A failed open that recorded no error means no free supported device was found, and that
        // gets its own reason.
        end(FlowResult::Failed, m_openError == hid::HidOpenError::None
                                    ? QStringLiteral("no supported device is attached")
                                    : HID_UsbTool::openErrorText(m_openError));
        return;
    }
    m_openError = hid::HidOpenError::None;
    m_openErrorPath.clear();
    startLink();
}

void IdentificationFlow::startLink() {
    // Marked before the thread starts, so closeLink() and unlink() treat this link as open.
    m_link.linkActive = true;
    setState(State::Reading);
    auto* thread = new DataCommunication(m_link, m_firmware, m_app.modelList);
    // m_thread is a QPointer: it becomes null once the finished thread deletes itself, so the
    // stopThread() calls elsewhere skip a thread already gone.
    m_thread = thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Queued connections run these handlers on the GUI thread rather than on the link thread.
    connect(thread, &DataCommunication::USB_Closed, this, &IdentificationFlow::unlink, Qt::QueuedConnection);
    connect(thread, &DataCommunication::readSysDataOver, this, &IdentificationFlow::onVersion,
            Qt::QueuedConnection);
    connect(
        thread, &DataCommunication::versionUnmatched, this,
        [this](const QString& version) {
            // A version reported after the flow has left Reading is not recorded.
            if (m_state == State::Reading)
                m_unmatchedVersion = version;
        },
        Qt::QueuedConnection);
    thread->RequestVersion();
    thread->start();
}

void IdentificationFlow::onVersion(const QString& version, int model) {
    // A version arriving after the flow has ended, for example after a Failed end from unlink(),
    // is dropped.
    if (m_state != State::Reading)
        return;
    // An index outside the list counts as not declined; model -1 (no match) gives false here and
    // leaves modelIndex unchanged.
    const bool declined =
        model >= 0 && model < m_app.modelList.size() && m_app.modelList.at(model).firmwareDeclined;
    m_device = {m_link.currentDevicePath, m_link.currentDeviceLocation, version, model};
    if (model >= 0)
        m_app.modelIndex = model;
    // Firmware is asked for only when it is wanted, the link is still up, a version was read, the
    // model does not decline firmware and the device is not in update mode; an empty version alone
    // gives false.
    m_firmwareAsked =
        m_askFirmware && m_link.linkActive && !version.isEmpty() && !declined && !m_link.updateMode;
    if (m_firmwareAsked) {
        // An offer that comes back is for this device only.
        m_queried = m_device;
        m_client.queryFirmwareInfo(reportOf(m_queried, m_app.modelList, m_link));
    }
    // The link is closed before end(), so a handler of finished() finds the device already
    // released.
    closeLink();
    end(FlowResult::Done, m_firmwareAsked ? QStringLiteral("identified; newer firmware asked for")
                                          : QStringLiteral("identified"));
}

void IdentificationFlow::closeLink() {
    if (!m_link.linkActive)
        return;
    if (m_thread && m_thread->isRunning())
        m_thread->stopThread();
    m_hidTool.CloseUSB();
}

void IdentificationFlow::unlink() {
    // Ignores a closed link that is reported after the flow has ended, or after its link was
    // already taken down.
    if (m_state != State::Reading || !m_link.linkActive)
        return;
    closeLink();
    // Matched: the version is on its way and ends the flow.
    if (m_link.modelMatched || m_link.updateMode)
        return;

    // identify() named a single device, so a failure there ends the flow instead of trying others.
    if (!m_onlyPath.isEmpty()) {
        end(FlowResult::Failed,
            QStringLiteral("the device on %1 did not answer as a supported model").arg(m_onlyPath));
        return;
    }
    // Not identified: try the next device, if there is one not tried yet.
    m_hidTool.EnumHidDevices();
    // The count after re-enumerating, so a device that has left is no longer counted.
    const int n = m_link.devicePaths.size();
    // Trace with n = 3: index 0 becomes 1, then 2, and each time another device is opened; at 3
    // the test fails and the flow ends. With n of 0 or 1 the index never moves and the flow ends
    // at once.
    if (n > 1)
        ++m_link.deviceIndex;
    qCDebug(lcFlows) << "~~~~~~~~~~~~~~~~~~~~~~" << m_link.deviceIndex << n;
    // Every device is tried: the first test after advancing would skip the last one.
    if (n > 1 && m_link.deviceIndex < n) {
        connectDevice();
    } else {
        // Left at the first device for whatever runs next.
        m_link.deviceIndex = 0;
        end(FlowResult::Failed, QStringLiteral("no device answered as a supported model"));
    }
}
