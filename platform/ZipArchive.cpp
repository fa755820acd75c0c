/*
 * Gives the extractors a table of libzip functions and a size-checked entry reader. On Windows the
 * table is filled once from the linked functions' own addresses; elsewhere the library is opened
 * on the first loadZipLibrary() call, each function is looked up by name, and the filled table is
 * published through an atomic pointer that zipLibrary() reads without locking. readZipEntry() uses
 * that table to stream one entry in 64 KiB pieces to a sink, refusing entries longer or shorter
 * than announced and errors libzip reports when the entry is closed.
 */
#include "ZipArchive.h"

#include <QByteArray>

#include <algorithm>

#ifndef _WIN32
#include <atomic>
#include <dlfcn.h>
#include <mutex>
#endif

namespace {
// Size of the one reusable read buffer, and the most asked of zip_fread at a time.
constexpr qint64 chunkBytes = 64 * 1024;
} // namespace

#ifdef _WIN32
const ZipLibrary* loadZipLibrary(QString*) {
    return &zipLibrary();
}

const ZipLibrary& zipLibrary() {
    // A function-local static, filled once, with thread-safe initialisation by the language.
    static const ZipLibrary linked = [] {
        ZipLibrary table;
#define KORVANE_ZIP_ADDRESS(name) table.name = &::name;
        KORVANE_ZIP_FUNCTIONS(KORVANE_ZIP_ADDRESS)
#undef KORVANE_ZIP_ADDRESS
        return table;
    }();
    return linked;
}
#else
namespace {
std::mutex loading;
// Null until a load fully succeeds; the release store in loadZipLibrary() makes the filled table
// visible to any thread that then reads a non-null pointer with acquire.
std::atomic<const ZipLibrary*> loaded{nullptr};
} // namespace

bool loadZipLibraryFrom(const char* fileName, ZipLibrary* table, QString* error) {
    const QString library = QString::fromLocal8Bit(fileName);
    // Its own namespace: nothing else in the program is to bind to libzip's or libcrypto's symbols.
    void* handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = QStringLiteral("cannot load the ZIP library %1: %2")
                     .arg(library, QString::fromLocal8Bit(::dlerror()));
        return false;
    }
    ZipLibrary found;
    QString missing;
    ::dlerror();
// Stops at the first missing function, so missing names only the first; dlerror() was cleared just
// before, so the reason given is this lookup's own.
#define KORVANE_ZIP_RESOLVE(name)                                                                            \
    if (missing.isEmpty()) {                                                                                 \
        found.name = reinterpret_cast<decltype(found.name)>(::dlsym(handle, #name));                         \
        if (!found.name) {                                                                                   \
            const char* why = ::dlerror();                                                                   \
            missing = QStringLiteral("%1 not found: %2")                                                     \
                          .arg(QLatin1String(#name), why ? QString::fromLocal8Bit(why) : QString());         \
        }                                                                                                    \
    }
    KORVANE_ZIP_FUNCTIONS(KORVANE_ZIP_RESOLVE)
#undef KORVANE_ZIP_RESOLVE
    if (!missing.isEmpty()) {
        ::dlclose(handle);
        *error = QStringLiteral("cannot load the ZIP library %1: %2").arg(library, missing);
        return false;
    }
    // The handle stays open for the rest of the process: the table points into it.
    *table = found;
    return true;
}

const ZipLibrary* loadZipLibrary(QString* error) {
    if (const ZipLibrary* table = loaded.load(std::memory_order_acquire))
        return table;
    std::lock_guard<std::mutex> lock(loading);
    // Checked again under the lock: another thread may have finished loading while this one
    // waited, and the library is then not opened twice.
    if (const ZipLibrary* table = loaded.load(std::memory_order_relaxed))
        return table;
    // Static storage keeps the published pointer valid for the rest of the process; a failed load
    // leaves loaded null, so the next call tries again.
    static ZipLibrary filled;
    if (!loadZipLibraryFrom(KORVANE_LIBZIP_SONAME, &filled, error))
        return nullptr;
    loaded.store(&filled, std::memory_order_release);
    return &filled;
}

const ZipLibrary& zipLibrary() {
    const ZipLibrary* table = loaded.load(std::memory_order_acquire);
    Q_ASSERT_X(table, "zipLibrary", "libzip used before it was loaded");
    return *table;
}
#endif

bool readZipEntry(zip_t* archive, zip_uint64_t index, qint64 announced, const QString& name,
                  const ZipChunkSink& sink, QString* error) {
    const ZipLibrary& libzip = zipLibrary();
    zip_file_t* file = libzip.zip_fopen_index(archive, index, 0);
    if (!file) {
        *error = QStringLiteral("cannot open entry %1: %2")
                     .arg(name, QString::fromUtf8(libzip.zip_strerror(archive)));
        return false;
    }
    // Closes the entry on every failure path; an empty reason keeps the text the sink already put
    // in *error.
    auto fail = [&](const QString& why) {
        libzip.zip_fclose(file);
        if (!why.isEmpty())
            *error = why;
        return false;
    };
    QByteArray buffer(int(chunkBytes), Qt::Uninitialized);
    qint64 left = announced;
    for (;;) {
        // One byte more than is left shows an entry longer than it announced.
        const zip_uint64_t wanted = zip_uint64_t(std::min(left + 1, chunkBytes));
        const zip_int64_t n = libzip.zip_fread(file, buffer.data(), wanted);
        if (n < 0)
            return fail(QStringLiteral("damaged entry %1: %2")
                            .arg(name, QString::fromUtf8(libzip.zip_file_strerror(file))));
        if (n == 0)
            break;
        if (n > left)
            return fail(
                QStringLiteral("entry %1 holds more than its announced %2 bytes").arg(name).arg(announced));
        if (!sink(buffer.constData(), qint64(n), error))
            return fail(QString());
        left -= n;
    }
    // The entry ended early: fewer bytes came than it announced.
    if (left != 0)
        return fail(
            QStringLiteral("entry %1 holds less than its announced %2 bytes").arg(name).arg(announced));
    // Only now, with the entry read to its end, does libzip report a checksum mismatch, as a
    // non-zero error code from closing.
    const int closed = libzip.zip_fclose(file);
    if (closed != 0) {
        zip_error_t status;
        // Turns the bare code into libzip's text for it; fini frees what the conversion kept.
        libzip.zip_error_init_with_code(&status, closed);
        *error = QStringLiteral("damaged entry %1: %2")
                     .arg(name, QString::fromUtf8(libzip.zip_error_strerror(&status)));
        libzip.zip_error_fini(&status);
        return false;
    }
    return true;
}
