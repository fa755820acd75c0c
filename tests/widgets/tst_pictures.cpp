#include "widgets/Pictures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Image-format plugins this process has loaded, from its memory map.
QStringList loadedFormatPlugins() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no memory map)")};
    QStringList plugins;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int at = line.indexOf("/imageformats/");
        if (at >= 0 && !plugins.contains(QString::fromLatin1(line.mid(at))))
            plugins << QString::fromLatin1(line.mid(at));
    }
    return plugins;
}

QImage picture(QColor colour, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class TestPictures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sameAsGeneralLoader_data();
    void sameAsGeneralLoader();
    void readAheadServesTheNextLoadOnly();

private:
    QTemporaryDir m_dir;
};

void TestPictures::initTestCase() {
    // First, before anything (writing the pictures below among them) has pulled the plugins in.
    for (const QString& path : {QStringLiteral(":/Images/close_normal"), QStringLiteral(":/Images/BTN_Focus"),
                                QStringLiteral(":/Images/About_BG.bmp")})
        QVERIFY2(!loadPicture(path).isNull(), qPrintable(path));
    QCOMPARE(loadedFormatPlugins(), QStringList());

    QVERIFY(m_dir.isValid());
    // A name without extension whose only file is a PNG; one that a JPEG shadows (the general
    // loader tries "jpg" before "png"); a picture with the wrong extension for its contents.
    QVERIFY(picture(Qt::red, 30, 20).save(m_dir.filePath(QStringLiteral("red.png"))));
    QVERIFY(picture(Qt::green, 12, 8).save(m_dir.filePath(QStringLiteral("both.jpg")), "JPEG"));
    QVERIFY(picture(Qt::blue, 30, 20).save(m_dir.filePath(QStringLiteral("both.png"))));
    QVERIFY(picture(Qt::blue, 30, 20).save(m_dir.filePath(QStringLiteral("mislabelled.png")), "BMP"));
    QVERIFY(picture(Qt::blue, 7, 5).save(m_dir.filePath(QStringLiteral("grey.pgm"))));
}

void TestPictures::sameAsGeneralLoader_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("bmp resource, no extension") << ":/Images/close_normal" << QSize(20, 20);
    QTest::newRow("png resource, no extension") << ":/Images/BTN_Normal" << QSize(172, 64);
    QTest::newRow("bmp resource, extension") << ":/Images/About_BG.bmp" << QSize(348, 204);
    QTest::newRow("png file, no extension") << "red" << QSize(30, 20);
    QTest::newRow("png file, extension") << "red.png" << QSize(30, 20);
    QTest::newRow("pgm file, no extension") << "grey" << QSize(7, 5);
    QTest::newRow("jpeg found before png") << "both" << QSize(12, 8);
    QTest::newRow("contents of another format") << "mislabelled.png" << QSize(30, 20);
    QTest::newRow("missing") << ":/Images/no_such_picture" << QSize();
    QTest::newRow("missing with extension") << "red.bmp" << QSize();
    QTest::newRow("empty") << "" << QSize();
}

void TestPictures::sameAsGeneralLoader() {
    QFETCH(QString, path);
    QFETCH(QSize, size);
    if (!path.isEmpty() && !path.startsWith(QLatin1Char(':')))
        path = m_dir.filePath(path);
    const QPixmap loaded = loadPicture(path);
    const QPixmap general(path);
    QCOMPARE(loaded.isNull(), !size.isValid());
    QCOMPARE(general.isNull(), !size.isValid());
    if (size.isValid()) {
        QCOMPARE(loaded.size(), size);
        QCOMPARE(loaded.toImage(), general.toImage());
    }
}

// A picture read ahead is what the next load of its path gets, even if the file has changed since;
// the load after that reads the file again, as a changed cover must be seen.
void TestPictures::readAheadServesTheNextLoadOnly() {
    const QString path = m_dir.filePath(QStringLiteral("cover.png"));
    const QString other = m_dir.filePath(QStringLiteral("other.png"));
    QVERIFY(picture(Qt::red, 10, 10).save(path));
    QVERIFY(picture(Qt::yellow, 4, 4).save(other));
    readPicturesAhead({path, m_dir.filePath(QStringLiteral("absent"))});
    QVERIFY(picture(Qt::blue, 16, 8).save(path));

    const QImage first = loadPicture(path).toImage();
    QCOMPARE(first.size(), QSize(10, 10));
    QCOMPARE(first.pixelColor(5, 5), QColor(Qt::red));
    const QImage second = loadPicture(path).toImage();
    QCOMPARE(second.size(), QSize(16, 8));
    QCOMPARE(second.pixelColor(5, 5), QColor(Qt::blue));
    // Paths not read ahead load as before; a missing one read ahead stays missing.
    QCOMPARE(loadPicture(other).size(), QSize(4, 4));
    QVERIFY(loadPicture(m_dir.filePath(QStringLiteral("absent"))).isNull());
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
