/*
 * Drives one update through a fixed order of stages. start checks the download address, the target
 * file, package ownership and write access, then polls the process table until the program has
 * ended. beginDownload fetches into a locked staging folder beside the program, and onDownloaded
 * installs, unpacking a ZIP first if needed. postRecord then posts the record whatever the install
 * result was, and onRecordDone ends the run in Done or Failed. Both fail and onRecordDone go
 * through cleanUp, which stops the timers, drops the downloader and the reply, and releases the
 * lock before the staging folder goes.
 */
#include "SelfUpdate.h"

#include "ProgramFile.h"
#include "net/DownLoadFileHttps.h"
#include "net/PackageOwner.h"
#include "platform/FolderLock.h"
#include "platform/Leftovers.h"
#include "platform/ProcessTable.h"
#include "platform/ZipExtractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryDir>

Q_LOGGING_CATEGORY(lcUpdater, "korvane.updater")

namespace {
// Reads up to bytes from the start of path. An unreadable file yields an empty array, which isZip
// rejects, so the download is then treated as the bare program.
QByteArray head(const QString& path, int bytes) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

bool isZip(const QByteArray& header) {
    // Only the four-byte ZIP local-file signature counts. An empty or shorter header fails
    // startsWith.
    return header.startsWith("PK\x03\x04");
}

// Names each staging folder. beginDownload also uses it to find the leftovers of earlier runs, so
// both uses must share this one value.
const QString stagingPrefix = QStringLiteral(".korvane-update-");
} // namespace

SelfUpdate::SelfUpdate(const UpdaterArguments& arguments, QObject* parent)
    : QObject(parent), m_arguments(arguments) {
    connect(&m_poll, &QTimer::timeout, this, &SelfUpdate::poll);
    m_recordTimeout.setSingleShot(true);
    // Aborting the reply makes it emit finished, so a record that stalls still reaches
    // onRecordDone and the update still ends.
    connect(&m_recordTimeout, &QTimer::timeout, this, [this] {
        if (m_record)
            m_record->abort();
    });
}

SelfUpdate::~SelfUpdate() {
    // Destroying the object mid-run still releases the lock and removes the staging folder.
    cleanUp();
}

void SelfUpdate::setStage(Stage stage) {
    m_stage = stage;
    qCDebug(lcUpdater) << "stage" << stage;
    emit stageChanged(stage);
}

void SelfUpdate::fail(Failure failure, const QString& detail) {
    // Done and Failed are final: a later failure keeps the first reason and emits no second
    // finished.
    if (m_stage == Stage::Done || m_stage == Stage::Failed)
        return;
    m_failure = failure;
    m_detail = detail;
    qCWarning(lcUpdater) << "update failed:" << failure << detail;
    // Runs before the stage change and the signal, so listeners of finished already find the
    // staging folder gone.
    cleanUp();
    setStage(Stage::Failed);
    emit finished(false);
}

void SelfUpdate::cleanUp() {
    m_poll.stop();
    m_recordTimeout.stop();
    // Possibly called from the downloader's own signal: let it finish before it goes.
    if (m_download) {
        // Disconnecting keeps a late signal from reaching fail or onDownloaded after the run has
        // ended.
        m_download->disconnect(this);
        m_download->deleteLater();
    }
    if (m_record) {
        m_record->disconnect(this);
        // abort emits finished; the connection to onRecordDone is cut just before it, so that slot
        // does not run again.
        m_record->abort();
        m_record->deleteLater();
    }
    // The lock first: a folder with an open lock file in it cannot be removed everywhere.
    m_stagingLock.reset();
    m_staging.reset();
}

void SelfUpdate::start() {
    // start runs only once; a second call is ignored, even after Failed.
    if (m_stage != Stage::Idle)
        return;
    if (m_arguments.downloadUrl.isEmpty())
        return fail(Failure::NoDownload, QStringLiteral("no download address"));
    if (m_arguments.downloadUrl.scheme().toLower() != QLatin1String("https"))
        return fail(Failure::InsecureDownload, m_arguments.downloadUrl.toDisplayString());

    const QFileInfo program(m_arguments.programPath);
    // canonicalFilePath resolves links and gives an empty string for a missing file, so the file
    // that is replaced is the one a link points to.
    m_target = program.canonicalFilePath();
    if (m_target.isEmpty() || !QFileInfo(m_target).isFile())
        return fail(Failure::InstallFailed,
                    QStringLiteral("%1: no such program file").arg(m_arguments.programPath));
    // Checked before write access: root may write there, but the package database would then
    // describe a program that is no longer there.
    const QString package = owningPackage(m_target);
    if (!package.isEmpty())
        return fail(Failure::PackageManaged,
                    QStringLiteral("%1 belongs to the package %2").arg(m_target, package));
    const QString folder = QFileInfo(m_target).absolutePath();
    // An empty string means the folder allows the replace; otherwise the string is the reason and
    // becomes the failure detail.
    const QString notReplaceable = ProgramFile::checkReplaceable(folder);
    if (!notReplaceable.isEmpty())
        return fail(Failure::NotWritable, notReplaceable);

    setStage(Stage::Waiting);
    m_waited.start();
    m_poll.start(m_timings.pollMs);
    // Polls once at once, so a program that has already ended does not wait a full interval (250
    // ms by default).
    poll();
}

void SelfUpdate::cancel() {
    // Once Installing begins, the install decides the outcome, so a later cancel is ignored.
    if (m_stage == Stage::Idle || m_stage == Stage::Waiting || m_stage == Stage::Downloading)
        fail(Failure::Cancelled, QStringLiteral("cancelled"));
}

void SelfUpdate::poll() {
    if (m_stage != Stage::Waiting)
        return;
    if (ProcessTable::isRunning(m_target)) {
        // The user is asked only once. With the default timings the signal fires on the first poll
        // at or after 15 s, while the waiting itself has no limit.
        if (!m_askedToClose && m_waited.elapsed() >= m_timings.stillRunningAfterMs) {
            m_askedToClose = true;
            emit programStillRunning();
        }
        return;
    }
    m_poll.stop();
    beginDownload();
}

void SelfUpdate::beginDownload() {
    // Beside the program, so the finished file moves into place with one rename on the same file
    // system; private to this user until then.
    const QString folder = QFileInfo(m_target).absolutePath();
    // Folders of updaters that were cut short (kill -9) go first; one at work holds its folder's lock.
    Leftovers::removeFolders(folder, stagingPrefix);
    m_staging =
        std::make_unique<QTemporaryDir>(folder + QLatin1Char('/') + stagingPrefix + QStringLiteral("XXXXXX"));
    if (!m_staging->isValid())
        return fail(Failure::NotWritable, m_staging->errorString());
    m_stagingLock = std::make_unique<FolderLock>(m_staging->path());
    // Held until cleanUp, which releases it before the folder is removed.
    m_stagingLock->holdShared();

    setStage(Stage::Downloading);
    m_download = new DownLoadFileHttps(m_arguments.downloadUrl.toString(),
                                       m_staging->filePath(QStringLiteral("download")), this);
    connect(m_download, &DownLoadFileHttps::sigProgress, this, &SelfUpdate::progress);
    connect(m_download, &DownLoadFileHttps::sigDownloadFinished, this, &SelfUpdate::onDownloaded);
    m_download->setExpectedSha256(m_arguments.sha256);
    connect(m_download, &DownLoadFileHttps::sigDownFailed, this, [this] {
        // The QPointer may already be null when the signal arrives, so it is tested before its
        // failure kind is read.
        fail(m_download && m_download->failure() == DownLoadFileHttps::Failure::NoRoom
                 ? Failure::NoRoom
                 : Failure::DownloadFailed,
             m_arguments.downloadUrl.toDisplayString());
    });
    // If the download does not start, the run fails at once, and cleanUp drops the connections
    // made above.
    if (!m_download->downloadFile())
        fail(Failure::DownloadFailed, QStringLiteral("download could not start"));
}

void SelfUpdate::onDownloaded() {
    // The path is copied first. deleteLater keeps the downloader alive until the event loop runs
    // again.
    const QString downloaded = m_download->targetPath();
    m_download->deleteLater();
    setStage(Stage::Installing);
    // Sets the bar to full even if no progress signal reached 1.0.
    emit progress(1.0);
    QString error;
    // The install runs synchronously. Its result is kept until the record has been posted, which
    // happens whether the install succeeded or failed.
    m_installed = install(downloaded, &error);
    if (!m_installed)
        m_detail = error;
    postRecord();
}

QString SelfUpdate::findProgram(const QString& downloaded, QString* error) {
    // Four bytes are enough for the signature. A file that is not a ZIP goes on as the program
    // itself, still subject to the machine check.
    const QByteArray header = head(downloaded, 4);
    if (!isZip(header))
        return downloaded;

    const QString unpacked = m_staging->filePath(QStringLiteral("package"));
    const ZipExtractor::Result result = ZipExtractor::extractAll(downloaded, unpacked);
    if (!result.ok) {
        *error = QStringLiteral("package not unpacked: ") + result.error;
        // A NoRoom set here survives install, which otherwise turns every empty result into
        // NoProgram.
        if (result.noRoom)
            m_failure = Failure::NoRoom;
        return QString();
    }
    const QString name = QFileInfo(m_target).fileName();
    QStringList candidates{name};
    const QStringList top = QDir(unpacked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // The nested name is tried only when the package root holds exactly one entry and that entry
    // is a folder. For example, a root holding only dist/ adds dist/<name> after <name>.
    if (top.size() == 1 && QFileInfo(unpacked + QLatin1Char('/') + top.first()).isDir())
        candidates << top.first() + QLatin1Char('/') + name;
    for (const QString& candidate : candidates) {
        const QString path = unpacked + QLatin1Char('/') + candidate;
        // The candidate must be in the extractor's written list as well as on disk, so only a file
        // this package produced is accepted.
        if (result.written.contains(candidate) && QFileInfo(path).isFile())
            return path;
    }
    *error = QStringLiteral("the package holds no file named %1").arg(name);
    return QString();
}

bool SelfUpdate::install(const QString& downloaded, QString* error) {
    const QString program = findProgram(downloaded, error);
    if (program.isEmpty()) {
        if (m_failure != Failure::NoRoom)
            m_failure = Failure::NoProgram;
        return false;
    }
    // Only after the machine check is the target file touched.
    if (!ProgramFile::isProgramForThisMachine(program)) {
        *error = QStringLiteral("not a program for this machine");
        m_failure = Failure::NoProgram;
        return false;
    }
    if (!ProgramFile::replace(program, m_target, error)) {
        m_failure = Failure::InstallFailed;
        return false;
    }
    qCDebug(lcUpdater) << "installed" << m_target;
    return true;
}

void SelfUpdate::postRecord() {
    setStage(Stage::Reporting);
    // Created once and parented to this object, so it outlives each reply.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_arguments.recordUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::SecureProtocols);
    // Peer verification is forced on a copy of the default configuration; the default itself is
    // left unchanged.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    m_record = m_network->post(request, m_arguments.recordBody);
    connect(m_record, &QNetworkReply::finished, this, &SelfUpdate::onRecordDone);
    // With the default 15000 ms, a record server that never answers delays the end of the run by
    // at most 15 s.
    m_recordTimeout.start(m_timings.recordTimeoutMs);
}

void SelfUpdate::onRecordDone() {
    m_recordTimeout.stop();
    // m_record is cleared first, so the cleanUp below does not abort and delete this reply a
    // second time.
    QNetworkReply* reply = m_record;
    m_record = nullptr;
    if (reply) {
        // The record is a courtesy to the server; its failure does not undo the update.
        qCDebug(lcUpdater) << "download record:"
                           << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                           << reply->errorString();
        reply->deleteLater();
    }
    // A failed install ends as Failed with the reason install set, but only after the record has
    // been posted.
    if (!m_installed)
        return fail(m_failure, m_detail);
    cleanUp();
    setStage(Stage::Done);
    emit finished(true);
}
