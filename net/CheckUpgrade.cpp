#include "CheckUpgrade.h"
#include "ComputerId.h"
#include "NetLogging.h"
#include "PackageOwner.h"
#include "ServerSettings.h"

#include "app/AppGlobals.h"
#include "app/MainWindowPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

Q_LOGGING_CATEGORY(lcNet, "korvane.net")

namespace {

const QString collectionPath = QStringLiteral("api/v1/machine/collectionInfo?type=2&langMark=%1&name=");
const QString firmwarePath = QStringLiteral("api/v2/machine/pcFirmwareInfo");
const QString downloadLogPath = QStringLiteral("api/v1/machine/saveDownloadLog");
const QString selfUpdateLogPath = QStringLiteral("api/v1/machine/saveCollectionDownloadLog");
const QString updaterResource = QStringLiteral(":/exe/UpgradeSoftware.exe");
const QString updaterFileName = QStringLiteral("UpgradeSoftware.exe");

const char* errorName(QNetworkReply::NetworkError error) {
    return QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
}

// API requests speak TLS 1.2 only and verify the server against the trusted CAs.
QNetworkRequest apiRequest(const QString& path) {
    QNetworkRequest request(QUrl(serverBaseUrl + path));
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(QSsl::TlsV1_2);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(conf);
    return request;
}

// The file name of a URL: what follows the last "/" or "\" of its decoded path.
QString urlFileName(const QUrl& url) {
    const QString path = url.path(QUrl::FullyDecoded);
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// The updater is written to a folder only this user can write to: in a shared temporary folder
// another user could plant a file of that name that we could neither remove nor trust.
QString updaterFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

} // namespace

CheckUpgrade::CheckUpgrade(QObject* parent) : QObject(parent) {
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
    qCDebug(lcNet) << (QSslSocket::supportsSsl() ? "true" : "false");
    qCDebug(lcNet) << QSslSocket::sslLibraryBuildVersionString();
    qCDebug(lcNet) << QSslSocket::sslLibraryVersionString();
}

void CheckUpgrade::getRequest(const QString& path, int tag) {
    auto* manager = new QNetworkAccessManager(this);
    QNetworkReply* reply = manager->get(apiRequest(path));
    connect(reply, &QNetworkReply::finished, this, [this, reply, tag] { handleGetReply(reply, tag); });
    connect(reply, &QNetworkReply::errorOccurred, this, &CheckUpgrade::onRequestError);
}

QByteArray CheckUpgrade::encodeForm(const FormFields& fields) {
    // Everything outside the unreserved set is escaped, so "&", "=", "#" and "+" inside a key or
    // value reach the server as data and a space is %20.
    QByteArray body;
    for (const auto& field : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(field.first) + '=' + QUrl::toPercentEncoding(field.second);
    }
    return body;
}

void CheckUpgrade::postRequest(const QString& path, const FormFields& fields, int tag) {
    QCoreApplication::processEvents();
    auto* manager = new QNetworkAccessManager(this);
    QNetworkRequest request = apiRequest(path);
    const QByteArray body = encodeForm(fields);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    qCDebug(lcNet) << body;
    QNetworkReply* reply = manager->post(request, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, tag] { handlePostReply(reply, tag); });
}

void CheckUpgrade::handleGetReply(QNetworkReply* reply, int tag) {
    // The access manager was made for this one request; it would otherwise keep its connection open.
    reply->manager()->deleteLater();
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qCDebug(lcNet) << "POST request error: " << reply->errorString();
        emit loadOver();
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error == QJsonParseError::NoError && tag == TagCollectionInfo) {
        m_collectionReply = document.object();
        parseCollectionInfo();
    }
}

void CheckUpgrade::onRequestError(QNetworkReply::NetworkError error) {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    qCDebug(lcNet) << "Error:" << errorName(error) << reply->errorString();
    // Not released here: Qt may deliver the finished signal in a later event-loop pass, and a reply
    // already gone by then would never end the query. The finished handler releases it.
}

void CheckUpgrade::handlePostReply(QNetworkReply* reply, int tag) {
    reply->manager()->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qCDebug(lcNet) << "POST request error: " << reply->errorString();
        if (tag == TagFirmwareInfo && mainWindow)
            mainWindow->SetUIState(StateDetectionSuccessful);
    } else {
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        if (!document.isNull() && tag == TagFirmwareInfo)
            handleFirmwareInfo(document.object());
        else if (tag == TagDownloadLog)
            qCDebug(lcNet) << "download record answered" << document.toJson(QJsonDocument::Compact);
    }
    reply->deleteLater();
}

void CheckUpgrade::queryCollectionInfo() {
    m_collectionReply = QJsonObject();
    const QString langMark = languageCode == LanguageChinese ? QStringLiteral("zh") : QStringLiteral("en");
    getRequest(collectionPath.arg(langMark) + productWord, TagCollectionInfo);
}

void CheckUpgrade::parseCollectionInfo() {
    if (m_collectionReply.isEmpty() || !m_collectionReply.contains(QLatin1String("data")))
        return;
    m_collectionReceived = true;
    QJsonObject data = m_collectionReply.value(QLatin1String("data")).toObject();
    const QJsonValue macList = data.value(QLatin1String("macList"));
    if (macList.isArray())
        m_macList = macList.toArray();

    emit loadOver();

    const QJsonValue appListValue = data.value(QLatin1String("appList"));
    const QJsonArray appList = appListValue.isArray() ? appListValue.toArray() : QJsonArray();
    if (appList.isEmpty())
        return;
    if (appList.first().isObject())
        data = appList.first().toObject();

    const QString version = data.value(QLatin1String("version")).toString();
    if (version == appVersion)
        return;

    if (mainWindow)
        mainWindow->setSoftwareUpdating(true);
    const QString title = productWord + tr("软件更新");
    // Installed by the system's package manager: updated through it, never by our updater.
    const QString package = owningPackage(QCoreApplication::applicationFilePath());
    if (!package.isEmpty()) {
        qCDebug(lcNet) << "version" << version << "offered; installed by package" << package;
        if (m_notice)
            m_notice(title,
                     tr("检测到有新版本软件。本程序由系统的软件包管理器安装，请使用软件包管理器更新。"));
        if (mainWindow) {
            mainWindow->setSoftwareUpdating(false);
            mainWindow->AutoConnectDevice(true);
        }
        return;
    }
    const QString text = updateNotes(data, false);
    const bool accepted = m_question && m_question(title, text);
    if (accepted) {
        QJsonObject update;
        update.insert(QStringLiteral("macName"), productWord);
        // Left out when the server named no URL: the updater then gets the product name alone.
        if (data.contains(QLatin1String("url")))
            update.insert(QStringLiteral("pcUrl"), data.value(QLatin1String("url")));
        Upgrade_Software_Func(update);
    } else if (mainWindow) {
        mainWindow->setSoftwareUpdating(false);
        mainWindow->AutoConnectDevice(true);
    }
}

QString CheckUpgrade::updateNotes(const QJsonObject& object, bool isFirmware) const {
    QString wanted = QStringLiteral("en");
    if (languageCode == LanguageChinese)
        wanted = QStringLiteral("zh");
    else if (languageCode == LanguageSpanish)
        wanted = QStringLiteral("es");

    const QJsonValue log = object.value(QLatin1String("updateLog"));
    if (log.isArray()) {
        for (const QJsonValue& entry : log.toArray()) {
            const QJsonObject notes = entry.toObject();
            if (notes.value(QLatin1String("lang")).toString() == wanted)
                return notes.value(QLatin1String("log")).toString();
        }
    }
    return isFirmware ? tr("检测到有新固件，是否更新？") : tr("检测到有新版本软件，是否更新？");
}

void CheckUpgrade::queryFirmwareInfo() {
    const QString model = mainWindow ? mainWindow->currentModelName() : QString();
    const QString version = mainWindow ? mainWindow->currentDeviceVersion() : QString();
    postRequest(firmwarePath,
                {{QStringLiteral("macName"), model},
                 {QStringLiteral("firmwareVersion"), version},
                 {QStringLiteral("type"), QStringLiteral("1")}},
                TagFirmwareInfo);
}

void CheckUpgrade::handleFirmwareInfo(const QJsonObject& reply) {
    if (reply.isEmpty() || !reply.contains(QLatin1String("data"))) {
        if (mainWindow)
            mainWindow->SetUIState(StateDetectionSuccessful);
        return;
    }
    const QJsonValue dataValue = reply.value(QLatin1String("data"));
    QJsonObject offer;
    if (dataValue.isArray())
        offer = dataValue.toArray().at(0).toObject();
    else if (dataValue.isObject())
        offer = dataValue.toObject();
    const QJsonValue log = offer.value(QLatin1String("updateLog"));
    qCDebug(lcNet) << reply << (log.isArray() ? "true" : "false") << (log.isObject() ? "true" : "false")
                   << (offer.isEmpty() ? "true" : "false");

    if (!mainWindow)
        return;
    if (offer.isEmpty()) {
        mainWindow->SetUIState(StateDetectionSuccessful);
        return;
    }
    m_firmwareUrl = offer.value(QLatin1String("firmwareUrl")).toString();
    mainWindow->setFirmwareNotes(updateNotes(offer, true));
    mainWindow->SetUIState(StateFirmwareOffer);
}

void CheckUpgrade::downloadFirmware() {
    QString path;
    const int result = downloadToDocuments(m_firmwareUrl, path);
    if (result == 0 && QFileInfo(path).isFile()) {
        qCDebug(lcNet) << "download fireware----" << path;
        saveFirmwareDownloadLog();
        if (mainWindow)
            mainWindow->StartFirmwareUpdate(path);
    } else if (mainWindow) {
        mainWindow->SetUIState(StateFirmwareFailed);
    }
}

QNetworkReply* CheckUpgrade::fetchBlocking(QNetworkAccessManager& manager, const QString& url) {
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    // Timers, network and repaints go on; the user cannot click until the reply is in.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return reply;
}

namespace {
// The body of a finished blocking fetch, or -1 unless it came whole with status 200: a transfer
// cut short still carries status 200 and must not pass for a whole file.
int wholeBody(QNetworkReply* reply, QByteArray* body) {
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 ||
        reply->error() != QNetworkReply::NoError)
        return -1;
    *body = reply->readAll();
    return 0;
}

// 0 when written, -2 when the file cannot be opened or written whole. A shortened file is removed:
// it would pass for the whole one (a cached picture is never fetched again).
int writeWholeFile(const QString& path, const QByteArray& body) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -2;
    const bool written = file.write(body) == body.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        file.remove();
        return -2;
    }
    return 0;
}
} // namespace

int CheckUpgrade::downloadToDocuments(const QString& url, QString& path) {
    QNetworkAccessManager manager;
    QScopedPointer<QNetworkReply> reply(fetchBlocking(manager, url));
    QByteArray body;
    if (wholeBody(reply.data(), &body) != 0)
        return -1;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(documents);
    path = documents + QLatin1Char('/') + urlFileName(QUrl(url));
    if (QFileInfo(path).isFile())
        QFile::remove(path);
    return writeWholeFile(path, body);
}

int CheckUpgrade::downloadToFile(const QString& url, const QString& path) {
    QNetworkAccessManager manager;
    QScopedPointer<QNetworkReply> reply(fetchBlocking(manager, url));
    QByteArray body;
    if (wholeBody(reply.data(), &body) != 0)
        return -1;
    return writeWholeFile(path, body);
}

void CheckUpgrade::saveFirmwareDownloadLog() {
    const QString version = mainWindow ? mainWindow->currentDeviceVersion() : QString();
    if (version.isEmpty())
        return;
    postRequest(downloadLogPath,
                {{QStringLiteral("type"), QStringLiteral("1")},
                 {QStringLiteral("macName"), mainWindow->currentModelName()},
                 {QStringLiteral("additional"), appVersion},
                 {QStringLiteral("originVersion"), version},
                 {QStringLiteral("equipmentId"), computerId()},
                 {QStringLiteral("serialNo"), mainWindow->currentSerialNumber()}},
                TagDownloadLog);
}

void CheckUpgrade::saveAppDownloadLog(const QString& macName, const QString& version) {
    // The server expects this record joined as plain text, without percent-encoding.
    const QString body = QStringLiteral("type=2") + QStringLiteral("&macName=") + macName +
                         QStringLiteral("&originVersion=") + version + QStringLiteral("&equipmentId=") +
                         computerId();
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(serverBaseUrl + downloadLogPath));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    QScopedPointer<QNetworkReply> reply(manager.post(request, body.toUtf8()));
    QEventLoop loop;
    connect(reply.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (reply->error() != QNetworkReply::NoError)
        qCDebug(lcNet) << errorName(reply->error());
    qCDebug(lcNet) << "[DownloadPostRequest---REV]" << reply->readAll();
}

void CheckUpgrade::Upgrade_Software_Func(const QJsonObject& m_dataObj) {
    m_updaterPath = updaterFolder() + QLatin1Char('/') + updaterFileName;
    if (QFileInfo::exists(m_updaterPath)) {
        QFile::setPermissions(m_updaterPath, QFile::permissions(m_updaterPath) | QFile::WriteOwner);
        qCDebug(lcNet) << (QFile::remove(m_updaterPath) ? "true" : "false");
    }
    QDir().mkpath(updaterFolder());
    if (QFile::copy(updaterResource, m_updaterPath))
        QFile::setPermissions(m_updaterPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!QFileInfo::exists(m_updaterPath)) {
        if (m_notice)
            m_notice(tr("提示"), tr("无法运行更新程序"));
        qCWarning(lcNet) << "updater not written to" << m_updaterPath;
        return;
    }
    launchUpdater(m_dataObj);
}

void CheckUpgrade::launchUpdater(const QJsonObject& dataObj) {
    const QString program = m_updaterPath;
    const QStringList arguments{
        QString::fromUtf8(QJsonDocument(dataObj).toJson(QJsonDocument::Compact)),
        QCoreApplication::applicationFilePath(),
        serverBaseUrl + selfUpdateLogPath,
        QStringLiteral("type=2") + QStringLiteral("&collectionName=") + productWord +
            QStringLiteral("&originVersion=") + appVersion + QStringLiteral("&equipmentId=") + computerId(),
    };
    // The start may take a while on a busy machine; the window stays responsive meanwhile. The
    // outcome comes back through a watcher we own, so a client deleted before the start returns
    // is never touched from the pool thread.
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, program] {
        watcher->deleteLater();
        if (watcher->result()) {
            emit closeapp();
            return;
        }
        qCWarning(lcNet) << "updater did not start:" << program;
        if (m_notice)
            m_notice(tr("提示"), tr("运行更新程序失败"));
    });
    watcher->setFuture(
        QtConcurrent::run([program, arguments] { return QProcess::startDetached(program, arguments); }));
}
