// The firmware offer and the transfer as the user sees it.
#include "MainWindow.h"

#include "UiLogging.h"
#include "WindowTimings.h"
#include "app/AppGlobals.h"
#include "device/BufDataProce.h"
#include "device/DataCommunication.h"
#include "net/CheckUpgrade.h"
#include "ui_MainWindow.h"

#include <QTimer>

void MainWindow::on_QBtn_upgrade_clicked() {
    checkUpgrade->downloadFirmware();
}

void MainWindow::on_QBtn_Cancel_clicked() {
    const int index = modelIndex.load();
    if (index >= 0 && index < modelList.size())
        modelList[index].firmwareDeclined = true;
    SetUIState(StateDetected);
}

void MainWindow::StartFirmwareUpdate(const QString& path) {
    SLOT_USB_UnLink();

    hidTool.CloseUSB();
    hidTool.EnumHidDevices();
    const QStringList targets = devicePaths;
    if (targets.isEmpty()) {
        SetUIState(StateFirmwareFailed);
        return;
    }
    if (!firmwareLoader.LoadFirmwareImage(path)) {
        SetUIState(StateFirmwareFailed);
        return;
    }
    currentDevicePath = targets.first();
    // A device that cannot be opened leaves the offer on screen, so Update can be pressed again.
    if (!hidTool.OpenUSB())
        return;

    updateMode = true;
    linkActive = true;
    percentPerStep = 100.0 / totalSteps.load();
    ui->QCheck_Bar->setRange(0, 0);
    SetUIState(StateFirmwareUpdating);

    auto* thread = new DataCommunication;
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
    thread->start();
}

void MainWindow::SLOT_SetHexPersent(int n) {
    const int total = totalSteps.load();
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
    if (!hidTool.ReOpenSameDevice())
        SLOT_USB_UnLink();
}

void MainWindow::SLOT_Close_UpdateHex_Func() {
    SLOT_USB_UnLink();
    QTimer::singleShot(windowTimings().firmwareEndPauseMs, this, [this] {
        ui->QCheck_Bar->setRange(0, 0);
        updateMode = false;
        SetUIState(StateDetecting);
    });
}
