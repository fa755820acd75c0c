// Downloads one large generated file from the reference server over loopback HTTPS, once with
// DownLoadFileHttps and once with curl, alternating, and prints the speed ratio and how far the
// downloader's resident memory rose above where it started.
//   bench_download [MiB] [rounds]     (defaults: 512 MiB, 3 rounds; the best round of each counts)

#include "net/DownLoadFileHttps.h"
#include "net/ServerSettings.h"
#include "tests/support/RefServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

// A field of /proc/self/status in KiB (VmRSS, VmHWM).
qint64 statusKiB(const char* field) {
    // The field name includes its colon; returns -1 when the file cannot be read or has no such
    // line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The field name and the character after it are skipped, then the first word is taken:
    // "VmRSS:\t  123456 kB" gives 123456.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Lets the high-water mark start again from the current resident size.
void resetPeak() {
    // On Linux, writing 5 to clear_refs resets VmHWM to the current resident size; if the file
    // cannot be opened, the old peak stays and the growth may come out larger.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Result {
    bool ok = false;
    double seconds = 0;
    // Only runDownloader fills growthKiB; runCurl leaves it 0, because curl runs in a process of
    // its own.
    qint64 growthKiB = 0;
};

Result runDownloader(const QString& url, const QString& folder, qint64 size) {
    Result result;
    // The peak is reset and the baseline read before the downloader is constructed, so its own
    // allocations count as growth.
    resetPeak();
    const qint64 before = statusKiB("VmRSS:");
    DownLoadFileHttps downloader(url, folder);
    bool done = false;
    bool failed = false;
    QObject::connect(&downloader, &DownLoadFileHttps::sigDownloadFinished, [&] { done = true; });
    QObject::connect(&downloader, &DownLoadFileHttps::sigDownFailed, [&] { failed = true; });
    QElapsedTimer timer;
    timer.start();
    // When the download does not start, the result stays not ok with 0 seconds.
    if (!downloader.downloadFile())
        return result;
    // Blocks until events arrive and keeps going until one of the two signals has fired.
    while (!done && !failed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    result.seconds = timer.nsecsElapsed() / 1e9;
    // Growth is the peak minus the baseline: 50,000 KiB before and a 62,000 KiB peak give 12,000
    // KiB, about 11.7 MiB.
    result.growthKiB = statusKiB("VmHWM:") - before;
    // A finished signal alone is not enough: the file must also be exactly the requested size.
    result.ok = done && QFileInfo(downloader.targetPath()).size() == size;
    QFile::remove(downloader.targetPath());
    return result;
}

Result runCurl(const QString& url, const QString& folder, const QString& caFile, qint64 size) {
    Result result;
    const QString target = folder + QStringLiteral("/curl.bin");
    QElapsedTimer timer;
    timer.start();
    // QProcess::execute returns -2 when curl cannot start and -1 when it crashes, so either case
    // leaves ok false; the time includes starting the process.
    const int code =
        QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--cacert"), caFile,
                                                   QStringLiteral("-o"), target, url});
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.ok = code == 0 && QFileInfo(target).size() == size;
    QFile::remove(target);
    return result;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    // For example, 512 MiB gives 536,870,912 bytes, the size both tools' files are checked
    // against.
    const qint64 size = mib * 1024 * 1024;

    RefServer server;
    if (!server.start()) {
        std::fprintf(stderr, "reference server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    ServerSettings settings;
    // The server's base URL and CA file are set and applied before any download runs.
    settings.setBaseUrl(server.baseUrl().toString());
    settings.setExtraCaFile(server.caFile());
    settings.apply();
    const QString url = server.blobUrl(size).toString();
    QTemporaryDir folder;

    double bestOurs = 0, bestCurl = 0;
    qint64 peakGrowth = 0;
    for (int round = 1; round <= rounds; ++round) {
        // Within each round curl runs first, then the downloader, both into the same folder.
        const Result curl = runCurl(url, folder.path(), server.caFile(), size);
        const Result ours = runDownloader(url, folder.path(), size);
        if (!curl.ok || !ours.ok) {
            std::fprintf(stderr, "round %d failed (curl %d, downloader %d)\n", round, curl.ok, ours.ok);
            return 1;
        }
        std::printf("round %d: curl %.2f s (%.0f MiB/s), DownLoadFileHttps %.2f s (%.0f MiB/s), "
                    "memory growth %.1f MiB\n",
                    round, curl.seconds, mib / curl.seconds, ours.seconds, mib / ours.seconds,
                    ours.growthKiB / 1024.0);
        // The first round seeds each best time, since the starting 0 would otherwise always be the
        // minimum.
        bestCurl = round == 1 ? curl.seconds : qMin(bestCurl, curl.seconds);
        bestOurs = round == 1 ? ours.seconds : qMin(bestOurs, ours.seconds);
        peakGrowth = qMax(peakGrowth, ours.growthKiB);
    }
    // A ratio of times read as a speed ratio: curl 2.0 s against 2.1 s for the downloader gives
    // about 0.95.
    std::printf("download of %lld MiB over loopback HTTPS: speed ratio DownLoadFileHttps/curl %.2f "
                "(goal >= 0.95), peak memory growth %.1f MiB (goal <= 16)\n",
                mib, bestCurl / bestOurs, peakGrowth / 1024.0);
    return 0;
}
