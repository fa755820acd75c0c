#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;

// The deployment settings of the server side and their set-up, owned by one object made in main()
// and handed to who needs them: the window, which waits for them, and the server client.
// KORVANE_SERVER_URL: HTTPS root of the API (the build's default when unset).
// KORVANE_CA_FILE: PEM file of CA certificates trusted besides the system's.
// Copies share one state, as a handle does: what main() made and what the window and its client
// were handed are the same settings. GUI thread only.
class ServerSettings {
public:
    // Read from the environment; a missing trailing "/" is added to the base URL. Nothing is
    // applied yet.
    ServerSettings();

    // The base URL as used by every request: ends in "/".
    QString baseUrl() const;
    QString extraCaFile() const;
    void setBaseUrl(const QString& url);
    void setExtraCaFile(const QString& file);

    // Makes every later request trust the system's CAs plus those of extraCaFile (installed into
    // the default TLS configuration, which each request copies) and go through the system proxy
    // (http_proxy, https_proxy, no_proxy). Returns the number of extra CA certificates added.
    int apply() const;

    // apply() for the program's start-up: the TLS library and the network stack (which the first
    // HTTPS request needs set up, at about a third of the cost of the window's whole first frame)
    // are made ready and the CA file read on a thread of their own; the settings are applied on
    // this thread once that is done, and until then after() holds its calls back. alsoThere, if
    // given, runs on that thread next: other start-up work that need not hold the window back
    // either. Call it on the thread that runs the event loop, once the application object exists;
    // quitting waits for the thread.
    void loadInBackground(std::function<void()> alsoThere = {});
    // The first half of that, for a caller that starts the thread later: after() holds its calls
    // from now on.
    void hold();
    // Calls call() once the settings are in force: at once, unless loadInBackground() is still at
    // work; then as soon as they have been applied, unless context is gone by then. Const as every
    // copy is: the calls wait in the shared state.
    void after(QObject* context, std::function<void()> call) const;

private:
    struct State;
    std::shared_ptr<State> d;
};

// The environment's settings applied at once (trusted CAs and the proxy), for a program or a test
// that has no start-up of its own to hold calls back: the updater, the window's suites.
void loadServerSettings();

// url with the trailing "/" every request path is joined to.
QString normalizedBaseUrl(const QString& url);
