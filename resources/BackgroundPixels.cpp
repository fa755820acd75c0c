// Writes the window's background in the "pixels" format (PixelsFormat.h). The window reads its
// background on every start, before its first frame: pixels stored as the window paints them need
// no work at all, where a PNG or even a PPM costs a conversion of every pixel.
//
//   korvane_background_pixels <artwork.png> <output.pixels>
#include "PixelsFormat.h"

#include <QFile>
#include <QImage>
#include <QTextStream>
#include <QtEndian>

int main(int argc, char* argv[]) {
    QTextStream err(stderr);
    if (argc != 3) {
        err << "usage: korvane_background_pixels <artwork.png> <output.pixels>\n";
        return 2;
    }
    const QImage artwork(QString::fromLocal8Bit(argv[1]));
    if (artwork.isNull() || artwork.hasAlphaChannel() || artwork.width() > PixelsFormat::maxSide ||
        artwork.height() > PixelsFormat::maxSide) {
        err << "cannot read " << argv[1] << " as an opaque picture\n";
        return 1;
    }
    const QImage pixels = artwork.convertToFormat(QImage::Format_RGB32);
    QByteArray data(PixelsFormat::magic, sizeof PixelsFormat::magic);
    data.resize(PixelsFormat::headerSize + pixels.width() * pixels.height() * 4);
    auto* out = reinterpret_cast<uchar*>(data.data());
    qToLittleEndian<quint32>(quint32(pixels.width()), out + 8);
    qToLittleEndian<quint32>(quint32(pixels.height()), out + 12);
    out += PixelsFormat::headerSize;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x, out += 4)
            qToLittleEndian<quint32>(line[x] | 0xff000000u, out);
    }
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() ||
        !file.flush()) {
        err << "cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
