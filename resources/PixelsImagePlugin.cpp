// Reader of the "pixels" image format (PixelsFormat.h), built into every program that carries the
// resources. The image loader finds it like its own formats: by the extension it tries on a path
// given without one. A picture stored uncompressed among the resources is used in place.
#include "PixelsFormat.h"

#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QResource>
#include <QtEndian>
#include <QtPlugin>

#include <cstring>

namespace {

class PixelsHandler : public QImageIOHandler {
public:
    static bool canRead(QIODevice* device) {
        char head[sizeof PixelsFormat::magic];
        return device && device->peek(head, sizeof head) == qint64(sizeof head) &&
               std::memcmp(head, PixelsFormat::magic, sizeof head) == 0;
    }

    bool canRead() const override {
        if (!canRead(device()))
            return false;
        setFormat("pixels");
        return true;
    }

    bool read(QImage* image) override {
        uchar header[PixelsFormat::headerSize];
        if (device()->read(reinterpret_cast<char*>(header), sizeof header) != qint64(sizeof header) ||
            std::memcmp(header, PixelsFormat::magic, sizeof PixelsFormat::magic) != 0)
            return false;
        const quint32 width = qFromLittleEndian<quint32>(header + 8);
        const quint32 height = qFromLittleEndian<quint32>(header + 12);
        if (width < 1 || height < 1 || width > quint32(PixelsFormat::maxSide) ||
            height > quint32(PixelsFormat::maxSide))
            return false;
        // Rows of a 32-bit image have no padding.
        const qint64 size = qint64(width) * height * 4;
        if (const uchar* stored = storedInMemory(size)) {
            *image = QImage(stored, int(width), int(height), int(width) * 4, QImage::Format_RGB32);
            return !image->isNull();
        }
        QImage pixels(int(width), int(height), QImage::Format_RGB32);
        if (pixels.isNull())
            return false;
        // The whole picture is one read.
        if (pixels.sizeInBytes() != size ||
            device()->read(reinterpret_cast<char*>(pixels.bits()), size) != size)
            return false;
        if (QSysInfo::ByteOrder == QSysInfo::BigEndian) {
            for (int y = 0; y < pixels.height(); ++y) {
                auto* line = reinterpret_cast<quint32*>(pixels.scanLine(y));
                for (int x = 0; x < pixels.width(); ++x)
                    line[x] = qFromLittleEndian(line[x]);
            }
        }
        *image = pixels;
        return true;
    }

private:
    // The pixels of an uncompressed resource, where they already are in memory: an image over them
    // costs no copy, and no fresh pages for one (which the first frame pays for dearly). The image
    // only reads them; painting on it would detach it into a copy of its own. Null for other files,
    // and where the bytes are not in the order and alignment of a 32-bit image.
    const uchar* storedInMemory(qint64 pixelBytes) const {
        const auto* file = qobject_cast<const QFile*>(device());
        if (QSysInfo::ByteOrder != QSysInfo::LittleEndian || !file ||
            !file->fileName().startsWith(QLatin1Char(':')))
            return nullptr;
        const QResource resource(file->fileName());
        if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression ||
            resource.size() != PixelsFormat::headerSize + pixelBytes)
            return nullptr;
        const uchar* pixels = resource.data() + PixelsFormat::headerSize;
        return quintptr(pixels) % alignof(quint32) == 0 ? pixels : nullptr;
    }
};

} // namespace

class PixelsImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "PixelsImagePlugin.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
        if (format == "pixels")
            return CanRead;
        if (!format.isEmpty() || !device || !device->isOpen())
            return {};
        return PixelsHandler::canRead(device) ? CanRead : Capabilities();
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        auto* handler = new PixelsHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("pixels") : format);
        return handler;
    }
};

Q_IMPORT_PLUGIN(PixelsImagePlugin)

#include "PixelsImagePlugin.moc"
