// Unpacks packages shaped to cost the extractor most and prints how long each took:
//   - a folder DEPTH levels deep (default 30000) holding FILES files (default 100): every entry
//     lies at the bottom of the tree;
//   - many small files spread over a few folders, as a real application package has them;
//   - an entry whose data holds far more than its header announces (stopped at the announced size).
//   bench_unzip_hostile [DEPTH] [FILES]

#include "platform/ZipExtractor.h"
#include "tests/support/ZipBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/stat.h>

namespace {

QTextStream out(stdout);

void run(const char* what, const QString& zip, const QString& folder) {
    QElapsedTimer timer;
    timer.start();
    const ZipExtractor::Result result = ZipExtractor::extractAll(zip, folder);
    out << what << ": " << timer.elapsed() << " ms, "
        << (result.ok ? QStringLiteral("unpacked") : result.error) << Qt::endl;
    // Trees deeper than a path may be long are beyond QDir; rm walks them relative to each folder.
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), folder});
}

// Sets the announced size of an entry in its local and central headers.
void announce(QByteArray* zip, const QByteArray& name, quint32 size) {
    for (const auto& header :
         {std::make_pair(QByteArray("PK\x03\x04", 4), 30), std::make_pair(QByteArray("PK\x01\x02", 4), 46)}) {
        const int sizeAt = header.second == 30 ? 22 : 24;
        for (int at = zip->indexOf(header.first); at >= 0; at = zip->indexOf(header.first, at + 4))
            if (zip->mid(at + header.second, name.size()) == name)
                for (int i = 0; i < 4; ++i)
                    (*zip)[at + sizeAt + i] = char((size >> (8 * i)) & 0xff);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int depth = args.size() > 1 ? args.at(1).toInt() : 30000;
    const int files = args.size() > 2 ? args.at(2).toInt() : 100;
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("package.zip"));

    QList<ZipEntry> deep;
    const QByteArray folder = QByteArray("d/").repeated(depth);
    for (int i = 0; i < files; ++i)
        deep << ZipEntry{folder + "f" + QByteArray::number(i), "x", S_IFREG | 0644};
    makeZip(zip, deep);
    out << "deep folder (" << depth << " levels, " << files << " files)" << Qt::endl;
    run("  unpack", zip, dir.filePath(QStringLiteral("deep")));

    QList<ZipEntry> spread;
    for (int i = 0; i < 5000; ++i)
        spread << ZipEntry{"res/" + QByteArray::number(i % 20) + "/file" + QByteArray::number(i),
                           QByteArray(2000, 'r'), S_IFREG | 0644};
    makeZip(zip, spread);
    out << "5000 files of 2000 bytes in 20 folders" << Qt::endl;
    run("  unpack", zip, dir.filePath(QStringLiteral("spread")));

    makeZip(zip, {ZipEntry{"liar.bin", QByteArray(512 * 1024 * 1024, '\0'), S_IFREG | 0644}});
    QFile file(zip);
    file.open(QIODevice::ReadOnly);
    QByteArray bytes = file.readAll();
    file.close();
    announce(&bytes, "liar.bin", 1000);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    out << "entry announcing 1000 bytes, holding 512 MiB (" << bytes.size() / 1024 << " KiB packed)"
        << Qt::endl;
    run("  refused", zip, dir.filePath(QStringLiteral("liar")));
    return 0;
}
