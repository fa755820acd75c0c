#include "AppFlow.h"

#include "core/CallHandOver.h"
#include "core/FileNames.h"
#include "flows/FlowLogging.h"
#include "flows/WindowTimings.h"
#include "net/DownLoadFileHttps.h"
#include "net/VouchedDigest.h"
#include "platform/AppMessageChannel.h"
#include "platform/FolderLock.h"
#include "platform/Leftovers.h"
#include "platform/ProcessTable.h"
#include "platform/ZipExtractor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTimer>

namespace {
const QString messageSeparator = QStringLiteral("__MR__");

// A package is downloaded under a name of our making: every model shares the folder, and a name
// taken from the URL could be an installed file's (another model's executable, or the model's own,
// which the package's removal after unpacking would then delete).
QString newPackageName() {
    return QStringLiteral(".korvane-") + QString::number(QRandomGenerator::global()->generate64(), 36) +
           QStringLiteral(".zip");
}

// The executables of every other model known, from the list or from a record: a package must not
// write them.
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

QString jsonText(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
} // namespace

AppFlow::AppFlow(const QList<ModelInfo>& models, const QString& folder, QObject* parent)
    : QObject(parent), m_models(models), m_folder(folder) {
    m_stepTimer = new QTimer(this);
    m_stepTimer->setSingleShot(true);
    // The one step that a pause leads to depends on where the run is.
    connect(m_stepTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Downloaded || m_state == State::WaitingForOldCopy)
            unpack();
        else if (m_state == State::Starting)
            startApplication();
    });
    m_watchTimer = new QTimer(this);
    connect(m_watchTimer, &QTimer::timeout, this, &AppFlow::onWatchTick);
    m_handOver = new CallHandOver(this);
}

AppFlow::~AppFlow() {
    // An unpacking under way ends first: it works in the folder the lock guards, and hands its
    // result to this object.
    if (m_unpacker.joinable())
        m_unpacker.join();
}

QString AppFlow::launchTokenFor(const ModelInfo& record) {
    const QByteArray source = (record.macName + record.mcuVersion.left(7)).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(source, QCryptographicHash::Md5).toHex());
}

bool AppFlow::listen(const QString& title) {
    if (!m_channel) {
        m_channel = new AppMessageChannel(this);
        connect(m_channel, &AppMessageChannel::messageReceived, this, &AppFlow::onChannelMessage);
    }
    return m_channel->listen(title);
}

void AppFlow::setState(State state) {
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

QString AppFlow::executableOf(const QString& macName) const {
    return m_folder + macName + QStringLiteral(".exe");
}

bool AppFlow::launch(const ModelInfo& record, bool autolink) {
    // An install in progress starts its own application when it is done.
    if (m_installing || m_state == State::Asking) {
        qCDebug(lcFlows) << "launch held back: an install or its question is under way";
        return false;
    }
    if (m_state == State::Starting) {
        m_stepTimer->stop();
        finish(FlowResult::Cancelled, Failure::None, QStringLiteral("a newer start took its place"));
    }
    stopWatching();
    m_active = true;
    m_failure = Failure::None;
    m_downloadCancelled = false;
    m_record = record;
    m_autolink = autolink;
    if (!isPlainFileName(record.macName)) {
        finish(FlowResult::Failed, Failure::NotAFileName,
               QStringLiteral("model name is not a file name: %1").arg(record.macName));
        return true;
    }
    const QString name = record.macName;
    QSettings settings(productWord, jsonDataGroup);
    if (!QFileInfo::exists(executableOf(name))) {
        // Without its executable the application is not installed, whatever was recorded.
        settings.remove(name);
        startDownload();
        return true;
    }

    const QString stored = settings.value(name).toString();
    if (stored.isEmpty()) {
        settings.setValue(name, jsonText(record.modelObject));
    } else if (!m_declined.contains(name)) {
        // Text that is not JSON reads as an empty object, so any uuid from the server differs.
        const QJsonObject recorded = QJsonDocument::fromJson(stored.toUtf8()).object();
        const QString offered = record.modelObject.value(QLatin1String("uuid")).toVariant().toString();
        const QString installed = recorded.value(QLatin1String("uuid")).toVariant().toString();
        if (offered != installed) {
            setState(State::Asking);
            const bool accepted = m_askUpdate && m_askUpdate(record);
            setState(State::Idle);
            if (accepted) {
                // Recorded once the new package is unpacked: a failed download keeps the update offered.
                startDownload();
                return true;
            }
            m_declined << name;
        }
    }
    setState(State::Starting);
    m_stepTimer->start(windowTimings().appStartDelayMs);
    return true;
}

void AppFlow::startDownload() {
    const ModelInfo& record = m_record;
    m_downloadNetFailure = NetFailure();
    if (record.pcUrl.isEmpty() || m_folder.isEmpty()) {
        finish(FlowResult::Failed, Failure::DownloadFailed, QStringLiteral("no package URL"));
        return;
    }
    m_installing = true;
    // What an install that was cut short (a crash, kill -9) left goes first, unless another copy of
    // the program is installing here right now; this one's work is then guarded the same way.
    QDir().mkpath(m_folder);
    m_folderLock = std::make_unique<FolderLock>(m_folder);
    if (m_folderLock->tryExclusive())
        Leftovers::removeFiles(m_folder);
    m_folderLock->holdShared();
    // The package belongs to this model, whatever the front end turns to meanwhile.
    m_installRecord = record;
    setState(State::Downloading);

    auto* downloader = new DownLoadFileHttps(record.pcUrl, m_folder, this);
    m_download = downloader;
    downloader->setFileName(newPackageName());
    // Where the server vouches for the package, only that package is unpacked and run.
    downloader->setExpectedSha256(vouchedSha256(record.modelObject));
    connect(downloader, &DownLoadFileHttps::sigDownFailed, this,
            [this, downloader] { onDownloadFailed(int(downloader->failure()), downloader->netFailure()); });
    connect(downloader, &DownLoadFileHttps::sigProgress, this, [this](qreal fraction) {
        // A late report must not cover the state a download ended in.
        if (m_state == State::Downloading)
            emit progress(fraction);
    });
    m_clock.start();
    m_estimate.start(0);
    connect(downloader, &DownLoadFileHttps::sigReceived, this, [this](qint64 received, qint64 total) {
        if (m_state != State::Downloading)
            return;
        m_estimate.update(received, total, m_clock.elapsed());
        emit transferred(received, total, m_estimate.secondsLeft());
    });
    connect(downloader, &DownLoadFileHttps::sigDownloadFinished, this, &AppFlow::onDownloaded);
    // One downloader per package; it goes once its download has ended.
    connect(downloader, &DownLoadFileHttps::sigDownFailed, downloader, &QObject::deleteLater);
    connect(downloader, &DownLoadFileHttps::sigDownloadFinished, downloader, &QObject::deleteLater);
    const bool started = downloader->downloadFile();
    m_packageName = QFileInfo(downloader->targetPath()).fileName();
    if (!started) {
        qCWarning(lcFlows) << "package download not started:" << record.pcUrl;
        const bool noRoom = downloader->failure() == DownLoadFileHttps::Failure::NoRoom;
        downloader->deleteLater();
        finish(FlowResult::Failed, noRoom ? Failure::DownloadNoRoom : Failure::DownloadFailed,
               QStringLiteral("package download not started: %1").arg(record.pcUrl));
    }
}

bool AppFlow::cancelDownload() {
    if (m_state != State::Downloading || !m_download)
        return false;
    // The downloader takes its partial file with it; the package's own name was never written.
    m_download->cancel();
    m_downloadCancelled = true;
    finish(FlowResult::Cancelled, Failure::None, QStringLiteral("package download cancelled"));
    return true;
}

bool AppFlow::retryDownload() {
    if (m_active || m_state != State::Idle ||
        (m_failure != Failure::DownloadFailed && m_failure != Failure::DownloadNoRoom))
        return false;
    m_active = true;
    m_failure = Failure::None;
    m_downloadCancelled = false;
    startDownload();
    return true;
}

void AppFlow::onDownloadFailed(int failure, const NetFailure& net) {
    const auto why = DownLoadFileHttps::Failure(failure);
    // A cancel ends the run itself.
    if (m_state != State::Downloading || why == DownLoadFileHttps::Failure::Cancelled)
        return;
    qCWarning(lcFlows).noquote() << "package download failed:" << m_installRecord.pcUrl << net.reason();
    m_downloadNetFailure = net;
    // The downloader has removed its partial file.
    if (why == DownLoadFileHttps::Failure::NoRoom)
        finish(FlowResult::Failed, Failure::DownloadNoRoom, QStringLiteral("the disk is full"));
    else if (why == DownLoadFileHttps::Failure::DigestMismatch)
        finish(FlowResult::Failed, Failure::DownloadFailed,
               QStringLiteral("the package is not the one the server vouched for"));
    else
        finish(FlowResult::Failed, Failure::DownloadFailed,
               QStringLiteral("package download failed: %1").arg(m_installRecord.pcUrl));
}

void AppFlow::onDownloaded() {
    if (m_state != State::Downloading)
        return;
    // The front end records the download as this state begins (it may block); the pause follows.
    setState(State::Downloaded);
    m_stepTimer->start(windowTimings().unpackDelayMs);
}

void AppFlow::unpack() {
    const ModelInfo record = m_installRecord;
    if (!isPlainFileName(record.macName) || !isPlainFileName(m_packageName)) {
        finish(FlowResult::Failed, Failure::NotAFileName,
               QStringLiteral("package not unpacked: not a plain file name: %1 %2")
                   .arg(record.macName, m_packageName));
        return;
    }
    const QString zip = m_folder + m_packageName;

    m_runningApp = findRunningApp(record.macName);
    if (!m_runningApp.isEmpty()) {
        setState(State::WaitingForOldCopy);
        qCDebug(lcFlows) << "已经运行！请关闭后再运行";
        // Asked again after each time the user has seen the notice, until the copy has closed.
        if (m_tellRunning)
            m_tellRunning(m_runningApp);
        if (m_state == State::WaitingForOldCopy)
            m_stepTimer->start(windowTimings().unpackRetryMs);
        return;
    }

    // Unpacked away from this thread, so that the front end stays alive through a large package.
    setState(State::Unpacking);
    const QString folder = m_folder;
    const QString required = record.macName + QStringLiteral(".exe");
    // Another model's executable is that model's: a package that would write it is refused whole.
    const QStringList forbidden = otherModelsExecutables(m_models, record.macName);
    CallHandOver* handOver = m_handOver;
    m_unpacker = std::thread([this, handOver, zip, folder, required, forbidden] {
        const ZipExtractor::Result result =
            ZipExtractor::extractAll(zip, folder, ZipExtractor::Limits(), required, forbidden);
        handOver->post([this, result] { onUnpacked(result); });
    });
}

void AppFlow::onUnpacked(const ZipExtractor::Result& result) {
    m_unpacker.join();
    const ModelInfo record = m_installRecord;
    const QString zip = m_folder + m_packageName;
    const QString exe = executableOf(record.macName);
    // The executable is replaced with the rest once everything is unpacked; a package without it,
    // or one that fails, leaves the installed application as it was.
    if (result.ok && QFileInfo(exe).isFile()) {
        // Packages made on systems without Unix modes unpack as plain files; this one is run.
        QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ReadOwner | QFile::ExeOwner);
        // Now the new version is installed, and only now is it recorded as such.
        QSettings(productWord, jsonDataGroup).setValue(record.macName, jsonText(record.modelObject));
        QTimer::singleShot(windowTimings().packageDeleteDelayMs, this, [zip] {
            const bool removed = QFile::remove(zip);
            qCDebug(lcFlows) << "DEL ZIP FILE:::::" << (removed ? "true" : "false");
        });
        m_record = record;
        setState(State::Starting);
        m_stepTimer->start(windowTimings().appStartDelayMs);
        return;
    }
    const QString why = result.ok ? QStringLiteral("no executable %1").arg(exe) : result.error;
    qCWarning(lcFlows) << "unpacking failed:" << zip << why;
    // Under its name of our making it is of no use to anyone; the next attempt downloads anew.
    QFile::remove(zip);
    finish(FlowResult::Failed, result.noRoom ? Failure::InstallNoRoom : Failure::BadPackage,
           QStringLiteral("package not installed: %1").arg(why));
}

void AppFlow::startApplication() {
    m_runningApp = findRunningApp(QString());
    if (!m_runningApp.isEmpty()) {
        qCDebug(lcFlows) << "已经运行！请关闭后再运行";
        finish(FlowResult::Failed, Failure::AlreadyRunning,
               QStringLiteral("application %1 runs already").arg(m_runningApp));
        return;
    }
    const QString exe = executableOf(m_record.macName);
    m_token = launchTokenFor(m_record);
    const QStringList arguments{appTitle, m_autolink ? QStringLiteral("autolink") : QStringLiteral("demo"),
                                m_token};
    qCDebug(lcFlows) << "~~~~~~~~~~~~~~~~~~~~~~~~~APP ok~~~~~~~~~~~~~~~~~~~~~~~~~~" << arguments;
    if (!QProcess::startDetached(exe, arguments)) {
        qCWarning(lcFlows) << "fail: cannot start" << exe;
        finish(FlowResult::Failed, Failure::StartFailed, QStringLiteral("cannot start %1").arg(exe));
        return;
    }
    m_removedSinceLaunch = false;
    startWatching();
    finish(FlowResult::Done, Failure::None, QStringLiteral("started %1").arg(exe));
}

void AppFlow::finish(FlowResult result, Failure failure, const QString& reason) {
    if (!m_active)
        return;
    m_active = false;
    m_installing = false;
    m_installRecord = ModelInfo();
    m_folderLock.reset();
    m_failure = failure;
    m_stepTimer->stop();
    if (m_state != State::Watching)
        setState(State::Idle);
    qCDebug(lcFlows) << "application run" << flowResultName(result) << reason;
    emit finished(result, reason);
}

void AppFlow::watch() {
    if (m_state != State::Idle && m_state != State::Watching) {
        // A run under way watches by itself once it has started its application.
        qCDebug(lcFlows) << "watch asked for while" << m_state;
        return;
    }
    startWatching();
}

void AppFlow::startWatching() {
    setState(State::Watching);
    m_watchTimer->start(windowTimings().appWatchMs);
}

void AppFlow::stopWatching() {
    m_watchTimer->stop();
    if (m_state == State::Watching)
        setState(State::Idle);
}

void AppFlow::onWatchTick() {
    if (!findRunningApp(QString()).isEmpty())
        return;
    stopWatching();
    emit applicationsEnded();
}

void AppFlow::deviceLeft(bool noneLeft) {
    m_removedSinceLaunch = true;
    if (noneLeft)
        m_noDeviceAfterRemoval = true;
}

void AppFlow::deviceArrived() {
    m_noDeviceAfterRemoval = false;
}

QString AppFlow::findRunningApp(const QString& name) const {
    const QString table = ProcessTable::snapshot();
    if (name.isEmpty()) {
        for (const ModelInfo& record : m_models) {
            // An empty name would be found in any table.
            if (!record.macName.isEmpty() && table.contains(record.macName))
                return QString(record.macName).remove(QStringLiteral(".exe"));
        }
        return QString();
    }
    return table.contains(name) ? name : QString();
}

void AppFlow::onChannelMessage(const QString& text) {
    qCDebug(lcFlows) << "recevice" << text;
    // A text without the separator is one field: both token and command.
    const QStringList fields = text.split(messageSeparator, Qt::KeepEmptyParts);
    const QString command = fields.last();
    const bool own = !m_token.isEmpty() && fields.first() == m_token && !m_removedSinceLaunch;
    if (command == QLatin1String("close"))
        emit messageReceived(Message::Close, own);
    else if (command == QLatin1String("not_support_model"))
        emit messageReceived(Message::NotSupportModel, own);
    else if (command == QLatin1String("new_model_recheck_sn"))
        emit messageReceived(Message::RecheckSn, own);
}
