// Unpacking an application package: the program's extractor beside `bsdtar -xf` (libarchive) and
// `unzip -o` (Info-ZIP) on the same file and disk.
//  - The package: about 200 MiB in 2,000 entries below nested folders, sizes from a few bytes to
//    several MiB; a quarter stored random data, the rest deflated text-like data.
//  - Rounds alternate the three tools (in a turning order), each into a fresh folder; every tool runs
//    as a process of its own, the extractor through this program's --extract mode.
//  - Prints ratio_bsdtar and ratio_unzip (medians of the per-round ratios, with their spread), the
//    extractor's peak memory growth (its high-water mark over what it had before it started), and
//    whether its tree is byte-identical to unzip's.
//
//   bench_unzip [rounds] [work folder]      (defaults: 5, a temporary folder under the system's)
//   bench_unzip --extract ARCHIVE FOLDER    (one extraction; prints "ok <kib before> <kib peak>")
#include "platform/ZipExtractor.h"
#include "tests/support/ZipBuilder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

// A field of /proc/self/status, in KiB.
qint64 statusKib(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int extractMode(const QString& archive, const QString& folder) {
    const qint64 before = statusKib("VmRSS:");
    const ZipExtractor::Result r = ZipExtractor::extractAll(archive, folder);
    const qint64 peak = statusKib("VmHWM:");
    if (!r.ok) {
        QTextStream(stdout) << "failed " << r.error << "\n";
        return 1;
    }
    QTextStream(stdout) << "ok " << before << ' ' << peak << "\n";
    return 0;
}

QByteArray randomBytes(QRandomGenerator& rng, int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    for (int i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(rng.generate());
    return bytes;
}

// Text-like bytes that deflate to about a third: words from a small vocabulary, numbers, line breaks.
QByteArray textBytes(QRandomGenerator& rng, int size) {
    static const char* const words[] = {"gain",   "filter", "preset", "channel", "delay",  "the", "of",
                                        "level",  "mute",   "input",  "output",  "stereo", "eq",  "band",
                                        "volume", "limit",  "ratio",  "attack",  "release"};
    QByteArray text;
    text.reserve(size + 32);
    while (text.size() < size) {
        text += words[rng.bounded(int(sizeof words / sizeof *words))];
        text += rng.bounded(8) == 0 ? QByteArray::number(rng.bounded(100000)) + '\n' : QByteArray(" ");
    }
    text.truncate(size);
    return text;
}

// 2,000 entries of about 200 MiB in all: mostly small files, some of a few hundred KiB, a few of MiBs.
QList<ZipEntry> packageEntries() {
    QRandomGenerator rng(2024);
    QList<ZipEntry> entries;
    const int files = 2000;
    for (int i = 0; i < files; ++i) {
        int size;
        const int kind = rng.bounded(100);
        if (kind < 70)
            size = 1 + rng.bounded(32 * 1024);
        else if (kind < 98)
            size = 32 * 1024 + rng.bounded(288 * 1024);
        else
            size = 1024 * 1024 + rng.bounded(2 * 1024 * 1024);
        ZipEntry e;
        e.name = QStringLiteral("app/part%1/group%2/file%3.%4")
                     .arg(i % 7)
                     .arg(i % 23)
                     .arg(i)
                     .arg(i % 4 == 0 ? "bin" : "txt")
                     .toUtf8();
        e.stored = i % 4 == 0;
        e.data = e.stored ? randomBytes(rng, size) : textBytes(rng, size);
        e.unixMode = 0100644;
        entries.append(e);
    }
    return entries;
}

// Relative path -> SHA-256 of every file below root.
QMap<QString, QByteArray> tree(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (f.open(QIODevice::ReadOnly))
            hash.addData(&f);
        files.insert(QDir(root).relativeFilePath(path), hash.result());
    }
    return files;
}

// Wall milliseconds of one tool's run into a fresh folder; -1 on failure. `output` gets its stdout.
double run(const QString& program, const QStringList& args, QByteArray* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        QTextStream(stderr) << program << " failed: " << p.readAllStandardError() << "\n";
        return -1;
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    if (output)
        *output = p.readAllStandardOutput();
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString figure(const std::vector<double>& v, int decimals) {
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("%1 (rounds %2 .. %3, spread %4 %)")
        .arg(median(v), 0, 'f', decimals)
        .arg(*low, 0, 'f', decimals)
        .arg(*high, 0, 'f', decimals)
        .arg(*low > 0 ? (*high - *low) / *low * 100 : 0, 0, 'f', 0);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--extract"))
        return extractMode(args.at(2), args.at(3));

    QTextStream out(stdout);
    const int rounds = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 5;
    QTemporaryDir work(args.size() > 2 ? args.at(2) + QStringLiteral("/bench_unzip-XXXXXX")
                                       : QDir::tempPath() + QStringLiteral("/bench_unzip-XXXXXX"));
    if (!work.isValid()) {
        out << "no work folder\n";
        return 1;
    }
    const QString archive = work.filePath(QStringLiteral("package.zip"));
    {
        const QList<ZipEntry> entries = packageEntries();
        qint64 total = 0;
        for (const ZipEntry& e : entries)
            total += e.data.size();
        if (!makeZip(archive, entries)) {
            out << "cannot write the package\n";
            return 1;
        }
        out << QStringLiteral("package: %1 entries, %2 MiB unpacked, %3 MiB packed\n")
                   .arg(entries.size())
                   .arg(total / 1048576.0, 0, 'f', 1)
                   .arg(QFileInfo(archive).size() / 1048576.0, 0, 'f', 1);
        out.flush();
    }

    const QString self = app.applicationFilePath();
    std::vector<double> ours, bsdtar, unzip, toBsdtar, toUnzip, growth;
    bool identical = false;
    for (int r = 0; r < rounds; ++r) {
        double t[3] = {-1, -1, -1};
        for (int k = 0; k < 3; ++k) {
            const int tool = (r + k) % 3;
            const QString folder = work.filePath(QStringLiteral("out-%1-%2").arg(r).arg(tool));
            QDir().mkpath(folder);
            QByteArray output;
            if (tool == 0)
                t[0] = run(self, {QStringLiteral("--extract"), archive, folder}, &output);
            else if (tool == 1)
                t[1] = run(QStringLiteral("bsdtar"),
                           {QStringLiteral("-xf"), archive, QStringLiteral("-C"), folder});
            else
                t[2] = run(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), archive,
                                                     QStringLiteral("-d"), folder});
            if (t[tool] < 0)
                return 1;
            if (tool == 0) {
                const QList<QByteArray> fields = output.trimmed().split(' ');
                growth.push_back((fields.value(2).toLongLong() - fields.value(1).toLongLong()) / 1024.0);
            }
        }
        if (r == 0)
            identical = tree(work.filePath(QStringLiteral("out-0-0"))) ==
                        tree(work.filePath(QStringLiteral("out-0-2")));
        for (int tool = 0; tool < 3; ++tool)
            QDir(work.filePath(QStringLiteral("out-%1-%2").arg(r).arg(tool))).removeRecursively();
        ours.push_back(t[0]);
        bsdtar.push_back(t[1]);
        unzip.push_back(t[2]);
        toBsdtar.push_back(t[0] / t[1]);
        toUnzip.push_back(t[0] / t[2]);
        out << QStringLiteral("round %1: extractor %2 ms, bsdtar %3 ms, unzip %4 ms, peak growth %5 MiB\n")
                   .arg(r + 1)
                   .arg(t[0], 0, 'f', 0)
                   .arg(t[1], 0, 'f', 0)
                   .arg(t[2], 0, 'f', 0)
                   .arg(growth.back(), 0, 'f', 1);
        out.flush();
    }
    out << "extractor      " << figure(ours, 0) << " ms\n";
    out << "bsdtar -xf     " << figure(bsdtar, 0) << " ms\n";
    out << "unzip -o       " << figure(unzip, 0) << " ms\n";
    out << "ratio_bsdtar   " << figure(toBsdtar, 2) << " (goal <= 0.80)\n";
    out << "ratio_unzip    " << figure(toUnzip, 2) << "\n";
    out << "peak memory growth " << figure(growth, 1) << " MiB (goal <= 32)\n";
    out << "tree identical to unzip's: " << (identical ? "yes" : "NO") << "\n";
    // bsdtar does the same work every round: when its times vary this much, the machine was busy.
    const auto [low, high] = std::minmax_element(bsdtar.begin(), bsdtar.end());
    if (rounds > 1 && (*high - *low) / *low > 0.30)
        out << QStringLiteral(
                   "MACHINE TOO BUSY: bsdtar's time varied by %1 % between rounds (more than 30 %); "
                   "the ratios above mean little, run again on a quieter machine\n")
                   .arg((*high - *low) / *low * 100, 0, 'f', 0);
    return identical ? 0 : 1;
}
