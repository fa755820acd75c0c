// The firmware offer and the transfer as the user sees it.
#include "MainWindow.h"

#include "UiLogging.h"
#include "WindowTimings.h"
#include "core/AppContext.h"
#include "device/firmware/UpdateCommand.h"
#include "device/link/DataCommunication.h"
#include "device/link/LinkState.h"
#include "net/CheckUpgrade.h"
#include "ui_MainWindow.h"

#include <QTimer>

void MainWindow::on_QBtn_upgrade_clicked() {
    // The download blocks with user input held back; clicks made meanwhile arrive after it, when
    // this offer is no longer open.
    if (!offerOpen || firmwareFlowRunning())
        return;
    offerOpen = false;
    firmwareTarget = offeredDevice;
    firmwarePhase = FirmwarePhase::Downloading;
    checkUpgrade->downloadFirmware(reportOf(firmwareTarget));
    // A failed download has shown the firmware-failed state; nothing of the flow runs any more.
    if (firmwarePhase == FirmwarePhase::Downloading)
        firmwarePhase = FirmwarePhase::None;
}

void MainWindow::on_QBtn_Cancel_clicked() {
    if (!offerOpen || firmwareFlowRunning())
        return;
    offerOpen = false;
    const int index = link.modelIndex.load();
    if (index >= 0 && index < app.modelList.size())
        app.modelList[index].firmwareDeclined = true;
    SetUIState(StateDetected);
}

void MainWindow::StartFirmwareUpdate(const QString& path) {
    if (link.updateMode || firmwarePhase == FirmwarePhase::Verifying ||
        firmwarePhase == FirmwarePhase::Transferring || firmwarePhase == FirmwarePhase::Ending) {
        qCWarning(lcUi) << "firmware update not started: another one is running";
        return;
    }
    SLOT_USB_UnLink();
    hidTool.CloseUSB();
    // Called without an Update click (the flow of the offer on screen): the offer's device.
    if (firmwareTarget.path.isEmpty())
        firmwareTarget = offeredDevice;

    if (!firmwareLoader.LoadFirmwareImage(path)) {
        abandonFirmwareStart(QStringLiteral("%1 is not a usable firmware file").arg(path));
        return;
    }
    if (!openFirmwareTarget())
        return;

    // Before the first update frame the open device must answer as the device the offer was made
    // for: another device on the same node or port, or the same one with other firmware, is not it.
    firmwarePhase = FirmwarePhase::Verifying;
    targetVerdictGiven = false;
    targetMatches = false;
    link.linkActive = true;
    ui->QCheck_Bar->setRange(0, 0);
    SetUIState(StateFirmwareUpdating);

    auto* check = new DataCommunication(link, firmware, app.modelList);
    linkThread = check;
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
        if (firmwarePhase != FirmwarePhase::Verifying)
            return;
        if (targetMatches)
            startTransfer();
        else
            abandonFirmwareStart(
                QStringLiteral("the device on %1 is not the one the firmware was offered for")
                    .arg(link.currentDevicePath));
    });
    check->RequestVersion();
    check->start();
}

bool MainWindow::openFirmwareTarget() {
    const DeviceIdentity target = firmwareTarget;
    if (target.path.isEmpty()) {
        abandonFirmwareStart(QStringLiteral("no device was offered firmware"));
        return false;
    }
    // The device is found again after each of its restarts by its USB port alone: without one it
    // could not be, and a transfer begun would break off at the first restart.
    if (target.location.isEmpty()) {
        abandonFirmwareStart(
            QStringLiteral("the USB location of the offered device (%1) is unknown").arg(target.path));
        return false;
    }
    // The offered node if the device there still sits where it sat; else the offered port, under
    // whatever node the device came back as.
    QString found;
    for (const hid::HidDeviceInfo& info : hid::enumerateHidDevices()) {
        if (info.vendorId != deviceVendorId || info.productId != deviceProductId ||
            info.versionNumber != deviceVersionNumber || info.location != target.location)
            continue;
        if (info.path == target.path) {
            found = info.path;
            break;
        }
        if (found.isEmpty())
            found = info.path;
    }
    if (found.isEmpty()) {
        abandonFirmwareStart(QStringLiteral("the offered device (%1) is gone").arg(target.path));
        return false;
    }
    link.currentDevicePath = found;
    if (!hidTool.OpenUSB()) {
        // The offer stays on screen, and Update can be pressed again.
        qCWarning(lcUi) << "firmware update not started:" << found
                        << "cannot be opened:" << HID_UsbTool::openErrorText(hidTool.lastOpenError());
        firmwarePhase = FirmwarePhase::None;
        SetUIState(StateFirmwareOffer);
        return false;
    }
    return true;
}

void MainWindow::onTargetAnswered(bool answered, const QString& version, int model) {
    if (firmwarePhase != FirmwarePhase::Verifying || targetVerdictGiven)
        return;
    targetVerdictGiven = true;
    const DeviceIdentity& target = firmwareTarget;
    targetMatches = answered && version == target.version && model == target.model;
    if (!targetMatches) {
        qCDebug(lcUi) << "device answered" << version << "model" << model << "expected" << target.version
                      << "model" << target.model;
        // The window goes on naming the offered model and its version.
        link.deviceVersion = target.version;
        link.modelIndex = target.model;
    }
    if (linkThread)
        linkThread->stopThread();
}

void MainWindow::startTransfer() {
    restartDeparted = false;
    returnedNode.clear();
    progressShown = 0;
    link.linkActive = true;
    link.updateMode = true;
    firmwarePhase = FirmwarePhase::Transferring;
    percentPerStep = 100.0 / firmware.totalSteps.load();
    ui->QCheck_Bar->setRange(0, 0);
    SetUIState(StateFirmwareUpdating);

    auto* thread = new DataCommunication(link, firmware, app.modelList);
    linkThread = thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &DataCommunication::USB_Closed, this, &MainWindow::SLOT_USB_UnLink, Qt::QueuedConnection);
    connect(thread, &DataCommunication::submitPersent, this, &MainWindow::SLOT_SetHexPersent,
            Qt::QueuedConnection);
    connect(thread, &DataCommunication::showHexProcess, this, &MainWindow::SLOT_SetHexProcess,
            Qt::QueuedConnection);
    // The thread waits until the device has been re-opened, so it never writes to a handle being replaced.
    connect(thread, &DataCommunication::ReOpenUSB, this, &MainWindow::SLOT_UpData_ReOpenUSB,
            Qt::BlockingQueuedConnection);
    connect(thread, &DataCommunication::closeUpDateHex, this, &MainWindow::SLOT_Close_UpdateHex_Func,
            Qt::QueuedConnection);
    connect(thread, &DataCommunication::sigRestartWait, this, &MainWindow::SLOT_RestartWait,
            Qt::QueuedConnection);
    thread->start();
}

void MainWindow::abandonFirmwareStart(const QString& reason) {
    qCWarning(lcUi) << "firmware update not started:" << reason;
    hidTool.CloseUSB();
    firmwarePhase = FirmwarePhase::None;
    firmwareTarget = DeviceIdentity();
    SetUIState(StateFirmwareFailed);
}

void MainWindow::transferFailed(const QString& reason) {
    qCWarning(lcUi) << "firmware update failed:" << reason;
    // The device may hold half a firmware: no application is started for it, and a new detection
    // (the retry button, or the device arriving again) finds out what it is now.
    firmwarePhase = FirmwarePhase::None;
    firmwareTarget = DeviceIdentity();
    restartDeparted = false;
    returnedNode.clear();
    link.updateMode = false;
    link.lastCommandId = 0;
    ui->QCheck_Bar->setRange(0, 0);
    SetUIState(StateFirmwareInterrupted);
}

void MainWindow::SLOT_SetHexPersent(int n) {
    const int total = firmware.totalSteps.load();
    progressShown = n;
    if (n == 2)
        ui->QCheck_Bar->setRange(0, total);
    ui->QCheck_Bar->setValue(n);
    if (n == total)
        ui->label_nodevice_ties->setText(tr("设备固件更新完成，请稍后"));
    else
        ui->label_nodevice_ties->setText(tr("固件更新进度：") + QString::number(n * percentPerStep, 'f', 2) +
                                         QLatin1Char('%'));
}

void MainWindow::SLOT_SetHexProcess(const QString& text) {
    ui->label_nodevice_ties->setText(text);
}

void MainWindow::SLOT_UpData_ReOpenUSB() {
    // A transfer that has failed meanwhile stopped its link, which no longer waits for this.
    if (firmwarePhase != FirmwarePhase::Transferring)
        return;
    if (!hidTool.ReOpenSameDevice()) {
        SLOT_USB_UnLink();
        return;
    }
    // Back and open, with nothing in flight: from now on its departure is a loss.
    restartDeparted = false;
    returnedNode.clear();
    link.lastCommandId = 0;
    SetUIState(StateFirmwareUpdating);
    if (progressShown > 0)
        SLOT_SetHexPersent(progressShown);
}

void MainWindow::SLOT_RestartWait(int waitMs) {
    if (firmwarePhase == FirmwarePhase::Transferring)
        startRestartCountdown(StateDeviceRestarting, waitMs);
}

void MainWindow::SLOT_Close_UpdateHex_Func() {
    if (firmwarePhase != FirmwarePhase::Transferring)
        return;
    firmwarePhase = FirmwarePhase::Ending;
    SLOT_USB_UnLink();
    // The device restarts once more into its new firmware: say so, with the longest that may take.
    const WindowTimings& timings = windowTimings();
    startRestartCountdown(StateUpdateDoneRestarting, timings.firmwareReturnWaitMs);
    if (!returnTimer) {
        returnTimer = new QTimer(this);
        returnTimer->setSingleShot(true);
        connect(returnTimer, &QTimer::timeout, this, &MainWindow::restartedDeviceNotBack);
    }
    returnTimer->start(timings.firmwareReturnWaitMs);
    // Right after the last acknowledgement the device may not have left yet: it is looked for only
    // after the pause, and then on every arrival.
    QTimer::singleShot(timings.firmwareEndPauseMs, this, [this] {
        if (firmwarePhase != FirmwarePhase::Ending)
            return;
        link.updateMode = false;
        firmwarePhase = FirmwarePhase::AwaitingReturn;
        lookForRestartedDevice();
    });
}

QString MainWindow::flashedDeviceNode() const {
    if (firmwareTarget.location.isEmpty())
        return QString();
    for (const hid::HidDeviceInfo& info : hid::enumerateHidDevices()) {
        if (info.vendorId == deviceVendorId && info.productId == deviceProductId &&
            info.versionNumber == deviceVersionNumber && info.location == firmwareTarget.location)
            return info.path;
    }
    return QString();
}

void MainWindow::lookForRestartedDevice() {
    if (firmwarePhase != FirmwarePhase::AwaitingReturn || flashedDeviceNode().isEmpty())
        return;
    returnTimer->stop();
    firmwarePhase = FirmwarePhase::None;
    firmwareTarget = DeviceIdentity();
    ui->QCheck_Bar->setRange(0, 0);
    SetUIState(StateDetecting);
    AutoConnectDevice(false);
}

void MainWindow::restartedDeviceNotBack() {
    if (firmwarePhase != FirmwarePhase::Ending && firmwarePhase != FirmwarePhase::AwaitingReturn)
        return;
    // Its arrival may be waiting behind this timer.
    if (firmwarePhase == FirmwarePhase::AwaitingReturn && !flashedDeviceNode().isEmpty()) {
        lookForRestartedDevice();
        return;
    }
    qCWarning(lcUi) << "the device did not come back after the firmware update";
    link.updateMode = false;
    firmwarePhase = FirmwarePhase::None;
    firmwareTarget = DeviceIdentity();
    ui->QCheck_Bar->setRange(0, 0);
    SetUIState(StateDeviceNotBack);
}

void MainWindow::startRestartCountdown(int state, int waitMs) {
    restartDeadline.setRemainingTime(waitMs);
    if (!restartTicker) {
        restartTicker = new QTimer(this);
        connect(restartTicker, &QTimer::timeout, this, &MainWindow::showRestartCountdown);
    }
    SetUIState(state);
    restartTicker->start(windowTimings().countdownTickMs);
}

void MainWindow::showRestartCountdown() {
    if (shownState != StateDeviceRestarting && shownState != StateUpdateDoneRestarting)
        return;
    const qint64 left = restartDeadline.remainingTime();
    const qint64 seconds = left <= 0 ? 0 : (left + 999) / 1000;
    ui->label_nodevice_ties->setText(tr("设备正在重启，最多还需%1秒").arg(seconds));
    ui->label_nodevice_ties->show();
}

void MainWindow::stopRestartCountdown() {
    if (restartTicker)
        restartTicker->stop();
}
