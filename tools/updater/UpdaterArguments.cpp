/*
 * Checks the four command-line arguments in order and writes out only when all of them pass, so
 * out is left untouched on any refusal. The first must be a JSON object that names a product and
 * may carry a web download address and a digest. The second must be an absolute path, the third a
 * web address, and the fourth is kept as raw UTF-8.
 */
#include "UpdaterArguments.h"

#include "net/VouchedDigest.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Lets each check report and return false in one statement; a null error is allowed.
bool fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

bool isWebUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // Both http and https pass here; SelfUpdate::start later refuses a plain http download, while
    // the record address may use either.
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}
} // namespace

bool parseUpdaterArguments(const QStringList& arguments, UpdaterArguments* out, QString* error) {
    if (arguments.size() != 4)
        return fail(error, QStringLiteral("expected 4 arguments, got %1").arg(arguments.size()));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(arguments.at(0).toUtf8(), &parseError);
    if (!document.isObject())
        return fail(error, QStringLiteral("argument 1 is not a JSON object"));
    const QJsonObject object = document.object();
    UpdaterArguments parsed;
    parsed.productName = object.value(QStringLiteral("macName")).toString();
    if (parsed.productName.isEmpty())
        return fail(error, QStringLiteral("argument 1 names no product"));
    const QString downloadText = object.value(QStringLiteral("pcUrl")).toString().trimmed();
    // An absent or blank pcUrl leaves downloadUrl empty, which start then reports as NoDownload
    // instead of failing here.
    if (!downloadText.isEmpty()) {
        parsed.downloadUrl = QUrl(downloadText, QUrl::StrictMode);
        if (!isWebUrl(parsed.downloadUrl))
            return fail(error, QStringLiteral("argument 1 holds no usable download URL"));
    }

    parsed.sha256 = vouchedSha256(object);

    parsed.programPath = arguments.at(1);
    if (!QDir::isAbsolutePath(parsed.programPath))
        return fail(error, QStringLiteral("argument 2 is not an absolute path"));

    parsed.recordUrl = QUrl(arguments.at(2), QUrl::StrictMode);
    if (!isWebUrl(parsed.recordUrl))
        return fail(error, QStringLiteral("argument 3 is not a web address"));

    parsed.recordBody = arguments.at(3).toUtf8();
    *out = parsed;
    return true;
}
