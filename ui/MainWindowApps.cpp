// The model applications as the window shows them: the application flow installs, updates, starts
// and watches them and takes their messages; the window maps its states and ends to its own
// numbered states, texts and prompts.
#include "MainWindow.h"

#include "UiLogging.h"
#include "core/AppContext.h"
#include "device/link/HID_UsbTool.h"
#include "device/link/LinkState.h"
#include "flows/WindowTimings.h"
#include "net/CheckUpgrade.h"
#include "ui_MainWindow.h"

#include <QJsonArray>
#include <QTimer>

void MainWindow::setUpAppFlow(const QString& appFolder) {
    appFlow = new AppFlow(app.modelList, appFolder, this);
    // Read when asked: tests hand in their own boxes after the window is made.
    appFlow->setUpdateQuestion([this](const ModelInfo& record) {
        return askQuestion &&
               askQuestion(tr("软件更新：") + record.macName, AppUpdateNotes(record.modelObject));
    });
    appFlow->setRunningNotice([this](const QString& runningApp) {
        if (showNotice)
            showNotice(tr("提示"), tr("应用%1运行中，请关闭").arg(runningApp));
    });
    connect(appFlow, &AppFlow::stateChanged, this, &MainWindow::onAppFlowState);
    connect(appFlow, &AppFlow::progress, this, &MainWindow::sigProgress);
    connect(appFlow, &AppFlow::finished, this, &MainWindow::onAppFlowFinished);
    connect(appFlow, &AppFlow::applicationsEnded, this, &MainWindow::Slot_CheckThisHideShow);
    connect(appFlow, &AppFlow::messageReceived, this, &MainWindow::onAppMessage);
    // The applications we start find the channel by our title.
    appFlow->listen(appTitle);
}

void MainWindow::LaunchModelApp(bool autolink) {
    // Starting an application hides the window: never during a firmware update.
    if (firmwareFlowRunning()) {
        qCDebug(lcUi) << "launch held back: firmware update in progress";
        return;
    }
    const int index = app.modelIndex;
    if (index < 0 || index >= app.modelList.size())
        return;
    appFlow->launch(app.modelList.at(index), autolink);
}

QString MainWindow::AppUpdateNotes(const QJsonObject& object) const {
    QString wanted;
    if (app.languageCode == LanguageEnglish)
        wanted = QStringLiteral("en");
    else if (app.languageCode == LanguageChinese)
        wanted = QStringLiteral("zh");
    const QJsonValue log = object.value(QLatin1String("updateLog"));
    if (!wanted.isEmpty() && log.isArray()) {
        for (const QJsonValue& entry : log.toArray()) {
            const QJsonObject notes = entry.toObject();
            if (notes.value(QLatin1String("lang")).toString() == wanted)
                return notes.value(QLatin1String("log")).toString();
        }
    }
    return tr("检测到有新版本软件，是否更新？");
}

QString MainWindow::FindRunningApp(const QString& name) {
    return appFlow->findRunningApp(name);
}

void MainWindow::onAppFlowState(AppFlow::State state) {
    switch (state) {
    case AppFlow::State::Downloading:
        DownloadModelApp(appFlow->installRecord().pcUrl, appFlow->folder());
        break;
    case AppFlow::State::Downloaded:
        emit sigDownloadFinished();
        break;
    case AppFlow::State::Starting:
        SetUIState(StateAppStarting);
        // After an unpacking: the package is installed.
        if (appFlow->installing())
            Extrall_ZIPFile();
        break;
    default:
        // Asking: the question box is the state; WaitingForOldCopy: the notice is; Watching and
        // Idle: what the run's end or the window's own state shows.
        break;
    }
}

void MainWindow::onAppFlowFinished(FlowResult result, const QString& reason) {
    qCDebug(lcUi) << "application flow" << flowResultName(result) << reason;
    switch (appFlow->failure()) {
    case AppFlow::Failure::None:
        // Started: the application has the screen until it ends or says it closes.
        if (result == FlowResult::Done)
            hide();
        break;
    case AppFlow::Failure::NotAFileName:
    case AppFlow::Failure::StartFailed:
        SetUIState(StateLaunchFailed);
        break;
    case AppFlow::Failure::DownloadFailed:
    case AppFlow::Failure::DownloadNoRoom:
        SlotDownload_Failed();
        break;
    case AppFlow::Failure::BadPackage:
    case AppFlow::Failure::InstallNoRoom:
        Extrall_ZIPFile();
        break;
    case AppFlow::Failure::AlreadyRunning:
        SetUIState(StateAppRunning);
        break;
    }
}

void MainWindow::Slot_CheckThisHideShow() {
    // Shown and moved on from the app-running state: nothing to bring back.
    if (!isHidden() && shownState != StateAppRunning)
        return;
    qCDebug(lcUi) << "~~~~~~~~~~Slot_CheckThisHideShow~~~~~~~~~~~";
    bringBack();
    SetModelButtonsDisabled(false);
    SetUIState(StateCurrentModel);
}

void MainWindow::bringBack() {
    // show() alone keeps a minimised window minimised (and, with some window managers, unmapped).
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::DownloadModelApp(const QString& url, const QString& folder) {
    qCDebug(lcUi) << "package download:" << url << "into" << folder;
    ui->QCheck_Bar->setRange(0, 100);
    SetUIState(StateDownloading);
    SetModelButtonsDisabled(true);
}

void MainWindow::sltProgress(qreal progress) {
    // A late report must not cover the state a download ended in.
    if (appFlow->state() != AppFlow::State::Downloading)
        return;
    const qreal percent = progress * 100;
    if (!(percent <= 100))
        return;
    ui->QCheck_Bar->setValue(int(percent));
    ui->label_check_nodevice->setText(tr("应用下载进度：%1%").arg(percent, 0, 'f', 2));
}

void MainWindow::sltDownloadFinished() {
    ui->QCheck_Bar->setRange(0, 0);
    SetUIState(StateDownloadComplete);
    // The record names the package's own model, whatever was detected while it downloaded.
    const QJsonObject object = appFlow->installRecord().modelObject;
    checkUpgrade->saveAppDownloadLog(object.value(QLatin1String("macName")).toString(),
                                     object.value(QLatin1String("version")).toString());
}

void MainWindow::SlotDownload_Failed() {
    SetUIState(StateDownloadFailed);
    // A full disk is not the network's fault.
    if (appFlow->failure() == AppFlow::Failure::DownloadNoRoom)
        ui->label_nodevice_ties->setText(tr("磁盘空间不足，请清理磁盘后重试"));
}

void MainWindow::Extrall_ZIPFile() {
    // The unpacking has ended: installed, or failed with the package at fault (or the disk).
    const AppFlow::Failure failure = appFlow->failure();
    if (failure == AppFlow::Failure::BadPackage || failure == AppFlow::Failure::InstallNoRoom) {
        SetUIState(StateDownloadFailed);
        // The package arrived: the network is not to blame.
        ui->label_check_nodevice->setText(tr("应用安装失败"));
        ui->label_nodevice_ties->setText(failure == AppFlow::Failure::InstallNoRoom
                                             ? tr("磁盘空间不足，请清理磁盘后重试")
                                             : tr("应用安装包无法安装，请联系服务商"));
    }
    SetModelButtonsDisabled(false);
}

void MainWindow::onAppMessage(AppFlow::Message message, bool fromOwnLaunch) {
    // During a firmware update nothing may take the window away from it.
    if (firmwareFlowRunning())
        return;
    switch (message) {
    case AppFlow::Message::Close: {
        appFlow->stopWatching();
        bringBack();
        SetModelButtonsDisabled(false);
        hidTool.EnumHidDevices();
        const bool deviceThere = !link.devicePaths.isEmpty() || !appFlow->noDeviceAfterRemoval();
        SetUIState(deviceThere && fromOwnLaunch ? StateCurrentModel : StateNoDevice);
        break;
    }
    case AppFlow::Message::NotSupportModel:
        appFlow->stopWatching();
        bringBack();
        hidTool.EnumHidDevices();
        if (link.devicePaths.isEmpty() && appFlow->noDeviceAfterRemoval()) {
            SetUIState(StateUnsupported);
        } else {
            link.linkActive = false;
            AutoConnectDevice(true);
        }
        break;
    case AppFlow::Message::RecheckSn:
        QTimer::singleShot(windowTimings().recheckDelayMs, this, [this] {
            appFlow->stopWatching();
            bringBack();
            AutoConnectDevice(true);
        });
        break;
    }
}
