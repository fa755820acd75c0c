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

namespace {

struct Waiting {
    QPointer<QObject> context;
    std::function<void()> call;
};

QList<QSslCertificate> readExtraCas(const QString& file) {
    if (file.isEmpty())
        return {};
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(file, QSsl::Pem);
    if (extra.isEmpty())
        qCWarning(lcNet) << "no CA certificate in" << file;
    return extra;
}

int applyCas(const QList<QSslCertificate>& extra) {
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

struct ServerSettings::State {
    QString baseUrl;
    QString extraCaFile;
    bool loadingInBackground = false;
    std::vector<Waiting> waiting;
};

ServerSettings::ServerSettings() : d(std::make_shared<State>()) {
    const QString fromEnv = qEnvironmentVariable("KORVANE_SERVER_URL");
    setBaseUrl(fromEnv.isEmpty() ? QStringLiteral(KORVANE_SERVER_BASE_URL) : fromEnv);
    d->extraCaFile = qEnvironmentVariable("KORVANE_CA_FILE");
}

QString ServerSettings::baseUrl() const {
    return d->baseUrl;
}

QString ServerSettings::extraCaFile() const {
    return d->extraCaFile;
}

void ServerSettings::setBaseUrl(const QString& url) {
    d->baseUrl = normalizedBaseUrl(url);
}

void ServerSettings::setExtraCaFile(const QString& file) {
    d->extraCaFile = file;
}

int ServerSettings::apply() const {
    return applyCas(readExtraCas(d->extraCaFile));
}

void ServerSettings::hold() {
    d->loadingInBackground = true;
}

void ServerSettings::loadInBackground(std::function<void()> alsoThere) {
    hold();
    // Lives on this thread, which the settings are handed back to; it goes once they are in force.
    auto* handOver = new CallHandOver(QCoreApplication::instance());
    QThread* thread =
        QThread::create([file = d->extraCaFile, state = d, alsoThere = std::move(alsoThere), handOver] {
            QSslSocket::supportsSsl(); // loads and initialises the library
            const QList<QSslCertificate> extra = readExtraCas(file);
            // The first network access manager also loads the system's network bearer plugins (some
            // ask the system over D-Bus), which the toolkit lets any thread do; the window's client
            // then finds them ready.
            { const QNetworkAccessManager first; }
            handOver->post([extra, state, handOver] {
                applyCas(extra);
                state->loadingInBackground = false;
                handOver->deleteLater();
                const std::vector<Waiting> calls = std::exchange(state->waiting, {});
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

void ServerSettings::after(QObject* context, std::function<void()> call) const {
    if (d->loadingInBackground)
        d->waiting.push_back({context, std::move(call)});
    else
        call();
}

void loadServerSettings() {
    ServerSettings().apply();
}

QString normalizedBaseUrl(const QString& url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty() || trimmed.endsWith(QLatin1Char('/')))
        return trimmed;
    return trimmed + QLatin1Char('/');
}
