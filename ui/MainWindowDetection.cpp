// States of the status panel, device detection and hot-plug.
#include "MainWindow.h"

#include "UiLogging.h"
#include "WindowTimings.h"
#include "app/AppGlobals.h"
#include "device/BufDataProce.h"
#include "device/DataCommunication.h"
#include "device/UpdateSequences.h"
#include "net/CheckUpgrade.h"
#include "ui_MainWindow.h"
#include "widgets/myPushButton.h"

#include <QTimer>

void MainWindow::SetUIState(int state) {
    ui->label_nodevice_ties->hide();
    ui->QBtn_RetryLink->hide();
    ui->QCheck_Bar->hide();
    ui->widget_fireware->hide();

    const QString name = modelName();
    auto details = [this](const QString& text) {
        ui->label_nodevice_ties->setText(text);
        ui->label_nodevice_ties->show();
    };
    auto retry = [this](const QString& text) {
        ui->QBtn_RetryLink->setText(text);
        ui->QBtn_RetryLink->show();
    };

    switch (state) {
    case StateNoDevice:
        ui->label_check_nodevice->setText(tr("未检测到设备！"));
        details(tr("请确保设备已经使用USB线连接到电脑"));
        retry(tr("重试"));
        break;
    case StateDetecting:
        ui->label_check_nodevice->setText(tr("正在检测设备"));
        ui->QCheck_Bar->show();
        break;
    case StateDetected:
        ui->label_check_nodevice->setText(tr("检测成功"));
        details(tr("设备型号") + name + tr("应用启动中，请稍后"));
        QTimer::singleShot(windowTimings().launchDelayMs, this, [this] { LaunchModelApp(true); });
        break;
    case StateAppRunning:
        ui->label_check_nodevice->setText(tr("应用%1运行中").arg(runningAppName));
        break;
    case StateLaunchFailed:
        ui->label_check_nodevice->setText(tr("应用启动失败"));
        SetModelButtonsDisabled(false);
        break;
    case StateCurrentModel:
        ui->label_check_nodevice->setText(tr("当前设备型号为%1").arg(name));
        retry(tr("重新检测"));
        break;
    case StateUnsupported:
        ui->label_check_nodevice->setText(tr("设备不支持"));
        retry(tr("重新检测"));
        break;
    case StateAppStarting:
        ui->label_check_nodevice->setText(QString());
        details(tr("应用启动中，请稍后"));
        break;
    case StateDownloadFailed:
        ui->label_check_nodevice->setText(tr("应用下载失败"));
        details(tr("网络不可用，请检查你的网络设置"));
        SetModelButtonsDisabled(false);
        break;
    case StateDownloading:
        ui->label_check_nodevice->setText(tr("应用下载中"));
        details(tr("应用%1正在下载，请勿关闭窗口").arg(name));
        ui->QCheck_Bar->show();
        break;
    case StateDownloadComplete:
        ui->label_check_nodevice->setText(tr("应用下载完成"));
        break;
    case StateNoApplication:
        ui->label_check_nodevice->setText(tr("无应用"));
        details(tr("请检查网络或者联系服务商"));
        break;
    case StateFirmwareOffer:
        ui->label_check_nodevice->setText(tr("发现%1设备固件").arg(name));
        details(firmwareNotes);
        ui->widget_fireware->show();
        break;
    case StateFirmwareFailed:
        ui->label_check_nodevice->setText(tr("固件更新失败"));
        details(tr("正在退出固件更新，进入%1应用").arg(name));
        QTimer::singleShot(windowTimings().launchDelayMs, this, [this] { LaunchModelApp(true); });
        break;
    case StateFirmwareUpdating:
        ui->label_check_nodevice->setText(tr("%1固件更新").arg(name));
        details(tr("设备固件更新中，请勿关闭"));
        ui->QCheck_Bar->show();
        break;
    default:
        break;
    }
}

void MainWindow::SetModelButtonsDisabled(bool disabled) {
    for (myPushButton* button : qAsConst(modelButtons))
        button->setDisabled(disabled);
}

void MainWindow::AutoConnectDevice(bool delayed) {
    qCDebug(lcUi) << "auto connect dsp~~~~~~~~~~~~~" << (isHidden() ? "true" : "false");
    if (isHidden() || softwareUpdating || linkActive || !modelListComplete)
        return;
    deviceIndex = 0;
    SetUIState(StateDetecting);
    if (delayed)
        detectTimer->start(windowTimings().connectDelayMs);
    else
        ConnectDevice();
}

void MainWindow::ConnectDevice() {
    // A detection timed before a list rebuild began; the finished list starts its own.
    if (!modelListComplete)
        return;
    if (hidTool.OpenFreeDevice())
        StartLinkThread();
    else
        SetUIState(StateNoDevice);
}

void MainWindow::StartLinkThread() {
    linkActive = true;
    auto* thread = new DataCommunication;
    linkThread = thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &DataCommunication::USB_Closed, this, &MainWindow::SLOT_USB_UnLink, Qt::QueuedConnection);
    connect(thread, &DataCommunication::readSysDataOver, this, &MainWindow::SLOT_ReSystemOver,
            Qt::QueuedConnection);
    thread->RequestVersion();
    thread->start();
}

void MainWindow::SLOT_ReSystemOver() {
    const int index = modelIndex.load();
    const bool declined = index >= 0 && index < modelList.size() && modelList.at(index).firmwareDeclined;
    if (linkActive && !deviceVersion.isEmpty() && !declined && !updateMode) {
        checkUpgrade->queryFirmwareInfo();
    } else {
        SetUIState(StateDetected);
    }
    SLOT_USB_UnLink();
}

void MainWindow::SLOT_USB_UnLink() {
    if (!linkActive)
        return;
    if (linkThread && linkThread->isRunning())
        linkThread->stopThread();
    hidTool.CloseUSB();
    if (modelMatched || updateMode)
        return;

    // The identification failed: try the next device, if there is one not tried yet.
    hidTool.EnumHidDevices();
    const int n = devicePaths.size();
    if (n > 1)
        ++deviceIndex;
    qCDebug(lcUi) << "~~~~~~~~~~~~~~~~~~~~~~" << deviceIndex << n;
    // Every device is tried: the first test after advancing would skip the last one.
    if (n > 1 && deviceIndex < n) {
        ConnectDevice();
    } else {
        deviceIndex = 0;
        SetUIState(StateUnsupported);
    }
}

void MainWindow::on_QBtn_RetryLink_clicked() {
    AutoConnectDevice(true);
}

void MainWindow::onDeviceArrived(const QString& /*path*/) {
    if (!linkActive && !updateMode)
        AutoConnectDevice(false);
    noDeviceAfterRemoval = false;
}

void MainWindow::onDeviceRemoved(const QString& path) {
    if (path.compare(currentDevicePath, Qt::CaseInsensitive) != 0)
        return;
    if (!updateMode) {
        removedSinceLaunch = true;
        if (!hidTool.EnumHidDevices()) {
            noDeviceAfterRemoval = true;
            SetUIState(StateNoDevice);
        } else {
            linkActive = false;
            AutoConnectDevice(true);
        }
    }
    if (deviceOpen && linkActive) {
        const int command = lastCommandId.load();
        if (command == '6') {
            // The device restarts after the reset command; its return is awaited, not a loss. Its
            // handle goes now, so the node is free for the device to come back under.
            deviceOpen = false;
            hidTool.ReleaseHandle();
        } else if (command != Frame::cmdConnectStep) {
            qCDebug(lcUi) << "device out!!!";
            deviceIndex = 0;
            SLOT_USB_UnLink();
            currentDevicePath.clear();
        }
    }
}
