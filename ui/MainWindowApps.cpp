// The model applications: install, update, start and watch them, and take their messages.
#include "MainWindow.h"

#include "UiLogging.h"
#include "core/AppContext.h"
#include "device/link/HID_UsbTool.h"
#include "device/link/LinkState.h"
#include "flows/WindowTimings.h"
#include "net/CheckUpgrade.h"
#include "net/DownLoadFileHttps.h"
#include "net/VouchedDigest.h"
#include "platform/FolderLock.h"
#include "platform/Leftovers.h"
#include "platform/ProcessTable.h"
#include "platform/ZipExtractor.h"
#include "ui_MainWindow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTimer>

namespace {
const QString messageSeparator = QStringLiteral("__MR__");

// Model and package names come from the server and are joined to the application folder: only a
// plain file name may be, never a path or a step out of the folder.
bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// A package is downloaded under a name of our making: every model shares the folder, and a name
// taken from the URL could be an installed file's (another model's executable, or the model's own,
// which the package's removal after unpacking would then delete).
QString newPackageName() {
    return QStringLiteral(".korvane-") + QString::number(QRandomGenerator::global()->generate64(), 36) +
           QStringLiteral(".zip");
}

// The executables of every other model the window knows, from the list or from a record: a package
// must not write them.
QStringList otherModelsExecutables(const QList<ModelInfo>& models, const QString& own) {
    QStringList names;
    for (const ModelInfo& model : models)
        names << model.macName;
    QSettings settings(productWord, jsonDataGroup);
    names << settings.childKeys();
    QStringList executables;
    for (const QString& name : qAsConst(names)) {
        if (isPlainFileName(name) && name.compare(own, Qt::CaseInsensitive) != 0)
            executables << name + QStringLiteral(".exe");
    }
    executables.removeDuplicates();
    return executables;
}

QString launchTokenFor(const ModelInfo& record) {
    const QByteArray source = (record.macName + record.mcuVersion.left(7)).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(source, QCryptographicHash::Md5).toHex());
}

QString jsonText(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
} // namespace

void MainWindow::LaunchModelApp(bool autolink) {
    // Starting an application hides the window: never during a firmware update, and an install in
    // progress starts its own application when it is done.
    if (firmwareFlowRunning() || appInstalling) {
        qCDebug(lcUi) << "launch held back: firmware update or install in progress";
        return;
    }
    const int index = link.modelIndex.load();
    if (index < 0 || index >= app.modelList.size())
        return;
    const ModelInfo record = app.modelList.at(index);
    if (!isPlainFileName(record.macName)) {
        qCDebug(lcUi) << "model name is not a file name, not launched:" << record.macName;
        SetUIState(StateLaunchFailed);
        return;
    }
    launchMode = autolink;
    currentAppName = record.macName;
    const QString exe = appFolder + currentAppName + QStringLiteral(".exe");
    QSettings settings(productWord, jsonDataGroup);
    if (!QFileInfo::exists(exe)) {
        // Without its executable the application is not installed, whatever was recorded.
        settings.remove(currentAppName);
        DownloadModelApp(record.pcUrl, appFolder);
        return;
    }

    const QString stored = settings.value(currentAppName).toString();
    if (stored.isEmpty()) {
        settings.setValue(currentAppName, jsonText(record.modelObject));
    } else if (!declinedApps.contains(currentAppName)) {
        // Text that is not JSON reads as an empty object, so any uuid from the server differs.
        const QJsonObject recorded = QJsonDocument::fromJson(stored.toUtf8()).object();
        const QString offered = record.modelObject.value(QLatin1String("uuid")).toVariant().toString();
        const QString installed = recorded.value(QLatin1String("uuid")).toVariant().toString();
        if (offered != installed) {
            const bool accepted = askQuestion && askQuestion(tr("软件更新：") + currentAppName,
                                                             AppUpdateNotes(record.modelObject));
            if (accepted) {
                // Recorded once the new package is unpacked: a failed download keeps the update offered.
                DownloadModelApp(record.pcUrl, appFolder);
                return;
            }
            declinedApps << currentAppName;
        }
    }

    SetUIState(StateAppStarting);
    QTimer::singleShot(windowTimings().appStartDelayMs, this,
                       [this, autolink, exe, record] { launchStep(autolink, exe, record); });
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

void MainWindow::launchStep(bool autolink, const QString& exe, const ModelInfo& record) {
    runningAppName = FindRunningApp(QString());
    if (!runningAppName.isEmpty()) {
        SetUIState(StateAppRunning);
        qCDebug(lcUi) << "已经运行！请关闭后再运行";
        finishInstall();
        return;
    }
    launchToken = launchTokenFor(record);
    const QStringList arguments{appTitle, autolink ? QStringLiteral("autolink") : QStringLiteral("demo"),
                                launchToken};
    qCDebug(lcUi) << "~~~~~~~~~~~~~~~~~~~~~~~~~APP ok~~~~~~~~~~~~~~~~~~~~~~~~~~" << arguments;
    if (QProcess::startDetached(exe, arguments)) {
        removedSinceLaunch = false;
        hide();
        appWatchTimer->start(windowTimings().appWatchMs);
    } else {
        SetUIState(StateLaunchFailed);
        qCWarning(lcUi) << "fail: cannot start" << exe;
    }
    finishInstall();
}

void MainWindow::finishInstall() {
    if (!appInstalling)
        return;
    appInstalling = false;
    appFolderLock.reset();
    // A device that arrived during the install gets its turn, unless the window is now hidden
    // behind the application (then it waits for the window like any device plugged in meanwhile).
    runPendingDetection();
    detectionPending = false;
}

QString MainWindow::FindRunningApp(const QString& name) {
    const QString table = ProcessTable::snapshot();
    if (name.isEmpty()) {
        for (const ModelInfo& record : qAsConst(app.modelList)) {
            // An empty name would be found in any table.
            if (!record.macName.isEmpty() && table.contains(record.macName))
                return QString(record.macName).remove(QStringLiteral(".exe"));
        }
        return QString();
    }
    return table.contains(name) ? name : QString();
}

void MainWindow::Slot_CheckThisHideShow() {
    // Shown and moved on from the app-running state: nothing to watch for any more.
    if (!isHidden() && shownState != StateAppRunning) {
        appWatchTimer->stop();
        return;
    }
    if (!FindRunningApp(QString()).isEmpty())
        return;
    qCDebug(lcUi) << "~~~~~~~~~~Slot_CheckThisHideShow~~~~~~~~~~~";
    appWatchTimer->stop();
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
    // One package at a time; the one under way goes on and keeps the window's state.
    if (downloading || appInstalling) {
        qCWarning(lcUi) << "package download not started: another one is under way";
        return;
    }
    if (url.isEmpty() || folder.isEmpty()) {
        qCWarning(lcUi) << "package download not started: no package URL";
        SetUIState(StateDownloadFailed);
        return;
    }
    downloading = true;
    appInstalling = true;
    // What an install that was cut short (a crash, kill -9) left goes first, unless another copy of
    // the program is installing here right now; this one's work is then guarded the same way.
    QDir().mkpath(folder);
    appFolderLock = std::make_shared<FolderLock>(folder);
    if (appFolderLock->tryExclusive())
        Leftovers::removeFiles(folder);
    appFolderLock->holdShared();
    // The package belongs to the current model; a device identified meanwhile changes nothing here.
    const int index = link.modelIndex.load();
    packageRecord = index >= 0 && index < app.modelList.size() ? app.modelList.at(index) : ModelInfo();

    ui->QCheck_Bar->setRange(0, 100);
    SetUIState(StateDownloading);
    SetModelButtonsDisabled(true);

    auto* downloader = new DownLoadFileHttps(url, folder, this);
    downloader->setFileName(newPackageName());
    // Where the server vouches for the package, only that package is unpacked and run.
    downloader->setExpectedSha256(vouchedSha256(packageRecord.modelObject));
    connect(downloader, &DownLoadFileHttps::sigDownFailed, this, &MainWindow::SlotDownload_Failed);
    connect(downloader, &DownLoadFileHttps::sigProgress, this, &MainWindow::sigProgress);
    connect(downloader, &DownLoadFileHttps::sigDownloadFinished, this, &MainWindow::sigDownloadFinished);
    // One downloader per package; it goes once its download has ended.
    connect(downloader, &DownLoadFileHttps::sigDownFailed, downloader, &QObject::deleteLater);
    connect(downloader, &DownLoadFileHttps::sigDownloadFinished, downloader, &QObject::deleteLater);
    const bool started = downloader->downloadFile();
    packageFileName = QFileInfo(downloader->targetPath()).fileName();
    if (!started) {
        qCWarning(lcUi) << "package download not started:" << url;
        downloading = false;
        SetUIState(StateDownloadFailed);
        if (downloader->failure() == DownLoadFileHttps::Failure::NoRoom)
            ui->label_nodevice_ties->setText(tr("磁盘空间不足，请清理磁盘后重试"));
        downloader->deleteLater();
        endInstall();
    }
}

void MainWindow::endInstall() {
    packageRecord = ModelInfo();
    finishInstall();
}

void MainWindow::sltProgress(qreal progress) {
    // A late report must not cover the state a download ended in.
    if (!downloading)
        return;
    const qreal percent = progress * 100;
    if (!(percent <= 100))
        return;
    ui->QCheck_Bar->setValue(int(percent));
    ui->label_check_nodevice->setText(tr("应用下载进度：%1%").arg(percent, 0, 'f', 2));
}

void MainWindow::sltDownloadFinished() {
    downloading = false;
    ui->QCheck_Bar->setRange(0, 0);
    SetUIState(StateDownloadComplete);

    // The record names the package's own model, whatever was detected while it downloaded.
    const QJsonObject object = packageRecord.modelObject;
    checkUpgrade->saveAppDownloadLog(object.value(QLatin1String("macName")).toString(),
                                     object.value(QLatin1String("version")).toString());
    QTimer::singleShot(windowTimings().unpackDelayMs, this, &MainWindow::Extrall_ZIPFile);
}

void MainWindow::SlotDownload_Failed() {
    qCWarning(lcUi) << "package download failed:" << packageFileName;
    downloading = false;
    SetUIState(StateDownloadFailed);
    // A full disk is not the network's fault.
    const auto* downloader = qobject_cast<DownLoadFileHttps*>(sender());
    if (downloader && downloader->failure() == DownLoadFileHttps::Failure::NoRoom)
        ui->label_nodevice_ties->setText(tr("磁盘空间不足，请清理磁盘后重试"));
    endInstall();
}

void MainWindow::Extrall_ZIPFile() {
    const ModelInfo record = packageRecord;
    if (!isPlainFileName(record.macName) || !isPlainFileName(packageFileName)) {
        qCWarning(lcUi) << "package not unpacked: not a plain file name:" << record.macName
                        << packageFileName;
        SetUIState(StateLaunchFailed);
        endInstall();
        return;
    }
    currentAppName = record.macName;
    const QString zip = appFolder + packageFileName;
    const QString exe = appFolder + currentAppName + QStringLiteral(".exe");

    runningAppName = FindRunningApp(currentAppName);
    if (!runningAppName.isEmpty()) {
        if (showNotice)
            showNotice(tr("提示"), tr("应用%1运行中，请关闭").arg(runningAppName));
        qCDebug(lcUi) << "已经运行！请关闭后再运行";
        QTimer::singleShot(windowTimings().unpackRetryMs, this, &MainWindow::Extrall_ZIPFile);
        return;
    }

    // The executable is replaced with the rest once everything is unpacked; a package without it,
    // or one that fails, leaves the installed application as it was.
    // Another model's executable is that model's: a package that would write it is refused whole.
    const ZipExtractor::Result result = ZipExtractor::extractAll(
        zip, appFolder, ZipExtractor::Limits(), currentAppName + QStringLiteral(".exe"),
        otherModelsExecutables(app.modelList, currentAppName));
    if (result.ok && QFileInfo(exe).isFile()) {
        // Packages made on systems without Unix modes unpack as plain files; this one is run.
        QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ReadOwner | QFile::ExeOwner);
        // Now the new version is installed, and only now is it recorded as such.
        QSettings(productWord, jsonDataGroup).setValue(currentAppName, jsonText(record.modelObject));
        SetUIState(StateAppStarting);
        const bool autolink = launchMode;
        packageRecord = ModelInfo();
        QTimer::singleShot(windowTimings().appStartDelayMs, this,
                           [this, autolink, exe, record] { launchStep(autolink, exe, record); });
        QTimer::singleShot(windowTimings().packageDeleteDelayMs, this, [zip] {
            const bool removed = QFile::remove(zip);
            qCDebug(lcUi) << "DEL ZIP FILE:::::" << (removed ? "true" : "false");
        });
    } else {
        qCWarning(lcUi) << "unpacking failed:" << zip
                        << (result.ok ? QStringLiteral("no executable %1").arg(exe) : result.error);
        SetUIState(StateDownloadFailed);
        // The package arrived: the network is not to blame.
        ui->label_check_nodevice->setText(tr("应用安装失败"));
        ui->label_nodevice_ties->setText(result.noRoom ? tr("磁盘空间不足，请清理磁盘后重试")
                                                       : tr("应用安装包无法安装，请联系服务商"));
        // Under its name of our making it is of no use to anyone; the next attempt downloads anew.
        QFile::remove(zip);
        endInstall();
    }
    SetModelButtonsDisabled(false);
}

void MainWindow::onAppMessage(const QString& text) {
    // During a firmware update nothing may take the window away from it.
    if (firmwareFlowRunning())
        return;
    qCDebug(lcUi) << "recevice" << text;
    const QStringList fields = text.split(messageSeparator, Qt::KeepEmptyParts);
    const QString command = fields.last();
    const QString first = fields.first();

    if (command == QLatin1String("close")) {
        appWatchTimer->stop();
        bringBack();
        SetModelButtonsDisabled(false);
        hidTool.EnumHidDevices();
        const bool deviceThere = !link.devicePaths.isEmpty() || !noDeviceAfterRemoval;
        if (deviceThere && !launchToken.isEmpty() && first == launchToken && !removedSinceLaunch)
            SetUIState(StateCurrentModel);
        else
            SetUIState(StateNoDevice);
    } else if (command == QLatin1String("not_support_model")) {
        appWatchTimer->stop();
        bringBack();
        hidTool.EnumHidDevices();
        if (link.devicePaths.isEmpty() && noDeviceAfterRemoval) {
            SetUIState(StateUnsupported);
        } else {
            link.linkActive = false;
            AutoConnectDevice(true);
        }
    } else if (command == QLatin1String("new_model_recheck_sn")) {
        QTimer::singleShot(windowTimings().recheckDelayMs, this, [this] {
            appWatchTimer->stop();
            bringBack();
            AutoConnectDevice(true);
        });
    }
}
