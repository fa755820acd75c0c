#include "Pictures.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>

namespace {

// Extensions in the order the general loader tries them for a path without one (its formats
// sorted by name), up to the last one read without a plugin. Those of plugin formats stay in the
// list, so that a picture the general loader would find first is still left to it.
const char* const kTriedExtensions[] = {"bmp", "cur", "gif", "icns", "ico",    "jp2", "jpeg",
                                        "jpg", "mng", "pbm", "pgm",  "pixels", "png"};

bool readByToolkit(const QByteArray& format) {
    return format == "bmp" || format == "png" || format == "pbm" || format == "pgm";
}

QHash<QString, QPixmap>& picturesReadAhead() {
    static QHash<QString, QPixmap> pictures;
    return pictures;
}

QPixmap readPicture(const QString& path) {
    QString file = path;
    QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (!path.isEmpty() && format.isEmpty() && !QFile::exists(path)) {
        for (const char* extension : kTriedExtensions) {
            const QString candidate = path + QLatin1Char('.') + QLatin1String(extension);
            if (QFile::exists(candidate)) {
                file = candidate;
                format = extension;
                break;
            }
        }
    }
    if (readByToolkit(format) && QFile::exists(file)) {
        // With the format named and detection off, the reader goes straight to the built-in
        // handler. Contents that do not match the extension are left to the general loader, which
        // tells their format by them.
        QImageReader reader(file, format);
        reader.setAutoDetectImageFormat(false);
        const QPixmap pixmap = QPixmap::fromImageReader(&reader);
        if (!pixmap.isNull())
            return pixmap;
    }
    return QPixmap(path);
}

} // namespace

QPixmap loadPicture(const QString& path) {
    QHash<QString, QPixmap>& ahead = picturesReadAhead();
    const auto found = ahead.constFind(path);
    if (found != ahead.constEnd()) {
        const QPixmap picture = *found;
        ahead.erase(found);
        return picture;
    }
    return readPicture(path);
}

void readPicturesAhead(const QStringList& paths) {
    for (const QString& path : paths)
        picturesReadAhead().insert(path, readPicture(path));
}
