// The reader of the stored window background: what the converter writes reads back pixel for
// pixel, by format name or by content, a damaged file gives no picture instead of garbage, and the
// stored resource is read in place.
#include "resources/PixelsFormat.h"

#include <QBuffer>
#include <QImageReader>
#include <QResource>
#include <QtEndian>
#include <QtTest>

namespace {

QByteArray pixelsFile(quint32 width, quint32 height, const QVector<QRgb>& pixels) {
    QByteArray data(PixelsFormat::magic, sizeof PixelsFormat::magic);
    data.resize(PixelsFormat::headerSize);
    qToLittleEndian<quint32>(width, data.data() + 8);
    qToLittleEndian<quint32>(height, data.data() + 12);
    for (QRgb p : pixels) {
        char bytes[4];
        qToLittleEndian<quint32>(p, bytes);
        data.append(bytes, 4);
    }
    return data;
}

const QVector<QRgb> sample{qRgb(255, 0, 0), qRgb(0, 255, 0),   qRgb(0, 0, 255),
                           qRgb(1, 2, 3),   qRgb(250, 128, 7), qRgb(255, 255, 255)};

} // namespace

class TestPixelsFormat : public QObject {
    Q_OBJECT
private slots:
    void readsBack_data();
    void readsBack();
    void refusesDamaged_data();
    void refusesDamaged();
    void resourceReadInPlace();
};

void TestPixelsFormat::readsBack_data() {
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("by name") << QByteArray("pixels");
    QTest::newRow("by content") << QByteArray();
}

void TestPixelsFormat::readsBack() {
    QFETCH(QByteArray, format);
    QVERIFY(QImageReader::supportedImageFormats().contains("pixels"));
    QByteArray data = pixelsFile(3, 2, sample);
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, format);
    QCOMPARE(reader.format(), QByteArray("pixels"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QCOMPARE(image.size(), QSize(3, 2));
    for (int i = 0; i < sample.size(); ++i)
        QCOMPARE(image.pixel(i % 3, i / 3), sample.at(i));
}

void TestPixelsFormat::refusesDamaged_data() {
    QTest::addColumn<QByteArray>("data");
    const QByteArray good = pixelsFile(3, 2, sample);
    QTest::newRow("last pixel cut") << good.left(good.size() - 1);
    QTest::newRow("header only") << good.left(PixelsFormat::headerSize);
    QTest::newRow("header cut") << good.left(PixelsFormat::headerSize - 1);
    QByteArray wrongMagic = good;
    wrongMagic[0] = 'X';
    QTest::newRow("wrong magic") << wrongMagic;
    QTest::newRow("no width") << pixelsFile(0, 2, {});
    QTest::newRow("no height") << pixelsFile(3, 0, {});
    QTest::newRow("wider than an image may be") << pixelsFile(PixelsFormat::maxSide + 1, 1, sample);
    QTest::newRow("taller than an image may be") << pixelsFile(1, 0xffffffffu, sample);
}

void TestPixelsFormat::refusesDamaged() {
    QFETCH(QByteArray, data);
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "pixels");
    QVERIFY(reader.read().isNull());
}

// The window background, stored uncompressed among the resources, is used where it lies: reading it
// before the first frame costs neither a copy nor fresh memory for one.
void TestPixelsFormat::resourceReadInPlace() {
    if (QByteArray(KORVANE_BACKGROUND_FORMAT) != "pixels")
        QSKIP("this build stores the background in its artwork's own format");
    const QResource stored(QStringLiteral(":/Images/CH_Main.pixels"));
    QVERIFY(stored.isValid());
    const QImage image(QStringLiteral(":/Images/CH_Main"));
    QCOMPARE(image.size(), QSize(1085, 700));
    QCOMPARE(image.constBits(), stored.data() + PixelsFormat::headerSize);
}

QTEST_GUILESS_MAIN(TestPixelsFormat)
#include "tst_pixelsformat.moc"
