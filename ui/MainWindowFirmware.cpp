// The firmware offer and the transfer as the user sees it; the flow itself runs in FirmwareUpdateFlow.
#include "MainWindow.h"

#include "UiLogging.h"
#include "core/AppContext.h"
#include "device/link/LinkState.h"
#include "ui_MainWindow.h"

void MainWindow::on_QBtn_upgrade_clicked() {
    // The download blocks with user input held back; clicks made meanwhile arrive after it, when
    // this offer is no longer open.
    firmwareFlow->start();
}

void MainWindow::on_QBtn_Cancel_clicked() {
    firmwareFlow->decline();
}

void MainWindow::StartFirmwareUpdate(const QString& path) {
    if (!firmwareFlow->takesFirmware()) {
        qCWarning(lcUi) << "firmware update not started: another one is running";
        return;
    }
    SLOT_USB_UnLink();
    firmwareFlow->firmwareDownloaded(path);
}

void MainWindow::onFirmwareState(FirmwareUpdateFlow::State state) {
    using State = FirmwareUpdateFlow::State;
    switch (state) {
    case State::Offered:
        // Back to the offer when the device could not be opened: Update can be pressed again.
        if (shownState != StateFirmwareOffer)
            SetUIState(StateFirmwareOffer);
        break;
    case State::CheckingTarget:
        ui->QCheck_Bar->setRange(0, 0);
        SetUIState(StateFirmwareUpdating);
        break;
    case State::Transferring:
        SLOT_UpData_ReOpenUSB();
        break;
    case State::Restarting:
        SetUIState(StateDeviceRestarting);
        break;
    case State::Ending:
        SLOT_Close_UpdateHex_Func();
        break;
    case State::Reidentifying:
        // Back: detected anew, as any arriving device is.
        ui->QCheck_Bar->setRange(0, 0);
        SetUIState(StateDetecting);
        break;
    default:
        break;
    }
}

void MainWindow::onFirmwareFinished(FlowResult result, const QString& /*reason*/) {
    using State = FirmwareUpdateFlow::State;
    switch (result) {
    case FlowResult::Cancelled:
        SetUIState(StateDetected);
        return;
    case FlowResult::Done:
        // The identification of the returned device says what follows; its detection, which version
        // the device now runs.
        updatedFirmwareVersion = identification->device().version;
        qCInfo(lcUi) << "firmware update done: the device now runs" << updatedFirmwareVersion;
        return;
    case FlowResult::Failed:
        break;
    }
    switch (firmwareFlow->endedIn()) {
    case State::Downloading:
        // The server client has shown the failed download.
    case State::Reidentifying:
        // The identification has said why the returned device was not identified.
        return;
    case State::Transferring:
    case State::Restarting:
        // The device may hold half a firmware: no application is started for it, and a new detection
        // (the retry button, or the device arriving again) finds out what it is now.
        ui->QCheck_Bar->setRange(0, 0);
        SetUIState(StateFirmwareInterrupted);
        return;
    case State::Ending:
    case State::AwaitingReturn:
        ui->QCheck_Bar->setRange(0, 0);
        SetUIState(StateDeviceNotBack);
        return;
    default:
        SetUIState(StateFirmwareFailed);
        return;
    }
}

void MainWindow::SLOT_SetHexPersent(int n) {
    const int total = firmwareFlow->totalSteps();
    if (n == 2)
        ui->QCheck_Bar->setRange(0, total);
    ui->QCheck_Bar->setValue(n);
    if (n == total)
        ui->label_nodevice_ties->setText(tr("设备固件更新完成，请稍后"));
    else
        ui->label_nodevice_ties->setText(tr("固件更新进度：") +
                                         QString::number(n * firmwareFlow->percentPerStep(), 'f', 2) +
                                         QLatin1Char('%'));
}

void MainWindow::SLOT_SetHexProcess(const QString& text) {
    ui->label_nodevice_ties->setText(text);
}

void MainWindow::SLOT_UpData_ReOpenUSB() {
    // The transfer starts, or goes on with the device re-opened after its restart.
    const int shown = firmwareFlow->progressStep();
    if (shown == 0)
        ui->QCheck_Bar->setRange(0, 0);
    SetUIState(StateFirmwareUpdating);
    if (shown > 0)
        SLOT_SetHexPersent(shown);
}

void MainWindow::SLOT_RestartWait(qint64 remainingMs) {
    if (shownState != StateDeviceRestarting && shownState != StateUpdateDoneRestarting)
        return;
    const qint64 seconds = remainingMs <= 0 ? 0 : (remainingMs + 999) / 1000;
    ui->label_nodevice_ties->setText(tr("设备正在重启，最多还需%1秒").arg(seconds));
    ui->label_nodevice_ties->show();
}

void MainWindow::SLOT_Close_UpdateHex_Func() {
    // The device restarts once more into its new firmware: say so, with the longest that may take.
    SetUIState(StateUpdateDoneRestarting);
}
