#include "flows/FirmwareUpdateFlow.h"

#include "core/AppContext.h"
#include "device/firmware/UpdateCommand.h"
#include "device/link/DataCommunication.h"
#include "device/link/HID_UsbTool.h"
#include "device/link/LinkState.h"
#include "flows/FlowLogging.h"
#include "flows/IdentificationFlow.h"
#include "flows/WindowTimings.h"
#include "net/CheckUpgrade.h"
#include "platform/SessionInhibitor.h"

#include <QTimer>

FirmwareUpdateFlow::FirmwareUpdateFlow(AppContext& app, LinkState& link, FirmwareTransfer& firmware,
                                       HID_UsbTool& hidTool, CheckUpgrade& client,
                                       IdentificationFlow& identification, QObject* parent)
    : QObject(parent), m_app(app), m_link(link), m_firmware(firmware), m_hidTool(hidTool), m_client(client),
      m_identification(identification), m_loader(firmware) {
    connect(&identification, &IdentificationFlow::finished, this, &FirmwareUpdateFlow::onIdentified);
    m_ticker = new QTimer(this);
    connect(m_ticker, &QTimer::timeout, this, &FirmwareUpdateFlow::tick);
    m_returnTimer = new QTimer(this);
    m_returnTimer->setSingleShot(true);
    connect(m_returnTimer, &QTimer::timeout, this, &FirmwareUpdateFlow::restartedDeviceNotBack);
    // The window that speaks for the program when the system shows why the session is held.
    m_sessionHold = new SessionInhibitor(app.mainWindowHandle, this);
}

FirmwareUpdateFlow::~FirmwareUpdateFlow() {
    // The thread deletes itself once it has finished; make sure it does, without waiting here.
    if (m_thread)
        m_thread->stopThread();
}

bool FirmwareUpdateFlow::running() const {
    // Once the device is back, detection works as it always does.
    return m_link.updateMode ||
           (m_state != State::Idle && m_state != State::Offered && m_state != State::Reidentifying);
}

bool FirmwareUpdateFlow::takesFirmware() const {
    return !m_link.updateMode && m_state != State::Loading && m_state != State::CheckingTarget &&
           !inTransfer() && m_state != State::Ending;
}

int FirmwareUpdateFlow::totalSteps() const {
    return m_firmware.totalSteps.load();
}

qint64 FirmwareUpdateFlow::restartRemainingMs() const {
    const qint64 left = m_restartDeadline.remainingTime();
    return left < 0 ? 0 : left;
}

void FirmwareUpdateFlow::setState(State state, bool sayAgain) {
    if (state == m_state && !sayAgain)
        return;
    m_state = state;
    if (state != State::Restarting && state != State::Ending && state != State::AwaitingReturn)
        m_ticker->stop();
    followRunning();
    emit stateChanged(state);
}

void FirmwareUpdateFlow::followRunning() {
    const bool held = running();
    if (held == m_sessionHeld)
        return;
    m_sessionHeld = held;
    if (held)
        m_sessionHold->hold(m_holdReason);
    else
        m_sessionHold->release();
}

void FirmwareUpdateFlow::end(FlowResult result, const QString& reason) {
    m_endedIn = m_state;
    m_target = DeviceIdentity();
    m_restartDeparted = false;
    m_returnedNode.clear();
    m_returnTimer->stop();
    setState(State::Idle);
    emit finished(result, reason);
}

void FirmwareUpdateFlow::offer(const DeviceIdentity& device) {
    if (running())
        return;
    m_offered = device;
    setState(State::Offered);
}

void FirmwareUpdateFlow::withdrawOffer() {
    if (m_state == State::Offered)
        setState(State::Idle);
}

bool FirmwareUpdateFlow::start() {
    if (m_state != State::Offered || running())
        return false;
    m_target = m_offered;
    setState(State::Downloading);
    m_client.downloadFirmware(reportOf(m_target, m_app.modelList, m_link));
    // The client has shown a failed download itself.
    if (m_state == State::Downloading)
        end(FlowResult::Failed, QStringLiteral("the firmware download failed"));
    return true;
}

bool FirmwareUpdateFlow::decline() {
    if (m_state != State::Offered)
        return false;
    const int model = m_offered.model;
    if (model >= 0 && model < m_app.modelList.size())
        m_app.modelList[model].firmwareDeclined = true;
    end(FlowResult::Cancelled, QStringLiteral("the firmware offer was declined"));
    return true;
}

void FirmwareUpdateFlow::firmwareDownloaded(const QString& path) {
    if (!takesFirmware()) {
        qCWarning(lcFlows) << "firmware update not started: another one is running";
        return;
    }
    m_hidTool.CloseUSB();
    // Handed a file without Update (the offer on screen): the offer's device.
    if (m_target.path.isEmpty())
        m_target = m_offered;
    setState(State::Loading);
    if (!m_loader.LoadFirmwareImage(path)) {
        abandonStart(
            QStringLiteral("%1 is not a usable firmware file: %2").arg(path, m_loader.failureReason()));
        return;
    }
    if (!openTarget())
        return;

    // Before the first update frame the open device must answer as the device the offer was made
    // for: another device on the same node or port, or the same one with other firmware, is not it.
    m_verdictGiven = false;
    m_targetMatches = false;
    m_link.linkActive = true;
    setState(State::CheckingTarget);

    auto* check = new DataCommunication(m_link, m_firmware, m_app.modelList);
    m_thread = check;
    connect(
        check, &DataCommunication::readSysDataOver, this,
        [this](const QString& version, int model) { onTargetAnswered(true, version, model); },
        Qt::QueuedConnection);
    connect(
        check, &DataCommunication::USB_Closed, this, [this] { onTargetAnswered(false); },
        Qt::QueuedConnection);
    connect(check, &QThread::finished, check, &QObject::deleteLater);
    // The transfer starts only once the check's thread has ended: two threads never share the queue.
    connect(check, &QThread::finished, this, [this] {
        if (m_state != State::CheckingTarget)
            return;
        if (m_targetMatches)
            startTransfer();
        else
            abandonStart(QStringLiteral("the device on %1 is not the one the firmware was offered for")
                             .arg(m_link.currentDevicePath));
    });
    check->RequestVersion();
    check->start();
}

bool FirmwareUpdateFlow::openTarget() {
    if (m_target.path.isEmpty()) {
        abandonStart(QStringLiteral("no device was offered firmware"));
        return false;
    }
    // The device is found again after each of its restarts by its USB port alone: without one it
    // could not be, and a transfer begun would break off at the first restart.
    if (m_target.location.isEmpty()) {
        abandonStart(
            QStringLiteral("the USB location of the offered device (%1) is unknown").arg(m_target.path));
        return false;
    }
    // The offered node if the device there still sits where it sat; else the offered port, under
    // whatever node the device came back as.
    const QString found = HID_UsbTool::FindDeviceAt(m_target.location, m_target.path);
    if (found.isEmpty()) {
        abandonStart(QStringLiteral("the offered device (%1) is gone").arg(m_target.path));
        return false;
    }
    m_link.currentDevicePath = found;
    if (!m_hidTool.OpenUSB()) {
        // Back to the offer: Update can be pressed again.
        qCWarning(lcFlows) << "firmware update not started:" << found
                           << "cannot be opened:" << HID_UsbTool::openErrorText(m_hidTool.lastOpenError());
        m_target = DeviceIdentity();
        setState(State::Offered);
        return false;
    }
    return true;
}

void FirmwareUpdateFlow::onTargetAnswered(bool answered, const QString& version, int model) {
    if (m_state != State::CheckingTarget || m_verdictGiven)
        return;
    m_verdictGiven = true;
    m_targetMatches = answered && version == m_target.version && model == m_target.model;
    if (!m_targetMatches)
        qCDebug(lcFlows) << "device answered" << version << "model" << model << "expected" << m_target.version
                         << "model" << m_target.model;
    if (m_thread)
        m_thread->stopThread();
}

void FirmwareUpdateFlow::startTransfer() {
    m_restartDeparted = false;
    m_returnedNode.clear();
    m_progressStep = 0;
    m_link.linkActive = true;
    m_link.updateMode = true;
    m_percentPerStep = 100.0 / m_firmware.totalSteps.load();

    auto* thread = new DataCommunication(m_link, m_firmware, m_app.modelList);
    m_thread = thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &DataCommunication::USB_Closed, this, &FirmwareUpdateFlow::onLinkLost,
            Qt::QueuedConnection);
    connect(thread, &DataCommunication::submitPersent, this, &FirmwareUpdateFlow::onStep,
            Qt::QueuedConnection);
    connect(thread, &DataCommunication::showHexProcess, this, &FirmwareUpdateFlow::stepText,
            Qt::QueuedConnection);
    // The thread waits until the device has been re-opened, so it never writes to a handle being replaced.
    connect(thread, &DataCommunication::ReOpenUSB, this, &FirmwareUpdateFlow::reopenDevice,
            Qt::BlockingQueuedConnection);
    connect(thread, &DataCommunication::closeUpDateHex, this, &FirmwareUpdateFlow::onTransferEnded,
            Qt::QueuedConnection);
    connect(thread, &DataCommunication::sigRestartWait, this, &FirmwareUpdateFlow::onRestartWait,
            Qt::QueuedConnection);
    setState(State::Transferring);
    thread->start();
}

void FirmwareUpdateFlow::abandonStart(const QString& reason) {
    qCWarning(lcFlows) << "firmware update not started:" << reason;
    m_hidTool.CloseUSB();
    end(FlowResult::Failed, reason);
}

void FirmwareUpdateFlow::transferFailed(const QString& reason) {
    qCWarning(lcFlows) << "firmware update failed:" << reason;
    m_link.updateMode = false;
    m_link.lastCommandId = 0;
    end(FlowResult::Failed, reason);
}

void FirmwareUpdateFlow::closeLink() {
    if (m_thread && m_thread->isRunning())
        m_thread->stopThread();
    m_hidTool.CloseUSB();
}

void FirmwareUpdateFlow::onLinkLost() {
    if (!inTransfer())
        return;
    closeLink();
    transferFailed(QStringLiteral("link to the device lost during the transfer"));
}

void FirmwareUpdateFlow::onStep(int step) {
    if (!inTransfer())
        return;
    m_progressStep = step;
    emit progress(step, step * m_percentPerStep);
}

void FirmwareUpdateFlow::reopenDevice() {
    // A transfer that has failed meanwhile stopped its link, which no longer waits for this.
    if (!inTransfer())
        return;
    if (!m_hidTool.ReOpenSameDevice()) {
        closeLink();
        transferFailed(QStringLiteral("the restarted device could not be re-opened"));
        return;
    }
    // Back and open, with nothing in flight: from now on its departure is a loss.
    m_restartDeparted = false;
    m_returnedNode.clear();
    m_link.lastCommandId = 0;
    // Said even when no wait was: the front end shows the transfer anew.
    setState(State::Transferring, true);
}

void FirmwareUpdateFlow::onRestartWait(int waitMs) {
    if (inTransfer())
        startRestartWait(State::Restarting, waitMs);
}

void FirmwareUpdateFlow::startRestartWait(State state, int waitMs) {
    m_restartDeadline.setRemainingTime(waitMs);
    setState(state, true);
    m_ticker->start(windowTimings().countdownTickMs);
    emit restartWait(restartRemainingMs());
}

void FirmwareUpdateFlow::tick() {
    emit restartWait(restartRemainingMs());
}

void FirmwareUpdateFlow::onTransferEnded() {
    if (!inTransfer())
        return;
    closeLink();
    // The device restarts once more into its new firmware, within the longest that may take.
    const WindowTimings& timings = windowTimings();
    startRestartWait(State::Ending, timings.firmwareReturnWaitMs);
    m_returnTimer->start(timings.firmwareReturnWaitMs);
    // Right after the last acknowledgement the device may not have left yet: it is looked for only
    // after the pause, and then on every arrival.
    QTimer::singleShot(timings.firmwareEndPauseMs, this, [this] {
        if (m_state != State::Ending)
            return;
        m_link.updateMode = false;
        setState(State::AwaitingReturn);
        lookForRestartedDevice();
    });
}

QString FirmwareUpdateFlow::flashedDeviceNode() const {
    return m_target.location.isEmpty() ? QString() : HID_UsbTool::FindDeviceAt(m_target.location);
}

void FirmwareUpdateFlow::lookForRestartedDevice() {
    if (m_state != State::AwaitingReturn)
        return;
    const QString node = flashedDeviceNode();
    if (node.isEmpty())
        return;
    m_returnTimer->stop();
    setState(State::Reidentifying);
    // The flashed device, wherever it came back: with others attached, the first free device (or the
    // node it left, which another may have taken) need not be it. Newer firmware is asked for it, as
    // for any device detected.
    m_identification.identify(node, true);
}

void FirmwareUpdateFlow::onIdentified(FlowResult result, const QString& reason) {
    if (m_state != State::Reidentifying)
        return;
    if (result == FlowResult::Done)
        end(FlowResult::Done, QStringLiteral("back with firmware %1").arg(m_identification.device().version));
    else
        end(FlowResult::Failed,
            QStringLiteral("the device came back but was not identified: %1").arg(reason));
}

void FirmwareUpdateFlow::restartedDeviceNotBack() {
    if (m_state != State::Ending && m_state != State::AwaitingReturn)
        return;
    // Its arrival may be waiting behind this timer.
    if (m_state == State::AwaitingReturn && !flashedDeviceNode().isEmpty()) {
        lookForRestartedDevice();
        return;
    }
    qCWarning(lcFlows) << "the device did not come back after the firmware update";
    m_link.updateMode = false;
    end(FlowResult::Failed, QStringLiteral("the device did not come back after the firmware update"));
}

bool FirmwareUpdateFlow::deviceArrived(const QString& /*path*/) {
    if (!running())
        return false;
    if (inTransfer() && m_restartDeparted) {
        // Back before the link re-opens it: should this node leave now, the device is lost.
        const QString node = flashedDeviceNode();
        if (!node.isEmpty())
            m_returnedNode = node;
    } else if (m_state == State::AwaitingReturn) {
        lookForRestartedDevice();
    }
    return true;
}

bool FirmwareUpdateFlow::deviceRemoved(const QString& path) {
    auto samePath = [&path](const QString& other) {
        return !other.isEmpty() && path.compare(other, Qt::CaseInsensitive) == 0;
    };
    // The device being flashed is lost the moment it leaves, except when it leaves to restart after
    // the reset command; once it is back, leaving again is a loss too.
    if (inTransfer() && m_link.linkActive) {
        if (!samePath(m_link.currentDevicePath) && !samePath(m_returnedNode))
            return true;
        const int command = m_link.lastCommandId.load();
        if (command == UpdateCommand::reset && !m_restartDeparted) {
            // Its handle goes now, so the node is free for the device to come back under.
            m_restartDeparted = true;
            m_link.deviceOpen = false;
            m_hidTool.ReleaseHandle();
        } else if (command != UpdateCommand::connectStep) {
            // The connect step's next write fails at once and reports itself.
            qCDebug(lcFlows) << "device out!!!";
            m_link.deviceIndex = 0;
            onLinkLost();
        }
        return true;
    }
    // Before the transfer the flow checks its device itself, and a lost check link says so; after
    // it, the device is awaited.
    return running();
}
