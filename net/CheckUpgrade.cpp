#include "CheckUpgrade.h"
#include "ComputerId.h"
#include "FileFetch.h"
#include "NetLimits.h"
#include "NetLogging.h"
#include "PackageOwner.h"
#include "ServerSettings.h"
#include "VouchedDigest.h"

#include "core/AppContext.h"
#include "core/CallHandOver.h"
#include "core/DetachedStart.h"
#include "core/FileNames.h"
#include "core/MainWindowPort.h"
#include "core/PrivateFolder.h"
#include "core/TsanHandOver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <memory>

Q_LOGGING_CATEGORY(lcNet, "korvane.net")

namespace {

const QString collectionPath = QStringLiteral("api/v1/machine/collectionInfo?type=2&langMark=%1&name=");
const QString firmwarePath = QStringLiteral("api/v2/machine/pcFirmwareInfo");
const QString downloadLogPath = QStringLiteral("api/v1/machine/saveDownloadLog");
const QString selfUpdateLogPath = QStringLiteral("api/v1/machine/saveCollectionDownloadLog");
const QString updaterResource = QStringLiteral(":/exe/UpgradeSoftware.exe");
const QString updaterFileName = QStringLiteral("UpgradeSoftware.exe");
// Downloaded firmware files live here, below the documents folder, never beside the user's own files.
const QString firmwareFolderName = QStringLiteral("KORVANE/firmware");

const char* errorName(QNetworkReply::NetworkError error) {
    return QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
}

// API requests speak TLS 1.2 only.
QSslConfiguration apiSslConfiguration() {
    return verifiedTls(QSsl::TlsV1_2);
}

QNetworkRequest apiRequest(const QString& baseUrl, const QString& path) {
    QNetworkRequest request(QUrl(baseUrl + path));
    request.setSslConfiguration(apiSslConfiguration());
    setStallTimeout(request);
    return request;
}

// A request sent through the client's kept manager. Its connections are shared between requests
// to the same host whatever their TLS settings, so everything sent to the API's host speaks the
// API's TLS, and no cookie a reply sets travels with the next request.
QNetworkRequest sharedRequest(const QString& baseUrl, QNetworkRequest request) {
    const QUrl api(baseUrl);
    const QUrl url = request.url();
    if (url.host().compare(api.host(), Qt::CaseInsensitive) == 0 && url.port(443) == api.port(443))
        request.setSslConfiguration(apiSslConfiguration());
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    return request;
}

// A replacement for a text that would not fit where it is shown: cut at the cap, never inside a
// surrogate pair.
QString cutText(const QString& text, int maxChars) {
    if (text.size() <= maxChars)
        return text;
    int end = maxChars;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

// A notes array with every "log" cut to the notes cap.
QJsonValue boundedNotes(const QJsonValue& notes) {
    if (!notes.isArray())
        return notes;
    QJsonArray bounded;
    for (const QJsonValue& entry : notes.toArray()) {
        QJsonObject object = entry.toObject();
        const QJsonValue log = object.value(QLatin1String("log"));
        if (entry.isObject() && log.isString())
            object.insert(QStringLiteral("log"), cutText(log.toString(), netLimits().notesChars));
        bounded.append(entry.isObject() ? QJsonValue(object) : entry);
    }
    return bounded;
}

// The model list as the window may use it: at most the model cap, no model whose name is longer
// than a name may be (it is shown on a button and becomes a file name), notes cut to their cap.
QJsonArray boundedModels(const QJsonArray& list) {
    const NetLimits& limits = netLimits();
    QJsonArray kept;
    int models = 0;
    int longNames = 0;
    int beyondCap = 0;
    for (const QJsonValue& element : list) {
        if (!element.isObject()) {
            kept.append(element);
            continue;
        }
        QJsonObject model = element.toObject();
        if (model.value(QLatin1String("macName")).toString().size() > limits.nameChars) {
            ++longNames;
            continue;
        }
        if (models == limits.modelCount) {
            ++beyondCap;
            continue;
        }
        if (model.contains(QLatin1String("updateLog")))
            model.insert(QStringLiteral("updateLog"), boundedNotes(model.value(QLatin1String("updateLog"))));
        kept.append(model);
        ++models;
    }
    if (longNames || beyondCap)
        qCWarning(lcNet).nospace() << "model list: left out " << longNames << " models named with more than "
                                   << limits.nameChars << " characters and " << beyondCap
                                   << " models beyond the first " << limits.modelCount;
    return kept;
}

// The updater is written to a folder only this user can write to: in a shared temporary folder
// another user could plant a file of that name that we could neither remove nor trust.
QString updaterFolder() {
    return PrivateFolder::path();
}

} // namespace

CheckUpgrade::CheckUpgrade(AppContext& app, const ServerSettings& server, MainWindowPort& window,
                           QObject* parent)
    : QObject(parent), m_app(app), m_server(server), m_window(window) {
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
    qCDebug(lcNet) << (QSslSocket::supportsSsl() ? "true" : "false");
    qCDebug(lcNet) << QSslSocket::sslLibraryBuildVersionString();
    qCDebug(lcNet) << QSslSocket::sslLibraryVersionString();
}

QNetworkAccessManager* CheckUpgrade::sharedManager() {
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    return m_manager;
}

QNetworkReply* CheckUpgrade::getRequest(const QString& path, int tag) {
    // The collection query and the pictures that follow it share one manager: its kept-alive
    // connection saves a TLS handshake per picture.
    QNetworkReply* reply =
        sharedManager()->get(sharedRequest(m_server.baseUrl(), apiRequest(m_server.baseUrl(), path)));
    capReplyBody(reply, netLimits().apiBodyBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, tag] { handleGetReply(reply, tag); });
    connect(reply, &QNetworkReply::errorOccurred, this, &CheckUpgrade::onRequestError);
    return reply;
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
    QNetworkRequest request = apiRequest(m_server.baseUrl(), path);
    const QByteArray body = encodeForm(fields);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    qCDebug(lcNet) << body;
    QNetworkReply* reply = manager->post(request, body);
    capReplyBody(reply, netLimits().apiBodyBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, tag] { handlePostReply(reply, tag); });
}

void CheckUpgrade::handleGetReply(QNetworkReply* reply, int tag) {
    reply->deleteLater();
    if (tag == TagCollectionInfo)
        m_collectionQuery.clear();
    const NetFailure failure = NetFailure::of(reply);
    if (failure.failed()) {
        qCWarning(lcNet).noquote() << "POST request error: " << failure.reason();
        if (tag == TagCollectionInfo)
            m_collectionFailure = failure;
        emit loadOver(m_macList);
        return;
    }
    if (tag != TagCollectionInfo)
        return;
    // Anything but the expected JSON (a proxy's page, a reply without "data", nesting no parser
    // follows) is a failed request: the window falls back to its cached list.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError ||
        !document.object().value(QLatin1String("data")).isObject()) {
        m_collectionFailure = NetFailure::unusableReply(parseError.error != QJsonParseError::NoError
                                                            ? parseError.errorString()
                                                            : QStringLiteral("no \"data\" object"));
        qCWarning(lcNet).noquote() << "collection reply taken as a failed request:"
                                   << m_collectionFailure.reason();
        emit loadOver(m_macList);
        return;
    }
    m_collectionFailure = NetFailure();
    m_collectionReply = document.object();
    parseCollectionInfo();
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
    reply->deleteLater();
    const NetFailure failure = NetFailure::of(reply);
    if (failure.failed()) {
        qCWarning(lcNet).noquote() << "POST request error: " << failure.reason();
        if (tag == TagFirmwareInfo)
            m_window.SetUIState(MainWindowPort::StateDetected);
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (tag == TagFirmwareInfo) {
        // A reply that is no JSON object is a failed request: no offer.
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            qCWarning(lcNet) << "firmware reply unusable, taken as a failed request:"
                             << (parseError.error != QJsonParseError::NoError
                                     ? parseError.errorString()
                                     : QStringLiteral("not an object"));
            m_window.SetUIState(MainWindowPort::StateDetected);
            return;
        }
        handleFirmwareInfo(document.object());
    } else if (tag == TagDownloadLog) {
        qCDebug(lcNet) << "download record answered" << document.toJson(QJsonDocument::Compact);
    }
}

void CheckUpgrade::queryCollectionInfo() {
    // A retry the user asks for while an automatic one is on its way (or the other way round).
    if (m_collectionQuery) {
        qCDebug(lcNet) << "collection query already on its way";
        return;
    }
    m_collectionReply = QJsonObject();
    const QString langMark =
        m_app.languageCode == LanguageChinese ? QStringLiteral("zh") : QStringLiteral("en");
    m_collectionQuery = getRequest(collectionPath.arg(langMark) + productWord, TagCollectionInfo);
}

void CheckUpgrade::parseCollectionInfo() {
    if (m_collectionReply.isEmpty() || !m_collectionReply.contains(QLatin1String("data")))
        return;
    m_collectionReceived = true;
    QJsonObject data = m_collectionReply.value(QLatin1String("data")).toObject();
    const QJsonValue macList = data.value(QLatin1String("macList"));
    if (macList.isArray())
        m_macList = boundedModels(macList.toArray());

    emit loadOver(m_macList);

    const QJsonValue appListValue = data.value(QLatin1String("appList"));
    const QJsonArray appList = appListValue.isArray() ? appListValue.toArray() : QJsonArray();
    if (appList.isEmpty())
        return;
    if (appList.first().isObject())
        data = appList.first().toObject();

    const QString version = data.value(QLatin1String("version")).toString();
    if (version == appVersion)
        return;

    m_window.setSoftwareUpdating(true);
    const QString title = productWord + tr("软件更新");
    // Installed by the system's package manager: updated through it, never by our updater.
    const QString package = owningPackage(QCoreApplication::applicationFilePath());
    if (!package.isEmpty()) {
        qCDebug(lcNet) << "version" << version << "offered; installed by package" << package;
        if (m_notice)
            m_notice(title,
                     tr("检测到有新版本软件。本程序由系统的软件包管理器安装，请使用软件包管理器更新。"));
        m_window.setSoftwareUpdating(false);
        m_window.AutoConnectDevice(true);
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
        // What the server vouches for the download by; the updater checks it.
        if (!vouchedSha256(data).isEmpty())
            update.insert(QStringLiteral("sha256"), data.value(QLatin1String("sha256")));
        Upgrade_Software_Func(update);
    } else {
        m_window.setSoftwareUpdating(false);
        m_window.AutoConnectDevice(true);
    }
}

QString CheckUpgrade::updateNotes(const QJsonObject& object, bool isFirmware) const {
    QString wanted = QStringLiteral("en");
    if (m_app.languageCode == LanguageChinese)
        wanted = QStringLiteral("zh");
    else if (m_app.languageCode == LanguageSpanish)
        wanted = QStringLiteral("es");

    const QJsonValue log = object.value(QLatin1String("updateLog"));
    if (log.isArray()) {
        for (const QJsonValue& entry : log.toArray()) {
            const QJsonObject notes = entry.toObject();
            if (notes.value(QLatin1String("lang")).toString() == wanted)
                return cutText(notes.value(QLatin1String("log")).toString(), netLimits().notesChars);
        }
    }
    return isFirmware ? tr("检测到有新固件，是否更新？") : tr("检测到有新版本软件，是否更新？");
}

void CheckUpgrade::queryFirmwareInfo(const DeviceReport& device) {
    postRequest(firmwarePath,
                {{QStringLiteral("macName"), device.modelName},
                 {QStringLiteral("firmwareVersion"), device.version},
                 {QStringLiteral("type"), QStringLiteral("1")}},
                TagFirmwareInfo);
}

void CheckUpgrade::handleFirmwareInfo(const QJsonObject& reply) {
    if (reply.isEmpty() || !reply.contains(QLatin1String("data"))) {
        m_window.SetUIState(MainWindowPort::StateDetected);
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

    if (offer.isEmpty()) {
        m_window.SetUIState(MainWindowPort::StateDetected);
        return;
    }
    m_firmwareUrl = offer.value(QLatin1String("firmwareUrl")).toString();
    m_firmwareVersion = offer.value(QLatin1String("version")).toString().trimmed();
    m_firmwareSha256 = vouchedSha256(offer);
    m_window.setFirmwareNotes(updateNotes(offer, true));
    m_window.SetUIState(MainWindowPort::StateFirmwareOffer);
}

void CheckUpgrade::downloadFirmware(const DeviceReport& device) {
    QString path;
    const int result = downloadToDocuments(m_firmwareUrl, path, m_firmwareSha256);
    if (result == 0 && QFileInfo(path).isFile()) {
        qCDebug(lcNet) << "download fireware----" << path;
        saveFirmwareDownloadLog(device);
        m_window.StartFirmwareUpdate(path);
    } else {
        m_window.SetUIState(MainWindowPort::StateFirmwareFailed);
    }
}

namespace {
// One blocking GET into path: 0 done, -1 refused, failed, cut short, over maxBytes or HTTP status
// not 200 (an existing file stays as it was), -2 the file cannot be written. With a manager of the
// client's (and the API's base URL) the request is made fit for its shared connections. With a digest, a body
// whose SHA-256 differs is refused like one cut short. No redirect is followed.
int fetchIntoFile(QNetworkAccessManager& manager, const QString& sharedBaseUrl, const QString& urlText,
                  const QString& path, qint64 maxBytes, bool* outOfTime = nullptr,
                  const QByteArray& sha256 = QByteArray()) {
    FileFetch::Options options;
    options.maxBytes = maxBytes;
    options.sha256 = sha256;
    if (!sharedBaseUrl.isEmpty())
        options.shapeRequest = [sharedBaseUrl](QNetworkRequest request) {
            return sharedRequest(sharedBaseUrl, std::move(request));
        };
    FileFetch fetch(manager, path, options);
    if (fetch.start(QUrl(urlText)))
        fetch.waitExcludingUserInput();
    if (outOfTime)
        *outOfTime = fetch.ranOutOfTime();
    switch (fetch.failure()) {
    case FileFetch::Failure::None:
        return 0;
    case FileFetch::Failure::Unwritable:
    case FileFetch::Failure::NoRoom:
        return -2;
    default:
        return -1;
    }
}
} // namespace

QString CheckUpgrade::firmwareFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/') +
           firmwareFolderName;
}

int CheckUpgrade::downloadToDocuments(const QString& url, QString& path, const QByteArray& sha256) {
    const QString folder = firmwareFolder();
    const QString name = urlFileName(QUrl(url));
    path = folder + QLatin1Char('/') + name;
    // A URL that ends in "/" names no file; its target would be the folder itself.
    if (!isPlainFileName(name)) {
        qCWarning(lcNet) << "firmware download failed: the URL names no file:" << url;
        return -2;
    }
    QDir().mkpath(folder);
    QNetworkAccessManager manager;
    return fetchIntoFile(manager, QString(), url, path, netLimits().firmwareBytes, nullptr, sha256);
}

int CheckUpgrade::downloadToFile(const QString& url, const QString& path) {
    // The pictures of the model list are fetched one after the other without the event loop in
    // between. Once one has run out of time, the others asked for straight after it fail at once,
    // so a stalled server holds the window for one time-out, not one per picture; the flag goes
    // as soon as the event loop runs again.
    if (m_picturesOutOfTime) {
        qCWarning(lcNet) << "download skipped, the previous picture ran out of time:" << url;
        return -1;
    }
    bool outOfTime = false;
    const int result =
        fetchIntoFile(*sharedManager(), m_server.baseUrl(), url, path, netLimits().coverBytes, &outOfTime);
    if (outOfTime) {
        m_picturesOutOfTime = true;
        QTimer::singleShot(0, this, [this] { m_picturesOutOfTime = false; });
    }
    return result;
}

void CheckUpgrade::saveFirmwareDownloadLog(const DeviceReport& device) {
    if (device.version.isEmpty())
        return;
    postRequest(downloadLogPath,
                {{QStringLiteral("type"), QStringLiteral("1")},
                 {QStringLiteral("macName"), device.modelName},
                 {QStringLiteral("additional"), appVersion},
                 {QStringLiteral("originVersion"), device.version},
                 {QStringLiteral("equipmentId"), computerId()},
                 {QStringLiteral("serialNo"), device.serialNumber}},
                TagDownloadLog);
}

void CheckUpgrade::saveAppDownloadLog(const QString& macName, const QString& version) {
    // The server expects this record joined as plain text, without percent-encoding.
    const QString body = QStringLiteral("type=2") + QStringLiteral("&macName=") + macName +
                         QStringLiteral("&originVersion=") + version + QStringLiteral("&equipmentId=") +
                         computerId();
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_server.baseUrl() + downloadLogPath));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    setStallTimeout(request);
    const std::unique_ptr<QNetworkReply> reply(manager.post(request, body.toUtf8()));
    capReplyBody(reply.get(), netLimits().apiBodyBytes);
    waitExcludingUserInput(reply.get());
    const NetFailure failure = NetFailure::of(reply.get());
    if (failure.failed())
        qCWarning(lcNet).noquote() << "download record failed:" << failure.reason();
    qCDebug(lcNet) << "[DownloadPostRequest---REV]" << reply->readAll();
}

void CheckUpgrade::Upgrade_Software_Func(const QJsonObject& m_dataObj) {
    const QString folder = updaterFolder();
    // Without a private folder there is nowhere safe to write it: the notice below says so.
    m_updaterPath = folder.isEmpty() ? QString() : folder + QLatin1Char('/') + updaterFileName;
    if (!m_updaterPath.isEmpty() && QFileInfo::exists(m_updaterPath)) {
        QFile::setPermissions(m_updaterPath, QFile::permissions(m_updaterPath) | QFile::WriteOwner);
        qCDebug(lcNet) << (QFile::remove(m_updaterPath) ? "true" : "false");
    }
    if (!m_updaterPath.isEmpty() && QFile::copy(updaterResource, m_updaterPath))
        QFile::setPermissions(m_updaterPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (m_updaterPath.isEmpty() || !QFileInfo::exists(m_updaterPath)) {
        qCWarning(lcNet) << "updater not written to" << m_updaterPath;
        if (m_notice)
            m_notice(tr("提示"), tr("无法运行更新程序"));
        resumeAfterFailedUpdate();
        return;
    }
    launchUpdater(m_dataObj);
}

void CheckUpgrade::resumeAfterFailedUpdate() {
    // The program goes on as it is: the detection held back by the update question starts now.
    m_window.setSoftwareUpdating(false);
    m_window.AutoConnectDevice(true);
}

void CheckUpgrade::launchUpdater(const QJsonObject& dataObj) {
    const QString program = m_updaterPath;
    const QStringList arguments{
        QString::fromUtf8(QJsonDocument(dataObj).toJson(QJsonDocument::Compact)),
        QCoreApplication::applicationFilePath(),
        m_server.baseUrl() + selfUpdateLogPath,
        QStringLiteral("type=2") + QStringLiteral("&collectionName=") + productWord +
            QStringLiteral("&originVersion=") + appVersion + QStringLiteral("&equipmentId=") + computerId(),
    };
    // The start may take a while on a busy machine; the window stays responsive meanwhile. It runs
    // as a task of the global pool, and its outcome comes back through a hand-over that belongs to
    // the application, not to this client: a client deleted before the start returns is never
    // touched from the pool thread. Both calls are built whole before they cross, so a
    // ThreadSanitizer build sees each crossing (core/TsanHandOver.h).
    auto* handOver = new CallHandOver(QCoreApplication::instance());
    std::function<void()> start = [program, arguments, handOver, client = QPointer<CheckUpgrade>(this)] {
        tsan::takeOver();
        const bool started = startDetachedProcess(program, arguments);
        handOver->post([started, program, handOver, client] {
            handOver->deleteLater();
            if (client)
                client->updaterStartEnded(started, program);
        });
    };
    tsan::handOver();
    QThreadPool::globalInstance()->start(std::move(start));
}

void CheckUpgrade::updaterStartEnded(bool started, const QString& program) {
    if (started) {
        emit closeapp();
        return;
    }
    qCWarning(lcNet) << "updater did not start:" << program;
    if (m_notice)
        m_notice(tr("提示"), tr("运行更新程序失败"));
    resumeAfterFailedUpdate();
}
