#include "ZipArchive.h"

#include <QByteArray>

#include <algorithm>

namespace {
constexpr qint64 chunkBytes = 64 * 1024;
} // namespace

bool readZipEntry(zip_t* archive, zip_uint64_t index, qint64 announced, const QString& name,
                  const ZipChunkSink& sink, QString* error) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) {
        *error =
            QStringLiteral("cannot open entry %1: %2").arg(name, QString::fromUtf8(zip_strerror(archive)));
        return false;
    }
    auto fail = [&](const QString& why) {
        zip_fclose(file);
        if (!why.isEmpty())
            *error = why;
        return false;
    };
    QByteArray buffer(int(chunkBytes), Qt::Uninitialized);
    qint64 left = announced;
    for (;;) {
        // One byte more than is left shows an entry longer than it announced.
        const zip_uint64_t wanted = zip_uint64_t(std::min(left + 1, chunkBytes));
        const zip_int64_t n = zip_fread(file, buffer.data(), wanted);
        if (n < 0)
            return fail(
                QStringLiteral("damaged entry %1: %2").arg(name, QString::fromUtf8(zip_file_strerror(file))));
        if (n == 0)
            break;
        if (n > left)
            return fail(
                QStringLiteral("entry %1 holds more than its announced %2 bytes").arg(name).arg(announced));
        if (!sink(buffer.constData(), qint64(n), error))
            return fail(QString());
        left -= n;
    }
    if (left != 0)
        return fail(
            QStringLiteral("entry %1 holds less than its announced %2 bytes").arg(name).arg(announced));
    const int closed = zip_fclose(file);
    if (closed != 0) {
        zip_error_t status;
        zip_error_init_with_code(&status, closed);
        *error =
            QStringLiteral("damaged entry %1: %2").arg(name, QString::fromUtf8(zip_error_strerror(&status)));
        zip_error_fini(&status);
        return false;
    }
    return true;
}
