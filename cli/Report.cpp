// korvane-cli report: what a support case needs in one go, for a person to paste or a script to
// send: versions, devices, the server as this computer sees it, the settings in force and the log.
#include "Cli.h"
#include "CliParser.h"
#include "Session.h"

#include "app/LogFile.h"
#include "net/ServerSettings.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QLibraryInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QSslError>
#include <QSysInfo>
#include <QUrl>

namespace {
// The number of lines kept, counted across both log files together.
constexpr int logLines = 200;
// Passed as the transfer timeout, so a stalled server ends the wait with an error after 15
// seconds.
constexpr int serverWaitMs = 15000;

// A password in a URL (a proxy's, say) is shown as present, never as it is.
QString withoutPassword(const QString& text) {
    QUrl url(text);
    if (!url.isValid() || url.password().isEmpty())
        return text;
    url.setPassword(QStringLiteral("xxxxx"));
    return url.toString();
}

bool looksSecret(const QString& key) {
    // Case-insensitive substring match, compiled once; a key such as "lastAuthority" matches
    // "auth", so its value is hidden as well.
    static const QRegularExpression secret(QStringLiteral("pass|secret|token|auth|cookie|credential"),
                                           QRegularExpression::CaseInsensitiveOption);
    return secret.match(key).hasMatch();
}

QString yesNo(bool value) {
    return value ? CliRun::tr("是") : CliRun::tr("否");
}

// Whether the server answers the model-list query, and whether its certificate verifies with the
// authorities the program trusts. A certificate that does not verify is not accepted to get a reply:
// that it was presented is enough to know the server answers.
QJsonObject checkServer(const QString& baseUrl) {
    QJsonObject result{{QStringLiteral("url"), withoutPassword(baseUrl)}};
    QNetworkAccessManager manager;
    // The path is appended as text, so baseUrl is expected to end with '/'.
    QNetworkRequest request(QUrl(
        baseUrl + QStringLiteral("api/v1/machine/collectionInfo?type=2&langMark=en&name=") + productWord));
    request.setTransferTimeout(serverWaitMs);
    // With manual redirects, a 3xx is reported as its own status instead of being followed, so the
    // check concerns this server alone.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    QJsonArray certificateErrors;
    // ignoreSslErrors is not called, so the handshake fails, but the errors are recorded. The
    // reference capture holds because the function waits for finished below.
    QObject::connect(reply, &QNetworkReply::sslErrors, [&certificateErrors](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            certificateErrors.append(error.errorString());
    });
    QEventLoop wait;
    QObject::connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
    // Blocks in a nested loop until the reply finishes, which the transfer timeout bounds.
    wait.exec();
    // 0 when no HTTP response arrived, as with a refused connection, a failed lookup or a rejected
    // certificate.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool https = QUrl(baseUrl).scheme() == QLatin1String("https");
    // Either sign is enough: a 404 counts as an answer, and so does a certificate that was
    // rejected before any reply.
    const bool answers = status > 0 || !certificateErrors.isEmpty();
    result.insert(QStringLiteral("answers"), answers);
    result.insert(QStringLiteral("httpStatus"), status > 0 ? QJsonValue(status) : QJsonValue());
    // Unknown (null) when no certificate came, or none was to come.
    result.insert(QStringLiteral("certificateVerifies"),
                  https && answers ? QJsonValue(certificateErrors.isEmpty()) : QJsonValue());
    result.insert(QStringLiteral("certificateErrors"), certificateErrors);
    // Null only on NoError, so a 404 gives both a status and an error text.
    result.insert(QStringLiteral("error"),
                  reply->error() == QNetworkReply::NoError ? QJsonValue() : QJsonValue(reply->errorString()));
    delete reply;
    return result;
}

QJsonObject settingsInForce(const ServerSettings& server) {
    QJsonObject environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    // Only these variables, and only when they are set. Each value passes through withoutPassword,
    // so a proxy password is masked while other text is kept.
    for (const char* name :
         {"KORVANE_SERVER_URL", "KORVANE_CA_FILE", "http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY",
          "HTTPS_PROXY", "NO_PROXY", "LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE", "QT_LOGGING_RULES"}) {
        const QString key = QString::fromLatin1(name);
        if (system.contains(key))
            environment.insert(key, withoutPassword(system.value(key)));
    }
    QJsonObject stores;
    // The device record is small and says which device was used last; the model records are the
    // server's JSON, named here with their size only.
    {
        // Opened with productWord as the organisation and the group name as the application, as
        // QSettings takes them. allKeys includes keys nested in groups.
        QSettings record(productWord, deviceRecordGroup);
        QJsonObject values;
        for (const QString& key : record.allKeys())
            values.insert(key, looksSecret(key) ? QStringLiteral("xxxxx") : record.value(key).toString());
        stores.insert(deviceRecordGroup, QJsonObject{{QStringLiteral("file"), record.fileName()},
                                                     {QStringLiteral("values"), values}});
    }
    {
        QSettings models(productWord, jsonDataGroup);
        QJsonObject sizes;
        // Size in UTF-8 bytes, so "é" counts as 2.
        for (const QString& key : models.allKeys())
            sizes.insert(key, models.value(key).toString().toUtf8().size());
        stores.insert(jsonDataGroup, QJsonObject{{QStringLiteral("file"), models.fileName()},
                                                 {QStringLiteral("bytes"), sizes}});
    }
    return QJsonObject{{QStringLiteral("serverUrl"), withoutPassword(server.baseUrl())},
                       {QStringLiteral("extraCaFile"), server.extraCaFile()},
                       {QStringLiteral("language"), QLocale::system().name()},
                       {QStringLiteral("environment"), environment},
                       {QStringLiteral("stores"), stores}};
}

// The last lines of a rotating log: the file before it when the current one is short.
QJsonObject logTail(const QString& baseName) {
    // The older ".1" file is read before the current one, so lines run oldest first. With 300
    // lines in ".1" and 50 in the current file, the tail is the last 150 of ".1" followed by all
    // 50.
    const QString path = logFolder() + QLatin1Char('/') + baseName + QStringLiteral(".log");
    QStringList lines;
    for (const QString& file : QStringList{path + QStringLiteral(".1"), path}) {
        QFile log(file);
        if (log.open(QIODevice::ReadOnly))
            lines += QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QJsonArray tail;
    // qMax keeps the start at 0 when there are fewer than 200 lines.
    for (const QString& line : lines.mid(qMax(0, lines.size() - logLines)))
        tail.append(line);
    return QJsonObject{{QStringLiteral("path"), QDir::toNativeSeparators(path)},
                       {QStringLiteral("lines"), tail}};
}

QString field(const QJsonValue& value) {
    if (value.isNull() || value.isUndefined())
        return QStringLiteral("-");
    if (value.isBool())
        return yesNo(value.toBool());
    // JSON numbers are doubles, so toInt prints an HTTP status as 200 and not 200.0.
    if (value.isDouble())
        return QString::number(value.toInt());
    return value.toString();
}
} // namespace

int runReport(const QStringList& arguments) {
    CliParser parser(QStringLiteral("report"), CliRun::tr("支持所需的信息：版本、设备、服务器、设置和日志"));
    parser.addJsonOption();
    const int parsed = parser.parse(arguments);
    if (parsed >= 0)
        return parsed;
    CliRun run(QStringLiteral("report"), parser.isSet(QStringLiteral("json")));
    const ServerSettings server;

    const QJsonObject program{{QStringLiteral("name"), cliProgram},
                              {QStringLiteral("product"), productWord},
                              {QStringLiteral("version"), appVersion}};
    const QJsonObject qt{{QStringLiteral("runtime"), QString::fromLatin1(qVersion())},
                         {QStringLiteral("build"), QStringLiteral(QT_VERSION_STR)}};
    const QJsonObject os{{QStringLiteral("name"), QSysInfo::prettyProductName()},
                         {QStringLiteral("kernel"),
                          QString(QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion())},
                         {QStringLiteral("architecture"), QSysInfo::currentCpuArchitecture()}};
    run.say(CliRun::tr("程序：%1 %2").arg(cliProgram, appVersion));
    run.say(QStringLiteral("Qt: %1 (%2)")
                .arg(qt.value(QStringLiteral("runtime")).toString(),
                     qt.value(QStringLiteral("build")).toString()));
    run.say(CliRun::tr("系统：%1，%2，%3")
                .arg(os.value(QStringLiteral("name")).toString(),
                     os.value(QStringLiteral("kernel")).toString(),
                     os.value(QStringLiteral("architecture")).toString()));

    // The server is checked first, which can take up to 15 seconds, before any device is opened.
    const QJsonObject serverState = checkServer(server.baseUrl());
    CliSession session;
    bool serverAnswered = false;
    // Matched with the list the window would use: the server's, or the copy kept from the last one.
    session.loadModels(true, &serverAnswered);
    QJsonArray devices;
    run.say(CliRun::tr("设备："));
    const QList<hid::HidDeviceInfo> found = HID_UsbTool::SupportedDevices();
    // With no device a line says so, but the JSON devices array stays empty and the run still ends
    // as done.
    if (found.isEmpty())
        run.say(QStringLiteral("  ") + noDeviceText());
    for (const hid::HidDeviceInfo& info : found) {
        const DeviceProbe probe = probeDevice(session, info);
        devices.append(probe.entry);
        run.say(QStringLiteral("  ") + probe.line);
    }

    run.say(CliRun::tr("服务器：%1").arg(serverState.value(QStringLiteral("url")).toString()));
    // The status is appended only when one came, e.g. "(HTTP 200)".
    run.say(
        QStringLiteral("  ") +
        CliRun::tr("应答：%1").arg(field(serverState.value(QStringLiteral("answers")))) +
        (serverState.value(QStringLiteral("httpStatus")).isNull()
             ? QString()
             : QStringLiteral(" (HTTP %1)").arg(serverState.value(QStringLiteral("httpStatus")).toInt())));
    run.say(QStringLiteral("  ") +
            CliRun::tr("证书有效：%1").arg(field(serverState.value(QStringLiteral("certificateVerifies")))));
    // Each certificate error goes on its own line, indented one step deeper.
    for (const QJsonValue& error : serverState.value(QStringLiteral("certificateErrors")).toArray())
        run.say(QStringLiteral("    ") + error.toString());
    if (!serverState.value(QStringLiteral("error")).isNull())
        run.say(QStringLiteral("  ") + serverState.value(QStringLiteral("error")).toString());

    const QJsonObject settings = settingsInForce(server);
    run.say(CliRun::tr("设置："));
    run.say(QStringLiteral("  serverUrl=") + settings.value(QStringLiteral("serverUrl")).toString());
    run.say(QStringLiteral("  extraCaFile=") + settings.value(QStringLiteral("extraCaFile")).toString());
    run.say(QStringLiteral("  language=") + settings.value(QStringLiteral("language")).toString());
    const QJsonObject environment = settings.value(QStringLiteral("environment")).toObject();
    // Only the variables that were found are listed, with their masked values.
    for (auto it = environment.begin(); it != environment.end(); ++it)
        run.say(QStringLiteral("  ") + it.key() + QLatin1Char('=') + it.value().toString());
    const QJsonObject stores = settings.value(QStringLiteral("stores")).toObject();
    for (auto it = stores.begin(); it != stores.end(); ++it)
        run.say(QStringLiteral("  ") + it.key() + QStringLiteral(": ") +
                QDir::toNativeSeparators(it.value().toObject().value(QStringLiteral("file")).toString()));

    QJsonArray logs;
    // The same tail is taken for two base names: the window program's log and this command's log.
    for (const QString& name : {QStringLiteral("korvane"), cliProgram}) {
        const QJsonObject tail = logTail(name);
        logs.append(tail);
        const QJsonArray lines = tail.value(QStringLiteral("lines")).toArray();
        // The count is the number of lines actually shown, at most 200.
        run.say(CliRun::tr("日志 %1（最后 %2 行）：")
                    .arg(tail.value(QStringLiteral("path")).toString())
                    .arg(lines.size()));
        for (const QJsonValue& line : lines)
            run.say(QStringLiteral("  ") + line.toString());
    }

    run.data().insert(QStringLiteral("program"), program);
    run.data().insert(QStringLiteral("qt"), qt);
    run.data().insert(QStringLiteral("os"), os);
    run.data().insert(QStringLiteral("devices"), devices);
    // "server" when the server answered, "cache" when a list was loaded anyway, and null when
    // there is no list.
    run.data().insert(QStringLiteral("modelSource"), serverAnswered ? QJsonValue(QStringLiteral("server"))
                                                     : session.app.modelList.isEmpty()
                                                         ? QJsonValue()
                                                         : QJsonValue(QStringLiteral("cache")));
    run.data().insert(QStringLiteral("server"), serverState);
    run.data().insert(QStringLiteral("settings"), settings);
    run.data().insert(QStringLiteral("logs"), logs);
    // Always ends as done: failures of the server, the devices or the logs are recorded in the
    // data and the text, never in the exit code.
    return run.finish(ExitDone);
}
