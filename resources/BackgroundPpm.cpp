// Writes the window's background as a binary PPM. The window decodes its background on every start,
// before its first frame; Qt reads a PPM row by row straight into the pixels, in less than half the
// time it takes to decode the same pixels from a PNG, however that PNG is compressed or filtered.
//
//   korvane_background_ppm <artwork.png> <output.ppm>
#include <QFile>
#include <QImage>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QTextStream err(stderr);
    if (argc != 3) {
        err << "usage: korvane_background_ppm <artwork.png> <output.ppm>\n";
        return 2;
    }
    const QImage artwork(QString::fromLocal8Bit(argv[1]));
    if (artwork.isNull() || artwork.hasAlphaChannel()) {
        err << "cannot read " << argv[1] << " as an opaque picture\n";
        return 1;
    }
    const QImage pixels = artwork.convertToFormat(QImage::Format_RGB888);
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        err << "cannot write " << argv[2] << '\n';
        return 1;
    }
    out.write(QStringLiteral("P6\n%1 %2\n255\n").arg(pixels.width()).arg(pixels.height()).toLatin1());
    for (int y = 0; y < pixels.height(); ++y)
        out.write(reinterpret_cast<const char*>(pixels.constScanLine(y)), pixels.width() * 3);
    if (!out.flush() || out.error() != QFileDevice::NoError) {
        err << "cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
