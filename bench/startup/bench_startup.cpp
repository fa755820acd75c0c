// Start-up figures, offscreen, interleaved runs so that every figure sees the same machine load:
//   to the first frame painted (and, for information, to show() returned): korvane beside a bare
//   Qt window program built the same way;
//   to the model list built: korvane against the reference server over HTTPS on 127.0.0.1, with a
//   fresh home each run (so the cover pictures are fetched every time), beside curl making the same
//   requests back to back: on one kept-alive connection, as the program makes them, and (for
//   information) each on a connection of its own. The list's ratio takes the program's time from
//   its first frame on (TLS set-up, requests, buttons), as curl's takes curl's whole run.
// Every figure is the median of its runs, printed with their spread; the bare window does the same
// work every run, so when its times vary by more than 30 % the machine was too busy for the ratios
// to mean much, and the output says so.
//
//   bench_startup [runs]     (default 10)
#include "tests/support/RefServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {
// Milliseconds from process start until it prints each marker, in the order given; -1 for a
// marker not reached.
std::vector<double> timesTo(const QString& program, const QList<QByteArray>& markers,
                            const QString& serverUrl, const QString& caFile) {
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(
        QStringLiteral("QT_LOGGING_RULES"),
        QStringLiteral("*.debug=false;korvane.app.debug=true;korvane.ui.debug=true;default.debug=true"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("TMPDIR"), home.path());
    // The single-instance lock lives in the runtime folder: one of its own, so no other copy counts.
    QDir().mkpath(home.path() + QStringLiteral("/run"));
    QFile::setPermissions(home.path() + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    // English, as the list requests that curl makes assume.
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("KORVANE_SERVER_URL"), serverUrl);
    env.insert(QStringLiteral("KORVANE_CA_FILE"), caFile);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(program, QStringList());
    QByteArray out;
    std::vector<double> ms(size_t(markers.size()), -1);
    size_t reached = 0;
    while (reached < ms.size() && p.waitForReadyRead(20000)) {
        out += p.readAll();
        const double now = clock.nsecsElapsed() / 1e6;
        while (reached < ms.size() && out.contains(markers.at(int(reached))))
            ms[reached++] = now;
    }
    p.kill();
    p.waitForFinished();
    return ms;
}

// Milliseconds for one curl process to make every request in turn; -1 on failure.
double curlTime(const QStringList& urls, const QString& caFile, bool connectionPerRequest) {
    QStringList args{QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("--cacert"),
                     caFile};
    if (connectionPerRequest)
        args << QStringLiteral("--header") << QStringLiteral("Connection: close");
    for (const QString& url : urls)
        args << QStringLiteral("--output") << QStringLiteral("/dev/null") << url;
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral("curl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e6;
}

// What the program asks for while it builds the list: the collection query (the language of the
// C locale), then each cover picture once per file name.
QStringList listRequests(const RefServer& server) {
    const QString query = server.baseUrl().toString() +
                          QStringLiteral("api/v1/machine/collectionInfo?type=2&langMark=en&name=KORVANE");
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--fail"),
                                        QStringLiteral("--cacert"), server.caFile(), query});
    if (!curl.waitForFinished(30000) || curl.exitCode() != 0)
        return {};
    const QJsonObject data =
        QJsonDocument::fromJson(curl.readAllStandardOutput()).object().value("data").toObject();
    QStringList urls{query};
    QSet<QString> names;
    for (const QJsonValue& model : data.value(QStringLiteral("macList")).toArray()) {
        const QJsonArray covers = model.toObject().value(QStringLiteral("pcCoverUrl")).toArray();
        for (int i = 0; i < std::min(2, int(covers.size())); ++i) {
            const QString url = covers.at(i).toString();
            if (!names.contains(QUrl(url).fileName()))
                urls << url;
            names.insert(QUrl(url).fileName());
        }
    }
    return urls;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double spread(const std::vector<double>& v) {
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return *low > 0 ? (*high - *low) / *low : 0;
}

QString figure(const std::vector<double>& v, const char* unit) {
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("%1 %2 (runs %3 .. %4, spread %5 %)")
        .arg(median(v), 0, 'f', unit[0] ? 1 : 2)
        .arg(QLatin1String(unit))
        .arg(*low, 0, 'f', unit[0] ? 1 : 2)
        .arg(*high, 0, 'f', unit[0] ? 1 : 2)
        .arg(spread(v) * 100, 0, 'f', 0);
}

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size(); ++i)
        r.push_back(a[i] / b[i]);
    return r;
}

bool anyFailed(const std::vector<double>& v) {
    return std::find(v.begin(), v.end(), -1.0) != v.end();
}

constexpr double busySpread = 0.30;

// The one-minute load average, or "unknown" where the system does not say.
QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll().split(' ').value(0));
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QString loadBefore = loadAverage();
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    // Unreachable server: start-up to the window must not wait on the network.
    const QString nowhere = QStringLiteral("https://127.0.0.1:9/");
    const QList<QByteArray> marks{"main window shown", "first frame painted"};

    std::vector<double> korvaneShown, bareShown, korvane, bare, listed, curlEach, curlKept;
    for (int i = 0; i < runs; ++i) {
        const std::vector<double> k = timesTo(QStringLiteral(KORVANE_BIN), marks, nowhere, QString());
        const std::vector<double> b = timesTo(QStringLiteral(BARE_BIN), marks, nowhere, QString());
        korvaneShown.push_back(k[0]);
        korvane.push_back(k[1]);
        bareShown.push_back(b[0]);
        bare.push_back(b[1]);
    }
    RefServer server;
    if (!server.start()) {
        out << "reference server: " << server.errorString() << "\n";
        return 1;
    }
    const QStringList requests = listRequests(server);
    if (requests.size() < 2) {
        out << "the reference server's collection named no cover pictures\n";
        return 1;
    }
    std::vector<double> listedPhase;
    for (int i = 0; i < runs; ++i) {
        const std::vector<double> t =
            timesTo(QStringLiteral(KORVANE_BIN), {"first frame painted", "model list built"},
                    server.baseUrl().toString(), server.caFile());
        listed.push_back(t[1]);
        listedPhase.push_back(t[0] < 0 || t[1] < 0 ? -1 : t[1] - t[0]);
        curlEach.push_back(curlTime(requests, server.caFile(), true));
        curlKept.push_back(curlTime(requests, server.caFile(), false));
    }
    if (anyFailed(korvaneShown) || anyFailed(bareShown) || anyFailed(korvane) || anyFailed(bare) ||
        anyFailed(listed) || anyFailed(listedPhase) || anyFailed(curlEach) || anyFailed(curlKept)) {
        out << "a run did not reach its marker\n";
        return 1;
    }
    out << QStringLiteral("start-up, offscreen, %1 interleaved runs, medians\n").arg(runs);
    out << "  korvane to first frame painted      " << figure(korvane, "ms") << "\n";
    out << "  bare Qt window to first frame       " << figure(bare, "ms") << "\n";
    out << "  ratio_window                        " << figure(ratios(korvane, bare), "")
        << " (goal <= 1.30)\n";
    out << "  korvane to show() returned          " << figure(korvaneShown, "ms") << "\n";
    out << "  bare Qt window to show() returned   " << figure(bareShown, "ms") << "\n";
    out << "  ratio_shown                         " << figure(ratios(korvaneShown, bareShown), "") << "\n";
    out << QStringLiteral("  korvane to model list built (HTTPS, %1 requests)  ").arg(requests.size())
        << figure(listed, "ms") << "\n";
    out << "  of which from the first frame to the list       " << figure(listedPhase, "ms") << "\n";
    out << "  curl, the same requests, one connection          " << figure(curlKept, "ms") << "\n";
    out << "  curl, the same requests, a connection each       " << figure(curlEach, "ms") << "\n";
    // The list's own cost, from the first frame on: the network and TLS set-up, the requests and
    // the buttons. The window before it has its figure above.
    out << "  ratio_list (list phase to curl, one connection)  " << figure(ratios(listedPhase, curlKept), "")
        << " (goal <= 1.50)\n";
    out << "  ratio_list_each (list phase to curl, a connection each)  "
        << figure(ratios(listedPhase, curlEach), "") << "\n";
    out << "  ratio_list_total (whole start to curl, one connection)  "
        << figure(ratios(listed, curlKept), "") << "\n";
    out << QStringLiteral("  load average (1 min) %1 before, %2 after, on %3 cores\n")
               .arg(loadBefore, loadAverage())
               .arg(QThread::idealThreadCount());
    if (runs < 2)
        out << "one run only: no spread, so no word on how busy the machine was\n";
    else if (spread(bare) > busySpread)
        out << QStringLiteral(
                   "MACHINE TOO BUSY: the bare window's start-up varied by %1 % between runs (more "
                   "than %2 %); the ratios above mean little, run again on a quieter machine\n")
                   .arg(spread(bare) * 100, 0, 'f', 0)
                   .arg(busySpread * 100, 0, 'f', 0);
    else
        out << QStringLiteral(
                   "machine steady enough: the bare window's start-up varied by %1 % between runs\n")
                   .arg(spread(bare) * 100, 0, 'f', 0);
    return 0;
}
