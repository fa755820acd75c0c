#pragma once

// libzip pieces both extractors use; private to this library.

#include <QString>

#include <zip.h>

#include <functional>

// The libzip functions the extractors call.
#define KORVANE_ZIP_FUNCTIONS(X)                                                                             \
    X(zip_open)                                                                                              \
    X(zip_discard)                                                                                           \
    X(zip_get_num_entries)                                                                                   \
    X(zip_get_name)                                                                                          \
    X(zip_file_get_external_attributes)                                                                      \
    X(zip_stat_init)                                                                                         \
    X(zip_stat_index)                                                                                        \
    X(zip_fopen_index)                                                                                       \
    X(zip_fread)                                                                                             \
    X(zip_fclose)                                                                                            \
    X(zip_strerror)                                                                                          \
    X(zip_file_strerror)                                                                                     \
    X(zip_error_init_with_code)                                                                              \
    X(zip_error_strerror)                                                                                    \
    X(zip_error_fini)

// libzip's functions, each of the header's own type. On Linux the library is opened on first use
// rather than linked: linked, it and the libcrypto it needs would be loaded and relocated before
// the first frame, and nothing needs them until a package is unpacked. On Windows, where it is
// linked statically at no such cost, the table holds the functions' own addresses.
struct ZipLibrary {
#define KORVANE_ZIP_MEMBER(name) decltype(&::name) name = nullptr;
    KORVANE_ZIP_FUNCTIONS(KORVANE_ZIP_MEMBER)
#undef KORVANE_ZIP_MEMBER
};

// The table, loaded once on first success; safe from any thread. Null, with *error naming the
// library and the reason, when the library or one of its functions cannot be found (tried again
// on the next call).
const ZipLibrary* loadZipLibrary(QString* error);

// The table, for code that runs only once loadZipLibrary() has succeeded.
const ZipLibrary& zipLibrary();

#ifndef _WIN32
// Opens the library of this file name and fills table from it; false with *error as for
// loadZipLibrary(). Nothing stays loaded on failure.
bool loadZipLibraryFrom(const char* fileName, ZipLibrary* table, QString* error);
#endif

// An archive opened for reading, discarded (never written back) when it goes.
class ZipArchive {
public:
    explicit ZipArchive(zip_t* archive) : m_archive(archive) {}
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive() {
        if (m_archive)
            zipLibrary().zip_discard(m_archive);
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
