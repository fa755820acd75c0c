#include "ZipExtractor.h"

#include <QDir>
#include <QFileInfo>
#include <QVector>

#include <windows.h>

#include <zip.h>

// The same rules as on other systems, with Windows' own ways in: drive letters and streams (":"),
// device names ("NUL", "COM1.txt"), steps the system silently trims ("name." or "name "), and
// folders that are links (junctions) somewhere else.

namespace {
constexpr zip_uint64_t chunkBytes = 64 * 1024;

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

class File {
public:
    explicit File(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { reset(); }
    HANDLE get() const { return m_h; }
    bool reset() {
        const bool ok = m_h == INVALID_HANDLE_VALUE || ::CloseHandle(m_h);
        m_h = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_h;
};

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

QString systemError(const char* what, const QString& name) {
    const DWORD code = ::GetLastError();
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString why = text ? QString::fromWCharArray(text).trimmed() : QString::number(code);
    if (text)
        ::LocalFree(text);
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), name, why);
}

QStringList steps(const QString& name) {
    QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts;
}

bool isReservedDeviceName(const QString& step) {
    const QString base = step.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList plain{QStringLiteral("CON"),    QStringLiteral("PRN"),
                                   QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                   QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(base))
        return true;
    if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return base.at(3).isDigit();
    return false;
}

bool isSafeStep(const QString& step) {
    if (step.endsWith(QLatin1Char('.')) && step != QLatin1String("."))
        return false;
    if (step.endsWith(QLatin1Char(' ')) || isReservedDeviceName(step))
        return false;
    for (const QChar c : step) {
        if (c.unicode() < 32 || QStringLiteral("<>:\"|?*").contains(c))
            return false;
    }
    return true;
}

// An existing folder that is a plain folder: not a file, not a link or junction.
bool isPlainFolder(const QString& path) {
    const DWORD attributes = ::GetFileAttributesW(native(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool makeFolder(const QString& path, QString* error) {
    if (!::CreateDirectoryW(native(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        *error = systemError("cannot create folder", path);
        return false;
    }
    if (!isPlainFolder(path)) {
        *error = QStringLiteral("not a plain folder (file or link): %1").arg(path);
        return false;
    }
    return true;
}

struct EntryInfo {
    QString name;
    bool folder = false;
};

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
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, zip_uint64_t(index), 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        const quint32 type = (attributes >> 16) & 0170000;
        if (type == 0040000)
            info->folder = true;
        else if (type != 0 && type != 0100000) {
            *error = QStringLiteral("refused special entry (link or device): %1").arg(info->name);
            return false;
        }
    }
    if (info->folder && steps(info->name).isEmpty()) {
        *error = QStringLiteral("refused entry name: %1").arg(info->name);
        return false;
    }
    return true;
}

bool writeFile(zip_t* archive, zip_int64_t index, const QString& folder, const QString& fileName,
               qint64 budget, qint64* written, QString* error) {
    // Written under a temporary name and moved over the old file at the end: a failed entry
    // leaves the old file as it was.
    const QString target = folder + QLatin1Char('/') + fileName;
    const QString temporary = folder + QStringLiteral("/.") + fileName +
                              QStringLiteral(".part-%1").arg(qulonglong(::GetCurrentProcessId()));
    ::DeleteFileW(native(temporary).c_str());
    File out(::CreateFileW(native(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (out.get() == INVALID_HANDLE_VALUE) {
        *error = systemError("cannot create file", fileName);
        return false;
    }
    auto fail = [&](const QString& why) {
        *error = why;
        out.reset();
        ::DeleteFileW(native(temporary).c_str());
        return false;
    };

    zip_file_t* entry = zip_fopen_index(archive, zip_uint64_t(index), 0);
    if (!entry)
        return fail(QStringLiteral("cannot open entry %1: %2")
                        .arg(fileName, QString::fromUtf8(zip_strerror(archive))));
    QByteArray buffer(int(chunkBytes), Qt::Uninitialized);
    for (;;) {
        const zip_int64_t n = zip_fread(entry, buffer.data(), chunkBytes);
        if (n < 0) {
            const QString why = QString::fromUtf8(zip_file_strerror(entry));
            zip_fclose(entry);
            return fail(QStringLiteral("damaged entry %1: %2").arg(fileName, why));
        }
        if (n == 0)
            break;
        if (*written + n > budget) {
            zip_fclose(entry);
            return fail(QStringLiteral("archive larger than allowed at %1").arg(fileName));
        }
        DWORD done = 0;
        if (!::WriteFile(out.get(), buffer.constData(), DWORD(n), &done, nullptr) || done != DWORD(n)) {
            const QString why = systemError("cannot write", fileName);
            zip_fclose(entry);
            return fail(why);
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
        return fail(QStringLiteral("damaged entry %1: %2").arg(fileName, why));
    }
    if (!out.reset())
        return fail(systemError("cannot write", fileName));
    // Replaces a link of that name itself, never what it points to.
    if (!::MoveFileExW(native(temporary).c_str(), native(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const QString why = systemError("cannot replace", fileName);
        ::DeleteFileW(native(temporary).c_str());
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
        if (part == QLatin1String("..") || !isSafeStep(part))
            return false;
    return !steps(name).isEmpty();
}

ZipExtractor::Result ZipExtractor::extractAll(const QString& archivePath, const QString& folder,
                                              const Limits& limits) {
    Result result;
    zip_error_t status;
    zip_error_init(&status);
    zip_source_t* source = zip_source_win32w_create(native(archivePath).c_str(), 0, -1, &status);
    zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &status) : nullptr;
    if (!opened) {
        if (source)
            zip_source_free(source);
        result.error =
            QStringLiteral("cannot open archive: %1").arg(QString::fromUtf8(zip_error_strerror(&status)));
        zip_error_fini(&status);
        return result;
    }
    zip_error_fini(&status);
    Archive archive(opened);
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

    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QDir().mkpath(root);
    if (!QFileInfo(root).isDir()) {
        result.error = QStringLiteral("cannot open folder %1").arg(root);
        return result;
    }

    qint64 written = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const EntryInfo& info = entries.at(int(i));
        const QStringList parts = steps(info.name);
        const int folderSteps = info.folder ? parts.size() : parts.size() - 1;
        QString current = root;
        for (int s = 0; s < folderSteps; ++s) {
            current += QLatin1Char('/') + parts.at(s);
            if (!makeFolder(current, &result.error))
                return result;
        }
        if (info.folder)
            continue;
        if (!writeFile(archive.get(), i, current, parts.last(), limits.maxTotalBytes, &written,
                       &result.error))
            return result;
        result.written << parts.join(QLatin1Char('/'));
    }
    result.ok = true;
    return result;
}
