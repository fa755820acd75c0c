#pragma once

// libzip pieces both extractors use; private to this library.

#include <QString>

#include <zip.h>

#include <functional>

// An archive opened for reading, discarded (never written back) when it goes.
class ZipArchive {
public:
    explicit ZipArchive(zip_t* archive) : m_archive(archive) {}
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive() {
        if (m_archive)
            zip_discard(m_archive);
    }
    zip_t* get() const { return m_archive; }

private:
    zip_t* m_archive;
};

// Takes the next piece of an entry's contents; false (with *error set) stops the read.
using ZipChunkSink = std::function<bool(const char* data, qint64 size, QString* error)>;

// Reads entry index to exactly its announced size, piece by piece into sink. An entry that holds
// more or less than it announced is refused, and so is one whose checksum fails: libzip compares
// it only once the entry has been read to its end, and reports it when the entry is closed.
bool readZipEntry(zip_t* archive, zip_uint64_t index, qint64 announced, const QString& name,
                  const ZipChunkSink& sink, QString* error);
