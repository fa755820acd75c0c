/*
 * Builds a ZIP archive at a path with libzip, replacing any file already there: a name ending in
 * "/" becomes a folder entry, any other name a file entry taken from its buffer, optionally stored
 * uncompressed or tagged with Unix mode bits.
 */
#include "ZipBuilder.h"

#include <QFile>

#include <zip.h>

bool makeZip(const QString& path, const QList<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const ZipEntry& entry : entries) {
        zip_int64_t index;
        if (entry.name.endsWith('/')) {
            index = zip_dir_add(archive, entry.name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.data.constData(), entry.data.size(), 0);
            index = zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8);
            // A failed add leaves the source with the caller, so it is freed here; a successful
            // add hands it to the archive.
            if (index < 0)
                zip_source_free(source);
            else if (entry.stored)
                zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
        if (index < 0) {
            zip_discard(archive);
            return false;
        }
        // The mode goes in the upper 16 bits of the external attributes; for example, 0100755 is
        // written as 0100755 << 16.
        if (entry.unixMode)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(entry.unixMode) << 16);
    }
    return zip_close(archive) == 0;
}
