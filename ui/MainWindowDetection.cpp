// States of the status panel, device detection and hot-plug.
#include "MainWindow.h"

#include "UiLogging.h"
#include "core/AppContext.h"
#include "device/firmware/UpdateCommand.h"
#include "device/link/DataCommunication.h"
#include "device/link/LinkState.h"
#include "flows/ServerRetry.h"
#include "flows/WindowTimings.h"
#include "net/CheckUpgrade.h"
#include "ui_MainWindow.h"
#include "widgets/myPushButton.h"

#include <QTimer>

#include <utility>

namespace {
// A device's version text as the panel shows it: what the device sent is not ours to trust, so
// control characters show as the replacement character instead of breaking the line.
QString shownVersion(QString version) {
    for (QChar& c : version)
        if (!c.isPrint() && !c.isSurrogate())
            c = QChar::ReplacementCharacter;
    return version;
}
} // namespace

void MainWindow::SetUIState(int state) {
    // The device back from its update: its detection says which firmware it now runs. Once.
    if (state == StateDetected && !updatedFirmwareVersion.isEmpty())
        state = StateFirmwareUpdated;
    const QString updatedVersion =
        state == StateDetecting ? QString() : std::exchange(updatedFirmwareVersion, {});
    shownState = state;
    // Shown and moved on from the app-running state: no application to watch for any more.
    if (appFlow && state != StateAppRunning && !isHidden())
        appFlow->stopWatching();
    // A click on the offer's buttons counts only while that offer is on screen, and only once.
    if (state == StateFirmwareOffer)
        firmwareFlow->offer(identification->queriedDevice());
    else
        firmwareFlow->withdrawOffer();
    ui->label_nodevice_ties->hide();
    ui->QBtn_RetryLink->hide();
    ui->QCheck_Bar->hide();
    ui->widget_fireware->hide();
    showDownloadControls(false);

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
        ui->label_check_nodevice->setText(tr("应用%1运行中").arg(appFlow->runningApp()));
        // The state says the application runs, so it is watched: its end changes the state.
        appFlow->watch();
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
        // Which device it was: the version text it reported, when it answered at all.
        if (!identification->unmatchedVersion().isEmpty())
            details(tr("设备版本：%1").arg(shownVersion(identification->unmatchedVersion())));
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
    case StateFirmwareOffer: {
        ui->label_check_nodevice->setText(tr("发现%1设备固件").arg(name));
        // The versions first, so that the user sees what changes (or that nothing would).
        const QString current = identification->queriedDevice().version;
        const QString offered = checkUpgrade->firmwareVersion();
        QString versions;
        if (!current.isEmpty())
            versions = offered.isEmpty() ? tr("当前版本%1").arg(current)
                                         : tr("当前版本%1 → 新版本%2").arg(current, offered);
        const QString notes = firmwareFlow->offerNotes();
        details(versions.isEmpty() ? notes
                : notes.isEmpty()  ? versions
                                   : versions + QLatin1Char('\n') + notes);
        ui->widget_fireware->show();
        break;
    }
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
    case StateDeviceNoAccess:
        ui->label_check_nodevice->setText(tr("无法打开设备"));
        details(tr("没有读写设备的权限，请按提示安装设备规则"));
        retry(tr("重试"));
        break;
    case StateDeviceBusy:
        ui->label_check_nodevice->setText(tr("设备被占用"));
        details(tr("另一个程序正在使用设备，请关闭该程序后重试"));
        retry(tr("重试"));
        break;
    case StateFirmwareInterrupted:
        ui->label_check_nodevice->setText(tr("固件更新失败"));
        details(tr("固件更新未完成，请重新连接设备后重试"));
        retry(tr("重试"));
        break;
    case StateDeviceRestarting:
        ui->label_check_nodevice->setText(tr("%1固件更新").arg(name));
        SLOT_RestartWait(firmwareFlow->restartRemainingMs());
        ui->QCheck_Bar->show();
        break;
    case StateUpdateDoneRestarting:
        ui->label_check_nodevice->setText(tr("设备固件更新完成，请稍后"));
        SLOT_RestartWait(firmwareFlow->restartRemainingMs());
        ui->QCheck_Bar->show();
        break;
    case StateFirmwareUpdated:
        ui->label_check_nodevice->setText(tr("固件更新成功"));
        details(tr("设备现在的固件版本为%1，应用启动中，请稍后").arg(updatedVersion));
        QTimer::singleShot(windowTimings().updatedShownMs, this, [this] { LaunchModelApp(true); });
        break;
    case StateDeviceNotBack:
        ui->label_check_nodevice->setText(tr("设备未重新连接"));
        details(tr("请检查设备的USB连接后重试"));
        retry(tr("重试"));
        break;
    case StateNoNetwork:
        ui->label_check_nodevice->setText(tr("无网络连接"));
        details(tr("请检查网络连接，网络恢复后程序会自动重试"));
        retry(tr("重试"));
        break;
    case StateServerUnreachable:
        ui->label_check_nodevice->setText(tr("无法连接服务器"));
        details(tr("服务器无响应或拒绝连接，程序会自动重试"));
        retry(tr("重试"));
        break;
    case StateServerError:
        ui->label_check_nodevice->setText(tr("服务器出错"));
        details(tr("服务器返回错误，程序会自动重试。如果问题持续，请联系服务商"));
        retry(tr("重试"));
        break;
    case StateServerConnecting:
        ui->label_check_nodevice->setText(tr("正在连接服务器"));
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
    if (isHidden() || softwareUpdating || link.linkActive || !modelListComplete || firmwareFlowRunning())
        return;
    // A package being installed keeps its model until its application has been started; a device
    // that arrives meanwhile is detected once the install has ended (after the window has shown
    // how), unless the window is then hidden behind the application.
    if (appFlow->installing()) {
        connect(appFlow, &AppFlow::finished, this, &MainWindow::runPendingDetection, Qt::UniqueConnection);
        return;
    }
    if (holdDetectionForList())
        return;
    SetUIState(StateDetecting);
    if (delayed) {
        detectTimer->start(windowTimings().connectDelayMs);
    } else {
        // An attempt now takes the place of one still due (a device that left and is back already):
        // one detection, not a second one behind it.
        detectTimer->stop();
        ConnectDevice();
    }
}

void MainWindow::ConnectDevice() {
    // A detection timed before a list rebuild began; the finished list starts its own.
    if (!modelListComplete)
        return;
    identification->start();
}

void MainWindow::onIdentificationFinished(FlowResult result, const QString& /*reason*/) {
    if (result == FlowResult::Done) {
        SLOT_ReSystemOver();
        return;
    }
    // Every device was tried, and none answered as a supported model.
    if (identification->endedIn() == IdentificationFlow::State::Reading) {
        SetUIState(StateUnsupported);
        return;
    }
    // A device that is there but cannot be opened is not a cable problem: say what it is.
    const hid::HidOpenError reason = identification->openError();
    if (reason == hid::HidOpenError::AccessDenied || reason == hid::HidOpenError::Busy) {
        qCWarning(lcUi) << "device" << identification->openErrorPath()
                        << "cannot be opened:" << HID_UsbTool::openErrorText(reason);
        const bool denied = reason == hid::HidOpenError::AccessDenied;
        // The fix is told once per arrival; retrying without it keeps the short state only.
        const bool noticeDue = denied && accessNotice == AccessNotice::NotTold;
        if (noticeDue)
            accessNotice = AccessNotice::Showing;
        SetUIState(denied ? StateDeviceNoAccess : StateDeviceBusy);
        if (noticeDue)
            QTimer::singleShot(0, this, &MainWindow::showAccessNotice);
        return;
    }
    SetUIState(StateNoDevice);
}

void MainWindow::showAccessNotice() {
    // One at a time: more arrivals may fail the same way while it is open.
    if (!showNotice) {
        accessNotice = AccessNotice::Told;
        return;
    }
    showNotice(tr("提示"),
               tr("没有打开设备的权限：设备的 udev 规则尚未安装。\n"
                  "请将 packaging/69-korvane.rules 复制到 /etc/udev/rules.d/，运行 sudo udevadm control "
                  "--reload，然后拔下设备并重新插入。\n"
                  "详见 README 的“Device access”一节。"));
    accessNotice = AccessNotice::Told;
}

void MainWindow::forgetAccessNotice() {
    // One still on screen stays the one notice; it is told again only after it was closed.
    if (accessNotice == AccessNotice::Told)
        accessNotice = AccessNotice::NotTold;
}

void MainWindow::runPendingDetection() {
    disconnect(appFlow, &AppFlow::finished, this, &MainWindow::runPendingDetection);
    AutoConnectDevice(false);
}

void MainWindow::SLOT_ReSystemOver() {
    // With newer firmware asked for, the detecting state stays until the server has answered.
    if (!identification->firmwareAsked())
        SetUIState(StateDetected);
}

void MainWindow::SLOT_USB_UnLink() {
    identification->unlink();
}

void MainWindow::on_QBtn_RetryLink_clicked() {
    // The server's states retry the server; the device's, the device.
    if (showsServerState()) {
        SetUIState(StateServerConnecting);
        serverRetry->retryNow();
        return;
    }
    if (retryAppDownload())
        return;
    AutoConnectDevice(true);
}

void MainWindow::onDeviceArrived(const QString& path) {
    forgetAccessNotice();
    if (!firmwareFlow->deviceArrived(path) && !link.linkActive)
        AutoConnectDevice(false);
    appFlow->deviceArrived();
}

void MainWindow::onDeviceRemoved(const QString& path) {
    // While the firmware flow runs, the device is its own.
    if (firmwareFlow->deviceRemoved(path))
        return;
    if (path.isEmpty() || link.currentDevicePath.isEmpty() ||
        path.compare(link.currentDevicePath, Qt::CaseInsensitive) != 0)
        return;
    if (!link.updateMode) {
        const bool noneLeft = !hidTool.EnumHidDevices();
        appFlow->deviceLeft(noneLeft);
        if (noneLeft) {
            // A broken-off update stays said: its retry serves as well with no device left.
            if (shownState != StateFirmwareInterrupted)
                SetUIState(StateNoDevice);
        } else {
            link.linkActive = false;
            AutoConnectDevice(true);
        }
    }
    if (link.deviceOpen && link.linkActive) {
        const int command = link.lastCommandId.load();
        if (command == UpdateCommand::reset) {
            // The device restarts after the reset command; its return is awaited, not a loss. Its
            // handle goes now, so the node is free for the device to come back under.
            link.deviceOpen = false;
            hidTool.ReleaseHandle();
        } else if (command != UpdateCommand::connectStep) {
            qCDebug(lcUi) << "device out!!!";
            link.deviceIndex = 0;
            SLOT_USB_UnLink();
            link.currentDevicePath.clear();
        }
    }
}
