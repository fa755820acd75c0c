/*
 * Extracts a zip archive into a folder on Windows, refusing any entry name or existing folder path
 * that could lead a write outside it. extractAll opens the archive with libzip, runs inspect on
 * every entry to check its name, find its kind and read its announced size, then checks entry
 * count, total size, the required file and the forbidden files before anything is written. Folders
 * and files then go, in archive order, to an Installation that creates folders, writes each file
 * to a temporary name beside its target and swaps them all in with commit. If anything fails
 * before commit succeeds, the Installation's destructor undoes every write, set-aside file and
 * created folder.
 */
#include "ZipExtractor.h"

#include "core/NoRoom.h"

#include "ZipArchive.h"

#include <QDir>
#include <QFileInfo>
#include <QVector>

#include <algorithm>
#include <vector>

#include <windows.h>

#include <zip.h>

// The same contract as elsewhere (see ZipExtractor.h), with Windows' own ways in refused too:
// drive letters and streams (":"), device names ("NUL", "COM1.txt"), steps the system silently
// trims ("name." or "name "), and folders that are links (junctions) somewhere else. Links in the
// archive are not made here: making one needs a privilege ordinary users lack, so they are skipped
// and reported.

namespace {
std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// Must run straight after the failing call, because GetLastError holds only the thread's latest
// error. The message buffer is allocated by the system and freed with LocalFree, and the numeric
// code stands in when no text comes back.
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
    // SkipEmptyParts drops the empty steps of "a//b" and of a trailing slash, so "./a//b/" becomes
    // ["a","b"]; ".." is kept here and refused by isSafeEntryName.
    QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts;
}

bool isReservedDeviceName(const QString& step) {
    // The base is the text before the first dot, trimmed and upper-cased, so "com1.txt" gives
    // "COM1" and "nul .x" gives "NUL".
    const QString base = step.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList plain{QStringLiteral("CON"),    QStringLiteral("PRN"),
                                   QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                   QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(base))
        return true;
    // Four characters with a digit last: "COM1" and "LPT9" are refused, "COM10" and "COMX" are
    // not.
    if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return base.at(3).isDigit();
    return false;
}

bool isSafeStep(const QString& step) {
    if (step.isEmpty() || step == QLatin1String("."))
        return true; // dropped when the name is normalised
    // A trailing dot or space would be trimmed by the system, so "a." would land on "a".
    if (step.endsWith(QLatin1Char('.')) || step.endsWith(QLatin1Char(' ')) || isReservedDeviceName(step))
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
    // A junction is a directory that also carries the reparse-point flag, so this test fails for
    // it.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Where the system really takes a path, links and junctions followed; empty when it cannot tell.
QString finalPath(const QString& path) {
    // Access 0 with backup semantics lets a folder be opened only to ask its path, and the share
    // flags keep it from blocking anyone else.
    const HANDLE h =
        ::CreateFileW(native(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return QString();
    std::vector<wchar_t> buffer(32768);
    const DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), DWORD(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(h);
    // A return of at least the buffer size means the buffer was too small, and this counts as
    // cannot tell.
    if (n == 0 || n >= buffer.size())
        return QString();
    // Root and steps come back in the same resolved form (usually with the "//?/" prefix), so
    // makeFolders compares like with like.
    return QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(n)));
}

bool exists(const QString& path) {
    return ::GetFileAttributesW(native(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

enum class Kind { Folder, File, Link };

struct EntryInfo {
    zip_uint64_t index = 0;
    Kind kind = Kind::File;
    QString path; // normalised: plain steps joined by "/"
    // The size announced in the archive's directory, left at 0 when unknown. copyEntry still
    // counts real bytes against the budget.
    qint64 size = 0;
};

bool inspect(zip_t* archive, zip_uint64_t index, EntryInfo* info, QString* error) {
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!raw) {
        *error = QStringLiteral("entry %1 has no name").arg(index);
        return false;
    }
    const QString name = QString::fromUtf8(raw);
    if (!ZipExtractor::isSafeEntryName(name)) {
        *error = QStringLiteral("refused entry name: %1").arg(name);
        return false;
    }
    info->index = index;
    info->path = steps(name).join(QLatin1Char('/'));
    // A trailing slash marks a folder. Unix attributes below can override it, and archives from
    // other systems keep this guess.
    info->kind = name.endsWith(QLatin1Char('/')) ? Kind::Folder : Kind::File;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        // The high 16 bits hold the Unix mode. For example, 0x41ED0000 gives 040755, which masked
        // is 040000, a folder; 0100000 is a regular file and 0 means no type was given.
        const quint32 type = (attributes >> 16) & 0170000;
        if (type == 0040000)
            info->kind = Kind::Folder;
        else if (type == 0120000)
            info->kind = Kind::Link;
        else if (type != 0 && type != 0100000) {
            *error = QStringLiteral("refused special entry (device or pipe): %1").arg(name);
            return false;
        }
    }
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
        info->size = qint64(stat.size);
    return true;
}

// One extraction: files are staged under temporary names beside their targets, then put in place
// together; any failure puts the folder back as it was.
class Installation {
public:
    // The root is resolved once here. When it cannot be resolved, m_rootFinal is empty and every
    // existing step is refused.
    Installation(zip_t* archive, const QString& root, qint64 budget)
        : m_archive(archive), m_root(root), m_rootFinal(finalPath(root)), m_budget(budget) {}
    // After a successful commit the lists are empty, so this undoes nothing.
    ~Installation() { rollback(); }

    QString error;
    bool noRoom = false; // a write failed for want of room

    // Walks the steps from the root. Missing folders are created and recorded. An existing step
    // must be a plain folder whose resolved path is the resolved root plus the same steps,
    // compared case-insensitively: with root C:/x, step "a" must resolve to C:/x/a, and a junction
    // to D:/y is refused.
    bool makeFolders(const QString& relative) {
        QString current = m_root;
        QString expected = m_rootFinal;
        for (const QString& step : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            current += QLatin1Char('/') + step;
            expected += QLatin1Char('/') + step;
            if (!exists(current)) {
                if (!::CreateDirectoryW(native(current).c_str(), nullptr)) {
                    error = systemError("cannot create folder", current);
                    return false;
                }
                // Only folders made here are recorded, so rollback never removes folders that were
                // already there.
                m_createdFolders << current;
            } else if (!isPlainFolder(current) || m_rootFinal.isEmpty() ||
                       finalPath(current).compare(expected, Qt::CaseInsensitive) != 0) {
                // The attribute shows a junction; the resolved path also shows a link the
                // attribute does not (file systems that report none).
                error = QStringLiteral("not a plain folder (file or link): %1").arg(current);
                return false;
            }
        }
        return true;
    }

    bool stage(const EntryInfo& entry) {
        const int slash = entry.path.lastIndexOf(QLatin1Char('/'));
        // A path has no leading slash, so slash is 0 or more only for nested files, and top-level
        // files skip folder creation.
        if (slash > 0 && !makeFolders(entry.path.left(slash)))
            return false;
        const QString target = m_root + QLatin1Char('/') + entry.path;
        const QString folder = QFileInfo(target).absolutePath();
        Staged staged{target, QString(), QString()};
        HANDLE out = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 8 && out == INVALID_HANDLE_VALUE; ++attempt) {
            // Names the leftover cleaning knows (see Leftovers), should this copy end mid-way.
            staged.temporary = folder + QStringLiteral("/.korvane-%1x%2.part")
                                            .arg(QString::number(::GetCurrentProcessId(), 36))
                                            .arg(QString::number(m_counter++, 36));
            // The temporary sits in the target's folder, so commit's move is a rename on one
            // volume. CREATE_NEW fails on an existing name, so up to eight counter values are
            // tried; process 1234 with counter 0 gives ".korvane-yax0.part".
            out = ::CreateFileW(native(staged.temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        if (out == INVALID_HANDLE_VALUE) {
            error = systemError("cannot create file", entry.path);
            return false;
        }
        // Recorded before copying so a half-written temporary is deleted on rollback.
        m_staged.append(staged);
        const bool written = copyEntry(entry, out);
        // A close failure is reported only when the copy itself succeeded; otherwise copyEntry's
        // error stands.
        if (!::CloseHandle(out) && written) {
            error = systemError("cannot write", entry.path);
            return false;
        }
        return written;
    }

    // Nothing is replaced until every file is fully staged. A failure partway leaves committed
    // flags and backups for the destructor's rollback to undo.
    bool commit() {
        for (Staged& staged : m_staged) {
            const DWORD attributes = ::GetFileAttributesW(native(staged.target).c_str());
            // A folder would be moved aside with everything in it, and never deleted.
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                error = QStringLiteral("a folder stands where file %1 goes")
                            .arg(staged.target.mid(m_root.size() + 1));
                return false;
            }
            if (attributes != INVALID_FILE_ATTRIBUTES) {
                // Dropping "part" keeps the dot, so ".korvane-yax0.part" sets its target aside as
                // ".korvane-yax0.old".
                staged.backup = staged.temporary.left(staged.temporary.size() - 4) + QStringLiteral("old");
                // A running program's file can be renamed, not overwritten: it is set aside.
                if (!::MoveFileExW(native(staged.target).c_str(), native(staged.backup).c_str(), 0)) {
                    error = systemError("cannot replace", staged.target);
                    // Cleared so rollback does not move a backup that was never made over the
                    // target.
                    staged.backup.clear();
                    return false;
                }
            }
            // Without a replace flag this move needs the target name free, which the set-aside
            // above ensures. Write-through returns only once the move reaches the disk.
            if (!::MoveFileExW(native(staged.temporary).c_str(), native(staged.target).c_str(),
                               MOVEFILE_WRITE_THROUGH)) {
                error = systemError("cannot replace", staged.target);
                return false;
            }
            // From here rollback deletes the target rather than the temporary.
            staged.committed = true;
        }
        for (const Staged& staged : qAsConst(m_staged))
            if (!staged.backup.isEmpty())
                ::DeleteFileW(native(staged.backup).c_str());
        // Emptied so the destructor's rollback leaves the installed files alone.
        m_staged.clear();
        m_createdFolders.clear();
        return true;
    }

private:
    struct Staged {
        QString target;
        QString temporary;
        QString backup;
        bool committed = false;
    };

    // m_written runs across all files of this installation, so the budget caps the whole archive,
    // not each entry.
    bool copyEntry(const EntryInfo& entry, HANDLE out) {
        return readZipEntry(
            m_archive, entry.index, entry.size, entry.path,
            [&](const char* data, qint64 size, QString* why) {
                // Checked before writing: with a budget of 100 and 90 written, a 20-byte chunk is
                // refused.
                if (m_written + size > m_budget) {
                    *why = QStringLiteral("archive larger than allowed at %1").arg(entry.path);
                    return false;
                }
                DWORD done = 0;
                if (!::WriteFile(out, data, DWORD(size), &done, nullptr) || done != DWORD(size)) {
                    // Lets the caller tell a full disk apart from other write failures.
                    if (isNoRoomError(lastSystemError()))
                        noRoom = true;
                    *why = systemError("cannot write", entry.path);
                    return false;
                }
                m_written += size;
                return true;
            },
            &error);
    }

    void rollback() {
        // Reverse order makes a duplicate target come out right: the later copy's backup restores
        // the earlier copy, whose own backup then restores the original.
        for (int i = m_staged.size() - 1; i >= 0; --i) {
            const Staged& staged = m_staged.at(i);
            if (staged.committed)
                ::DeleteFileW(native(staged.target).c_str());
            else
                ::DeleteFileW(native(staged.temporary).c_str());
            if (!staged.backup.isEmpty())
                ::MoveFileExW(native(staged.backup).c_str(), native(staged.target).c_str(), 0);
        }
        // Deepest folders go first. RemoveDirectoryW removes only empty folders, so one still
        // holding other files stays.
        for (int i = m_createdFolders.size() - 1; i >= 0; --i)
            ::RemoveDirectoryW(native(m_createdFolders.at(i)).c_str());
        m_staged.clear();
        m_createdFolders.clear();
    }

    zip_t* m_archive;
    QString m_root;
    QString m_rootFinal; // the folder as the system resolves it: where every step must stay
    qint64 m_budget;
    qint64 m_written = 0;
    // Shared by all files so temporary names never repeat within one installation.
    int m_counter = 0;
    QVector<Staged> m_staged;
    QStringList m_createdFolders;
};
} // namespace

bool ZipExtractor::isSafeEntryName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)))
        return false;
    // Raw parts are checked, so the empty steps of "a//b" and "." pass, while ".." anywhere is
    // refused.
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part == QLatin1String("..") || !isSafeStep(part))
            return false;
    // At least one real step is needed, so "./" is refused while "a/./b/" passes.
    return !steps(name).isEmpty();
}

ZipExtractor::Result ZipExtractor::extractAll(const QString& archivePath, const QString& folder,
                                              const Limits& limits, const QString& requiredFile,
                                              const QStringList& forbiddenFiles) {
    Result result;
    zip_error_t status;
    zip_error_init(&status);
    // The wide-path source opens names outside the ANSI code page; 0 and -1 take the whole file.
    zip_source_t* source = zip_source_win32w_create(native(archivePath).c_str(), 0, -1, &status);
    zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &status) : nullptr;
    if (!opened) {
        // On a failed open the source is still ours to free.
        if (source)
            zip_source_free(source);
        result.error =
            QStringLiteral("cannot open archive: %1").arg(QString::fromUtf8(zip_error_strerror(&status)));
        zip_error_fini(&status);
        return result;
    }
    zip_error_fini(&status);
    ZipArchive archive(opened);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // A negative count is a libzip error and is refused with the same message.
    if (count < 0 || count > limits.maxEntries) {
        result.error = QStringLiteral("archive has too many entries: %1").arg(count);
        return result;
    }

    QVector<EntryInfo> entries(static_cast<int>(count));
    qint64 announced = 0;
    // Every entry is inspected before anything is written, so one bad entry refuses the whole
    // archive with nothing touched.
    for (zip_int64_t i = 0; i < count; ++i) {
        if (!inspect(archive.get(), zip_uint64_t(i), &entries[int(i)], &result.error))
            return result;
        announced += entries.at(int(i)).size;
    }
    // Announced sizes can understate, so copyEntry checks the same limit against the bytes really
    // written.
    if (announced > limits.maxTotalBytes) {
        result.error = QStringLiteral("archive larger than allowed: %1 bytes").arg(announced);
        return result;
    }
    if (!requiredFile.isEmpty()) {
        const QString wanted = steps(requiredFile).join(QLatin1Char('/'));
        const bool found = std::any_of(entries.cbegin(), entries.cend(), [&](const EntryInfo& e) {
            // Only a file entry counts, and names compare case-insensitively as Windows does.
            return e.kind == Kind::File && e.path.compare(wanted, Qt::CaseInsensitive) == 0;
        });
        if (!found) {
            result.error = QStringLiteral("the archive holds no file %1").arg(requiredFile);
            return result;
        }
    }
    for (const QString& forbidden : forbiddenFiles) {
        const QString wanted = steps(forbidden).join(QLatin1Char('/'));
        // Any kind of entry: a folder of that name would take the file's place as well.
        const auto hit = std::find_if(entries.cbegin(), entries.cend(), [&](const EntryInfo& e) {
            // Both the name itself and anything under it are hit: "cfg/a.ini" matches "CFG/a.ini"
            // and "cfg/a.ini/x". An empty name never matches.
            return !wanted.isEmpty() && (e.path.compare(wanted, Qt::CaseInsensitive) == 0 ||
                                         e.path.startsWith(wanted + QLatin1Char('/'), Qt::CaseInsensitive));
        });
        if (hit != entries.cend()) {
            result.error = QStringLiteral("the archive would write %1, which is not its own").arg(hit->path);
            return result;
        }
    }

    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The mkpath result is ignored; isPlainFolder decides whether the root is usable.
    QDir().mkpath(root);
    if (!isPlainFolder(root)) {
        result.error = QStringLiteral("cannot open folder %1").arg(root);
        return result;
    }

    Installation installation(archive.get(), root, limits.maxTotalBytes);
    // A file whose folder entry comes later still gets its folders, since stage makes them.
    for (const EntryInfo& entry : qAsConst(entries)) {
        bool ok = true;
        switch (entry.kind) {
        case Kind::Folder:
            ok = installation.makeFolders(entry.path);
            break;
        case Kind::File:
            ok = installation.stage(entry);
            if (ok)
                result.written << entry.path;
            break;
        case Kind::Link:
            result.skipped << entry.path + QStringLiteral(": links are not made on this system");
            break;
        }
        if (!ok) {
            result.error = installation.error;
            result.noRoom = installation.noRoom || fileSystemFull(root);
            // Emptied because the destructor's rollback removes whatever was staged.
            result.written.clear();
            return result;
        }
    }
    // Runs only after every entry is staged, so a failure while staging replaces no existing file.
    if (!installation.commit()) {
        result.error = installation.error;
        result.noRoom = installation.noRoom || fileSystemFull(root);
        result.written.clear();
        return result;
    }
    result.ok = true;
    return result;
}
