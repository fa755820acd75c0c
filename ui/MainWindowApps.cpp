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
#include "net/NetFailure.h"
#include "ui_MainWindow.h"

#include <QJsonArray>
#include <QLocale>
#include <QRect>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace {
// Where the bar and the download's controls go while a package downloads: the bar makes room for
// the Cancel button beside it; the size line sits below.
const QRect barBesideCancel(40, 145, 280, 18);

QLocale interfaceLocale(int languageCode) {
    switch (languageCode) {
    case LanguageEnglish:
        return QLocale(QLocale::English, QLocale::UnitedStates);
    case LanguageSpanish:
        return QLocale(QLocale::Spanish, QLocale::Spain);
    default:
        return QLocale(QLocale::Chinese, QLocale::China);
    }
}

// A size as a download shows it: bytes, whole KB below a megabyte, MB with one decimal, GB with two.
QString sizeText(qint64 bytes, const QLocale& locale) {
    const double kb = 1024.0;
    if (bytes < kb)
        return QStringLiteral("%1 B").arg(locale.toString(bytes));
    if (bytes < kb * kb)
        return QStringLiteral("%1 KB").arg(locale.toString(qRound64(bytes / kb)));
    if (bytes < kb * kb * kb)
        return QStringLiteral("%1 MB").arg(locale.toString(bytes / (kb * kb), 'f', 1));
    return QStringLiteral("%1 GB").arg(locale.toString(bytes / (kb * kb * kb), 'f', 2));
}

// 0:42, 12:05, 1:02:03.
QString durationText(qint64 seconds) {
    const qint64 h = seconds / 3600, m = (seconds / 60) % 60, s = seconds % 60;
    const QString ss = QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(ss);
    return QStringLiteral("%1:%2").arg(m).arg(ss);
}
} // namespace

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
    connect(appFlow, &AppFlow::transferred, this, &MainWindow::showTransfer);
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
    case AppFlow::State::Unpacking:
        showUnpacking();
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
    if (result == FlowResult::Cancelled && appFlow->downloadCancelled()) {
        // Back to where the user was. A state that led into the download by itself (a detection,
        // a firmware step) would start it again: the model found, or no device, is shown instead.
        static const int resting[] = {StateNoDevice,    StateAppRunning,          StateCurrentModel,
                                      StateUnsupported, StateNoApplication,       StateDeviceNoAccess,
                                      StateDeviceBusy,  StateFirmwareInterrupted, StateDeviceNotBack};
        const int before = stateBeforeDownload;
        stateBeforeDownload = -1;
        if (std::find(std::begin(resting), std::end(resting), before) != std::end(resting))
            SetUIState(before);
        else
            SetUIState(hidTool.EnumHidDevices() ? StateCurrentModel : StateNoDevice);
        SetModelButtonsDisabled(false);
        return;
    }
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
    // A retry after a failed download goes back, when cancelled, to what came before the failure.
    if (shownState != StateDownloadFailed && shownState != StateLaunchFailed)
        stateBeforeDownload = shownState;
    ui->QCheck_Bar->setRange(0, 100);
    ui->QCheck_Bar->setValue(0);
    SetUIState(StateDownloading);
    ui->label_download_size->setText(QString());
    showDownloadControls(true);
    SetModelButtonsDisabled(true);
}

void MainWindow::showDownloadControls(bool shown) {
    // The form's geometry, as the first state of the first window left it (no download yet).
    static const QRect designed = ui->QCheck_Bar->geometry();
    ui->QCheck_Bar->setGeometry(shown ? barBesideCancel : designed);
    ui->QBtn_CancelDownload->setVisible(shown);
    ui->label_download_size->setVisible(shown);
}

void MainWindow::on_QBtn_CancelDownload_clicked() {
    // The flow's end brings the state back.
    if (!appFlow->cancelDownload())
        qCDebug(lcUi) << "cancel: no package download under way";
}

void MainWindow::showTransfer(qint64 received, qint64 total, qint64 secondsLeft) {
    if (appFlow->state() != AppFlow::State::Downloading || shownState != StateDownloading)
        return;
    const QLocale locale = interfaceLocale(app.languageCode);
    const QString done = sizeText(received, locale), whole = sizeText(total, locale);
    // The time left only once the rate is known.
    ui->label_download_size->setText(
        secondsLeft < 0 ? QStringLiteral("%1 / %2").arg(done, whole)
                        : tr("%1 / %2，剩余 %3").arg(done, whole, durationText(secondsLeft)));
}

void MainWindow::showUnpacking() {
    // The package is complete; until the application starts, the panel says what takes the time.
    ui->label_check_nodevice->setText(tr("应用安装中"));
    ui->label_nodevice_ties->setText(tr("正在解压应用%1，请稍后").arg(appFlow->installRecord().macName));
    ui->label_nodevice_ties->show();
    ui->QCheck_Bar->setRange(0, 0);
    ui->QCheck_Bar->show();
}

bool MainWindow::retryAppDownload() {
    return shownState == StateDownloadFailed && appFlow->retryDownload();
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
    // The state blames the network; a full disk or the server is not its fault.
    if (appFlow->failure() == AppFlow::Failure::DownloadNoRoom) {
        ui->label_nodevice_ties->setText(tr("磁盘空间不足，请清理磁盘后重试"));
    } else {
        switch (appFlow->downloadNetFailure().kind()) {
        case NetFailure::Kind::ServerError:
            ui->label_nodevice_ties->setText(tr("服务器返回错误，请稍后重试"));
            break;
        case NetFailure::Kind::ServerUnreachable:
            ui->label_nodevice_ties->setText(tr("服务器无响应或拒绝连接，请稍后重试"));
            break;
        default:
            break;
        }
    }
    // The same package can be asked for again, without going through the model's button.
    ui->QBtn_RetryLink->setText(tr("重试"));
    ui->QBtn_RetryLink->show();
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
