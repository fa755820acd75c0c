// Start-up time to the first shown window, offscreen: korvane beside a bare Qt window program.
// Prints the median of 10 runs of each and their ratio.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {
// Milliseconds from process start until it reports its window shown; -1 on failure.
double timeToShown(const QString& program, const QString& home) {
    QTemporaryDir tmp;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("*.debug=false;korvane.app.debug=true;default.debug=true"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    // Unreachable server: start-up must not wait on the network.
    env.insert(QStringLiteral("KORVANE_SERVER_URL"), QStringLiteral("https://127.0.0.1:9/"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(program, QStringList());
    QByteArray out;
    double ms = -1;
    while (p.waitForReadyRead(10000)) {
        out += p.readAll();
        if (out.contains("main window shown")) {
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
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir home;
    const int runs = 10;
    std::vector<double> korvane, bare;
    // Interleaved, so both see the same machine load.
    for (int i = 0; i < runs; ++i) {
        korvane.push_back(timeToShown(QStringLiteral(KORVANE_BIN), home.path()));
        bare.push_back(timeToShown(QStringLiteral(BARE_BIN), home.path()));
    }
    if (std::count(korvane.begin(), korvane.end(), -1.0) || std::count(bare.begin(), bare.end(), -1.0)) {
        out << "a run did not show its window:";
        for (double v : korvane)
            out << " " << v;
        out << " /";
        for (double v : bare)
            out << " " << v;
        out << "\n";
        return 1;
    }
    const double k = median(korvane), b = median(bare);
    out << QStringLiteral("start-up to first shown window, offscreen, median of %1\n").arg(runs);
    out << QStringLiteral("  korvane      %1 ms\n").arg(k, 0, 'f', 1);
    out << QStringLiteral("  bare window  %1 ms\n").arg(b, 0, 'f', 1);
    out << QStringLiteral("  ratio        %1\n").arg(k / b, 0, 'f', 2);
    return 0;
}
