// Start-up times, offscreen, median of 10 runs each:
//   to the first shown window: korvane beside a bare Qt window program built the same way;
//   to the model list built: korvane against the reference server over HTTPS on 127.0.0.1,
//   with a fresh home each run (so the cover pictures are fetched every time).
#include "tests/support/RefServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {
// Milliseconds from process start until it prints marker; -1 on failure.
double timeTo(const QString& program, const QByteArray& marker, const QString& serverUrl,
              const QString& caFile) {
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
    env.insert(QStringLiteral("KORVANE_SERVER_URL"), serverUrl);
    env.insert(QStringLiteral("KORVANE_CA_FILE"), caFile);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(program, QStringList());
    QByteArray out;
    double ms = -1;
    while (p.waitForReadyRead(20000)) {
        out += p.readAll();
        if (out.contains(marker)) {
            ms = clock.nsecsElapsed() / 1e6;
            break;
        }
    }
    p.kill();
    p.waitForFinished();
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool anyFailed(const std::vector<double>& v) {
    return std::find(v.begin(), v.end(), -1.0) != v.end();
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int runs = 10;
    // Unreachable server: start-up to the window must not wait on the network.
    const QString nowhere = QStringLiteral("https://127.0.0.1:9/");
    const QByteArray shown("main window shown");

    std::vector<double> korvane, bare, listed;
    // Interleaved, so both see the same machine load.
    for (int i = 0; i < runs; ++i) {
        korvane.push_back(timeTo(QStringLiteral(KORVANE_BIN), shown, nowhere, QString()));
        bare.push_back(timeTo(QStringLiteral(BARE_BIN), shown, nowhere, QString()));
    }
    RefServer server;
    if (!server.start()) {
        out << "reference server: " << server.errorString() << "\n";
        return 1;
    }
    for (int i = 0; i < runs; ++i)
        listed.push_back(timeTo(QStringLiteral(KORVANE_BIN), QByteArray("model list built"),
                                server.baseUrl().toString(), server.caFile()));
    if (anyFailed(korvane) || anyFailed(bare) || anyFailed(listed)) {
        out << "a run did not reach its marker\n";
        return 1;
    }
    const double k = median(korvane), b = median(bare);
    out << QStringLiteral("start-up, offscreen, median of %1 runs\n").arg(runs);
    out << QStringLiteral("  korvane to first shown window      %1 ms\n").arg(k, 0, 'f', 1);
    out << QStringLiteral("  bare Qt window to first shown      %1 ms\n").arg(b, 0, 'f', 1);
    out << QStringLiteral("  ratio                              %1\n").arg(k / b, 0, 'f', 2);
    out << QStringLiteral("  korvane to model list built (HTTPS) %1 ms\n").arg(median(listed), 0, 'f', 1);
    return 0;
}
