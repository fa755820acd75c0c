#include "ZipExtractor.h"

#include <QDir>
#include <QFile>
#include <QVector>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr mode_t defaultFileMode = 0644;
constexpr mode_t defaultDirMode = 0755;
constexpr size_t chunkBytes = 64 * 1024;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

class Archive {
public:
    explicit Archive(zip_t* archive) : m_archive(archive) {}
    ~Archive() {
        if (m_archive)
            zip_discard(m_archive);
    }
    zip_t* get() const { return m_archive; }

private:
    zip_t* m_archive;
};

QString systemError(const char* what, const QString& name) {
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(what), name, QString::fromLocal8Bit(strerror(errno)));
}

QStringList steps(const QString& name) {
    QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts;
}

// Opens (creating when missing) the folder step below parent, never through a link.
Fd openFolder(int parent, const QByteArray& step, QString* error) {
    int fd = ::openat(parent, step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(parent, step.constData(), defaultDirMode) != 0 && errno != EEXIST) {
            *error = systemError("cannot create folder", QString::fromUtf8(step));
            return Fd();
        }
        fd = ::openat(parent, step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        *error = systemError("cannot open folder", QString::fromUtf8(step));
    return Fd(fd);
}

struct EntryInfo {
    QString name;
    bool folder = false;
    mode_t mode = 0; // permission bits only
};

// Entry names and kinds, checked before anything is written.
bool inspect(zip_t* archive, zip_int64_t index, EntryInfo* info, QString* error) {
    const char* raw = zip_get_name(archive, zip_uint64_t(index), ZIP_FL_ENC_GUESS);
    if (!raw) {
        *error = QStringLiteral("entry %1 has no name").arg(index);
        return false;
    }
    info->name = QString::fromUtf8(raw);
    if (!ZipExtractor::isSafeEntryName(info->name)) {
        *error = QStringLiteral("refused entry name: %1").arg(info->name);
        return false;
    }
    info->folder = info->name.endsWith(QLatin1Char('/'));
    info->mode = info->folder ? defaultDirMode : defaultFileMode;

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, zip_uint64_t(index), 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        const mode_t unixMode = mode_t(attributes >> 16);
        const mode_t type = unixMode & S_IFMT;
        if (type == S_IFDIR)
            info->folder = true;
        else if (type != 0 && type != S_IFREG) {
            *error = QStringLiteral("refused special entry (link or device): %1").arg(info->name);
            return false;
        }
        // Only the permission bits: never setuid, setgid or sticky from a download.
        if (unixMode & 0777)
            info->mode = unixMode & 0777;
    }
    if (info->folder && steps(info->name).isEmpty()) {
        *error = QStringLiteral("refused entry name: %1").arg(info->name);
        return false;
    }
    return true;
}

bool writeFile(zip_t* archive, zip_int64_t index, int folder, const QByteArray& fileName, mode_t mode,
               qint64 budget, qint64* written, QString* error) {
    // Written under a temporary name and moved over the old file at the end: a running program's
    // file can be replaced, and a failed entry leaves the old file as it was.
    const QByteArray temporary = QByteArray(".") + fileName + ".part-" + QByteArray::number(qint64(getpid()));
    ::unlinkat(folder, temporary.constData(), 0);
    Fd out(
        ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) {
        *error = systemError("cannot create file", QString::fromUtf8(fileName));
        return false;
    }
    auto fail = [&](const QString& why) {
        *error = why;
        out.reset();
        ::unlinkat(folder, temporary.constData(), 0);
        return false;
    };

    zip_file_t* entry = zip_fopen_index(archive, zip_uint64_t(index), 0);
    if (!entry)
        return fail(QStringLiteral("cannot open entry %1: %2")
                        .arg(QString::fromUtf8(fileName), QString::fromUtf8(zip_strerror(archive))));
    QByteArray buffer(int(chunkBytes), Qt::Uninitialized);
    for (;;) {
        const zip_int64_t n = zip_fread(entry, buffer.data(), chunkBytes);
        if (n < 0) {
            const QString why = QString::fromUtf8(zip_file_strerror(entry));
            zip_fclose(entry);
            return fail(QStringLiteral("damaged entry %1: %2").arg(QString::fromUtf8(fileName), why));
        }
        if (n == 0)
            break;
        if (*written + n > budget) {
            zip_fclose(entry);
            return fail(QStringLiteral("archive larger than allowed at %1").arg(QString::fromUtf8(fileName)));
        }
        const char* p = buffer.constData();
        zip_int64_t left = n;
        while (left > 0) {
            const ssize_t w = ::write(out.get(), p, size_t(left));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                const QString why = systemError("cannot write", QString::fromUtf8(fileName));
                zip_fclose(entry);
                return fail(why);
            }
            p += w;
            left -= w;
        }
        *written += n;
    }
    // The checksum is compared when the entry has been read to its end; its result comes here.
    const int closed = zip_fclose(entry);
    if (closed != 0) {
        zip_error_t status;
        zip_error_init_with_code(&status, closed);
        const QString why = QString::fromUtf8(zip_error_strerror(&status));
        zip_error_fini(&status);
        return fail(QStringLiteral("damaged entry %1: %2").arg(QString::fromUtf8(fileName), why));
    }
    if (::close(out.release()) != 0)
        return fail(systemError("cannot write", QString::fromUtf8(fileName)));
    if (::renameat(folder, temporary.constData(), folder, fileName.constData()) != 0) {
        const QString why = systemError("cannot replace", QString::fromUtf8(fileName));
        ::unlinkat(folder, temporary.constData(), 0);
        *error = why;
        return false;
    }
    return true;
}
} // namespace

bool ZipExtractor::isSafeEntryName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part == QLatin1String(".."))
            return false;
    return !steps(name).isEmpty();
}

ZipExtractor::Result ZipExtractor::extractAll(const QString& archivePath, const QString& folder,
                                              const Limits& limits) {
    Result result;
    int code = 0;
    Archive archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code));
    if (!archive.get()) {
        zip_error_t status;
        zip_error_init_with_code(&status, code);
        result.error =
            QStringLiteral("cannot open archive: %1").arg(QString::fromUtf8(zip_error_strerror(&status)));
        zip_error_fini(&status);
        return result;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || count > limits.maxEntries) {
        result.error = QStringLiteral("archive has too many entries: %1").arg(count);
        return result;
    }

    QVector<EntryInfo> entries(static_cast<int>(count));
    qint64 announced = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        if (!inspect(archive.get(), i, &entries[int(i)], &result.error))
            return result;
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
            announced += qint64(stat.size);
    }
    if (announced > limits.maxTotalBytes) {
        result.error = QStringLiteral("archive larger than allowed: %1 bytes").arg(announced);
        return result;
    }

    QDir().mkpath(folder);
    Fd root(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        result.error = systemError("cannot open folder", folder);
        return result;
    }

    qint64 written = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const EntryInfo& info = entries.at(int(i));
        const QStringList parts = steps(info.name);
        const int folderSteps = info.folder ? parts.size() : parts.size() - 1;
        Fd current(::dup(root.get()));
        for (int s = 0; s < folderSteps; ++s) {
            Fd next = openFolder(current.get(), parts.at(s).toUtf8(), &result.error);
            if (next.get() < 0)
                return result;
            current = std::move(next);
        }
        if (info.folder)
            continue;
        if (!writeFile(archive.get(), i, current.get(), parts.last().toUtf8(), info.mode,
                       limits.maxTotalBytes, &written, &result.error))
            return result;
        result.written << parts.join(QLatin1Char('/'));
    }
    result.ok = true;
    return result;
}
