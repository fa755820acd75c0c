#include "ServerSettings.h"
#include "NetLogging.h"

#include "core/CallHandOver.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QtGlobal>

#include <utility>
#include <vector>

QString serverBaseUrl;
QString extraCaFile;

namespace {

struct Waiting {
    QPointer<QObject> context;
    std::function<void()> call;
};

// Touched on the event loop's thread only.
bool loadingInBackground = false;
std::vector<Waiting> waitingForSettings;

void readEnvironment() {
    const QString fromEnv = qEnvironmentVariable("KORVANE_SERVER_URL");
    serverBaseUrl = normalizedBaseUrl(fromEnv.isEmpty() ? QStringLiteral(KORVANE_SERVER_BASE_URL) : fromEnv);
    extraCaFile = qEnvironmentVariable("KORVANE_CA_FILE");
}

QList<QSslCertificate> readExtraCas(const QString& file) {
    if (file.isEmpty())
        return {};
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(file, QSsl::Pem);
    if (extra.isEmpty())
        qCWarning(lcNet) << "no CA certificate in" << file;
    return extra;
}

int apply(const QList<QSslCertificate>& extra) {
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    if (extra.isEmpty())
        return 0;
    // The default configuration starts with the system's CAs; the extra ones are added to them.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(extra);
    QSslConfiguration::setDefaultConfiguration(conf);
    return extra.size();
}

} // namespace

QString normalizedBaseUrl(const QString& url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty() || trimmed.endsWith(QLatin1Char('/')))
        return trimmed;
    return trimmed + QLatin1Char('/');
}

void loadServerSettings() {
    readEnvironment();
    applyNetworkSettings();
}

void holdForServerSettings() {
    if (loadingInBackground)
        return;
    readEnvironment();
    loadingInBackground = true;
}

void loadServerSettingsInBackground(std::function<void()> alsoThere) {
    holdForServerSettings();
    // Lives on this thread, which the settings are handed back to; it goes once they are in force.
    auto* handOver = new CallHandOver(QCoreApplication::instance());
    QThread* thread = QThread::create([file = extraCaFile, alsoThere = std::move(alsoThere), handOver] {
        QSslSocket::supportsSsl(); // loads and initialises the library
        const QList<QSslCertificate> extra = readExtraCas(file);
        // The first network access manager also loads the system's network bearer plugins (some
        // ask the system over D-Bus), which the toolkit lets any thread do; the window's client
        // then finds them ready.
        { const QNetworkAccessManager first; }
        handOver->post([extra, handOver] {
            apply(extra);
            loadingInBackground = false;
            handOver->deleteLater();
            const std::vector<Waiting> calls = std::exchange(waitingForSettings, {});
            for (const Waiting& waiting : calls)
                if (waiting.context)
                    waiting.call();
        });
        if (alsoThere)
            alsoThere();
    });
    thread->setObjectName(QStringLiteral("start-up"));
    // A program that quits at once lets the thread finish first: the TLS library's clean-up at
    // exit must not run beside its set-up.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, thread,
                     [thread] { thread->wait(); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void afterServerSettings(QObject* context, std::function<void()> call) {
    if (loadingInBackground)
        waitingForSettings.push_back({context, std::move(call)});
    else
        call();
}

int applyNetworkSettings() {
    return apply(readExtraCas(extraCaFile));
}
