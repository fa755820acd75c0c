#include "ZipExtractor.h"

#include "PlatformLogging.h"
#include "ZipArchive.h"

#include "core/NoRoom.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPair>
#include <QRandomGenerator>
#include <QThread>
#include <QVector>

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// An extraction runs in four steps:
//   1. inspect: every entry's name, kind and announced size is checked; nothing is written yet;
//   2. stage: folders are made and each file is written under a temporary name in its folder
//      (stageFile, which only needs the archive, the entry and the open folder);
//   3. commit: each temporary file takes its entry's name, an existing file being kept aside;
//   4. links: relative links are made and kept only when they lead inside the folder.
// A failure in steps 2 or 3 rolls back: temporary files go, replaced files come back, folders
// made by this extraction are removed again.

namespace {
constexpr mode_t defaultFileMode = 0644;
constexpr mode_t defaultDirMode = 0755;
// Folders of the current path kept open; a walk back above them climbs from the shallowest.
constexpr size_t keptFolders = 64;
// Threads that inflate and write files at once: one per core, a few at most (the disk is shared).
int stagingThreads() {
    return qBound(1, QThread::idealThreadCount(), 4);
}
// Links reported one by one in the log; the rest are counted.
constexpr int loggedLinks = 10;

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

QString systemError(const char* what, const QByteArray& name) {
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(what), QString::fromUtf8(name), QString::fromLocal8Bit(strerror(errno)));
}

// The name as plain steps joined by "/" ("." and empty steps dropped) into path. False for a name
// that is absolute, holds a ".." step, a backslash or a zero byte, or has no step at all.
bool normalise(const QByteArray& name, QByteArray* path) {
    path->clear();
    if (name.isEmpty() || name.startsWith('/') || name.contains('\\') || name.contains('\0'))
        return false;
    path->reserve(name.size());
    int start = 0;
    while (start <= name.size()) {
        int end = name.indexOf('/', start);
        if (end < 0)
            end = name.size();
        const char* step = name.constData() + start;
        const int length = end - start;
        if (length == 2 && step[0] == '.' && step[1] == '.')
            return false;
        if (length > 0 && !(length == 1 && step[0] == '.')) {
            if (!path->isEmpty())
                path->append('/');
            path->append(step, length);
        }
        start = end + 1;
    }
    return !path->isEmpty();
}

enum class Kind { Folder, File, Link };

struct EntryInfo {
    zip_uint64_t index = 0;
    Kind kind = Kind::File;
    QByteArray path;      // normalised
    int folderLength = 0; // bytes of path that name the entry's folder (all of it for a folder)
    mode_t mode = 0;      // permission bits only
    qint64 size = 0;      // announced size of the contents

    QByteArray leaf() const { return folderLength ? path.mid(folderLength + 1) : path; }
};

// Entry names, kinds and sizes, checked before anything is written.
bool inspect(zip_t* archive, zip_uint64_t index, EntryInfo* info, QString* error) {
    const ZipLibrary& libzip = zipLibrary();
    const char* raw = libzip.zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!raw) {
        *error = QStringLiteral("entry %1 has no name").arg(index);
        return false;
    }
    const QByteArray name(raw);
    info->index = index;
    if (!normalise(name, &info->path)) {
        *error = QStringLiteral("refused entry name: %1").arg(QString::fromUtf8(name));
        return false;
    }
    info->kind = name.endsWith('/') ? Kind::Folder : Kind::File;
    info->mode = 0;

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (libzip.zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        const mode_t unixMode = mode_t(attributes >> 16);
        const mode_t type = unixMode & S_IFMT;
        if (type == S_IFDIR) {
            info->kind = Kind::Folder;
        } else if (type == S_IFLNK && info->kind == Kind::File) {
            info->kind = Kind::Link;
        } else if (type != 0 && type != S_IFREG) {
            *error = QStringLiteral("refused special entry (device, fifo or socket): %1")
                         .arg(QString::fromUtf8(name));
            return false;
        }
        // Only the permission bits: never setuid, setgid or sticky from a download.
        info->mode = unixMode & 0777;
    }
    if (info->mode == 0)
        info->mode = info->kind == Kind::Folder ? defaultDirMode : defaultFileMode;

    const int slash = info->path.lastIndexOf('/');
    info->folderLength = info->kind == Kind::Folder ? info->path.size() : qMax(slash, 0);

    zip_stat_t stat;
    libzip.zip_stat_init(&stat);
    if (libzip.zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        stat.size > zip_uint64_t(std::numeric_limits<qint64>::max())) {
        *error = QStringLiteral("entry without a size: %1").arg(QString::fromUtf8(name));
        return false;
    }
    info->size = info->kind == Kind::Folder ? 0 : qint64(stat.size);
    return true;
}

// A fresh name for a temporary file in a folder: short, whatever the length of the entry's name.
QByteArray temporaryName(const char* suffix) {
    return QByteArray(".korvane-") + QByteArray::number(QRandomGenerator::global()->generate64(), 36) +
           suffix;
}

// Opens the folders of entries below the root, step by step and never through a link, creating
// missing ones when asked. The deepest folders of the current path stay open: archives list their
// entries folder by folder, so the next entry costs a step or two, not a walk from the root.
class FolderCursor {
public:
    explicit FolderCursor(int root) : m_root(root) {}

    // The open folder named by the first length bytes of path ("" is the root), or -1 with
    // error set. Folders made on the way are added to created (path and length), when given.
    int enter(const QByteArray& path, int length, bool create, QVector<QPair<QByteArray, int>>* created,
              QString* error) {
        // The steps shared with the current folder.
        const int shorter = std::min(m_length, length);
        int same = 0;
        while (same < shorter && m_path.at(same) == path.at(same))
            ++same;
        int common;
        if (same == shorter && (same == m_length || m_path.at(same) == '/') &&
            (same == length || path.at(same) == '/')) {
            common = same;
        } else {
            while (same > 0 && path.at(same - 1) != '/')
                --same;
            common = same > 0 ? same - 1 : 0;
        }
        const int commonDepth =
            common == 0 ? 0 : int(std::count(path.constData(), path.constData() + common, '/')) + 1;

        // Back to the shared folder: close deeper ones, or climb from the shallowest one kept.
        while (!m_open.empty() && m_open.back().depth > commonDepth) {
            if (m_open.size() == 1 && commonDepth > 0) {
                Level level = std::move(m_open.back());
                m_open.pop_back();
                while (level.depth > commonDepth) {
                    Fd up(::openat(level.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    if (up.get() < 0) {
                        *error = systemError("cannot open folder", path.left(common));
                        m_path.clear();
                        m_length = 0;
                        return -1;
                    }
                    level.fd = std::move(up);
                    --level.depth;
                }
                m_open.push_back(std::move(level));
                break;
            }
            m_open.pop_back();
        }
        m_path = path;
        m_length = common;
        int depth = commonDepth;

        int position = common == 0 ? 0 : common + 1;
        while (position < length) {
            int end = path.indexOf('/', position);
            if (end < 0 || end > length)
                end = length;
            const QByteArray step = path.mid(position, end - position);
            const int parent = m_open.empty() ? m_root : m_open.back().fd.get();
            bool made = false;
            Fd next = openFolder(parent, step, create, &made, error);
            if (next.get() < 0)
                return -1;
            m_length = end;
            if (made && created)
                created->append(qMakePair(path, end));
            m_open.push_back({++depth, std::move(next)});
            if (m_open.size() > keptFolders)
                m_open.pop_front();
            position = end + 1;
        }
        return m_open.empty() ? m_root : m_open.back().fd.get();
    }

private:
    struct Level {
        int depth;
        Fd fd;
    };

    static Fd openFolder(int parent, const QByteArray& step, bool create, bool* made, QString* error) {
        int fd = ::openat(parent, step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(parent, step.constData(), defaultDirMode) == 0)
                *made = true;
            else if (errno != EEXIST) {
                *error = systemError("cannot create folder", step);
                return Fd();
            }
            fd = ::openat(parent, step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0)
            *error = systemError("cannot open folder", step);
        return Fd(fd);
    }

    int m_root;
    QByteArray m_path; // the current folder is its first m_length bytes
    int m_length = 0;
    std::deque<Level> m_open; // the deepest folders of the current path, the current one last
};

// Reads an entry to exactly its announced size into out (a file descriptor) or into bytes. A write
// that fails for want of room sets *noRoom (when given).
bool readEntry(zip_t* archive, const EntryInfo& entry, int out, QByteArray* bytes, QString* error,
               bool* noRoom = nullptr) {
    return readZipEntry(
        archive, entry.index, entry.size, QString::fromUtf8(entry.path),
        [&](const char* data, qint64 size, QString* why) {
            if (bytes) {
                bytes->append(data, int(size));
                return true;
            }
            while (size > 0) {
                const ssize_t w = ::write(out, data, size_t(size));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    if (noRoom && w < 0 && isNoRoomError(errno))
                        *noRoom = true;
                    *why = systemError("cannot write", entry.path);
                    return false;
                }
                data += w;
                size -= w;
            }
            return true;
        },
        error);
}

// Writes one file entry under a fresh temporary name in its (open) folder; the name is returned
// in temporary. Nothing stays behind on failure.
bool stageFile(zip_t* archive, const EntryInfo& entry, int folder, QByteArray* temporary, QString* error,
               bool* noRoom) {
    Fd out;
    for (int attempt = 0; attempt < 8 && out.get() < 0; ++attempt) {
        *temporary = temporaryName(".part");
        out.reset(::openat(folder, temporary->constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode));
        if (out.get() < 0 && errno != EEXIST)
            break;
    }
    if (out.get() < 0) {
        if (isNoRoomError(errno))
            *noRoom = true;
        *error = systemError("cannot create a file for", entry.path);
        temporary->clear();
        return false;
    }
    bool written = readEntry(archive, entry, out.get(), nullptr, error, noRoom);
    if (written && ::close(out.release()) != 0) {
        if (isNoRoomError(errno))
            *noRoom = true;
        *error = systemError("cannot write", entry.path);
        written = false;
    }
    if (!written) {
        out.reset();
        ::unlinkat(folder, temporary->constData(), 0);
        temporary->clear();
    }
    return written;
}

// Writes staged files on a few threads at once: inflating and writing independent entries is what
// an extraction spends its time on. Each thread reads through its own handle on the archive (a
// libzip archive is not to be shared between threads) and a small chunk buffer; the queue of
// waiting files is short, so memory stays a few hundred KiB per thread whatever the package holds.
class StagingPool {
public:
    struct Job {
        const EntryInfo* entry = nullptr;
        Fd folder;                       // a descriptor of its own: the cursor may close the one it used
        QByteArray* temporary = nullptr; // the staged name, set once the file is written whole
    };

    // archivePath is opened once more per thread; fallback serves a pool of one, on this thread.
    StagingPool(const QByteArray& archivePath, zip_t* fallback, int threads)
        : m_path(archivePath), m_fallback(fallback) {
        for (int i = 0; threads > 1 && i < threads; ++i)
            m_threads.emplace_back([this] { work(); });
    }
    ~StagingPool() { finish(); }

    // Queues a file, or writes it at once when the pool has no threads. False once any file failed.
    bool add(Job job) {
        if (m_threads.empty()) {
            QString error;
            bool noRoom = false;
            if (!stageFile(m_fallback, *job.entry, job.folder.get(), job.temporary, &error, &noRoom))
                fail(error, noRoom);
            return !m_failed;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [this] { return m_jobs.size() < queueLimit * m_threads.size() || m_failed; });
        if (m_failed)
            return false;
        m_jobs.push_back(std::move(job));
        m_ready.notify_one();
        return true;
    }

    // Waits for every queued file; false with the first failure's text in error.
    bool finish(QString* error = nullptr) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
        }
        m_ready.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
        if (error && m_failed)
            *error = m_error;
        return !m_failed;
    }

private:
    static constexpr size_t queueLimit = 2;

    void work() {
        int code = 0;
        ZipArchive own(zipLibrary().zip_open(m_path.constData(), ZIP_RDONLY, &code));
        if (!own.get())
            fail(QStringLiteral("cannot open the archive again"));
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_jobs.empty() || m_closing; });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            m_room.notify_one();
            if (m_failed || !own.get())
                continue; // drained without writing
            QString error;
            bool noRoom = false;
            if (!stageFile(own.get(), *job.entry, job.folder.get(), job.temporary, &error, &noRoom))
                fail(error, noRoom);
        }
    }

    void fail(const QString& error, bool noRoom = false) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_failed)
            m_error = error;
        m_failed = true;
        m_noRoom = m_noRoom || noRoom;
        m_room.notify_all();
    }

public:
    // A file failed for want of room (valid once finish() has returned).
    bool noRoom() const { return m_noRoom; }

private:
    QByteArray m_path;
    zip_t* m_fallback;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_ready; // a job came, or the pool closes
    std::condition_variable m_room;  // a job was taken, or a file failed
    std::deque<Job> m_jobs;
    std::atomic<bool> m_failed{false};
    bool m_noRoom = false; // under m_mutex
    bool m_closing = false;
    QString m_error;
};

// Where a link's text leads, judged from the text alone: false for an absolute target or one
// whose ".." steps climb above the extraction folder.
bool targetStaysInside(const EntryInfo& link, const QByteArray& target) {
    if (target.isEmpty() || target.startsWith('/') || target.contains('\\') || target.contains('\0'))
        return false;
    int depth =
        link.folderLength == 0
            ? 0
            : int(std::count(link.path.constData(), link.path.constData() + link.folderLength, '/')) + 1;
    for (const QByteArray& step : target.split('/')) {
        if (step == "..") {
            if (--depth < 0)
                return false;
        } else if (!step.isEmpty() && step != ".") {
            ++depth;
        }
    }
    return true;
}

class Installation {
public:
    Installation(zip_t* archive, const QByteArray& archivePath, int root, const QByteArray& rootPath,
                 const QVector<EntryInfo>& entries, ZipExtractor::Result* result)
        : m_archive(archive), m_archivePath(archivePath), m_root(root), m_rootPath(rootPath),
          m_entries(entries), m_cursor(root), m_result(result) {}

    // Folders and files under temporary names.
    // Folders are made here in archive order; the files' contents go to the pool.
    bool stage() {
        // The pool writes into the staged records: they must not move while it runs.
        m_staged.reserve(int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                                           [](const EntryInfo& e) { return e.kind == Kind::File; })));
        StagingPool pool(m_archivePath, m_archive, stagingThreads());
        bool ok = true;
        for (int i = 0; i < m_entries.size() && ok; ++i) {
            const EntryInfo& entry = m_entries.at(i);
            const int folder =
                m_cursor.enter(entry.path, entry.folderLength, true, &m_createdFolders, &m_result->error);
            if (folder < 0) {
                ok = false;
            } else if (entry.kind == Kind::File) {
                Fd own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
                if (own.get() < 0) {
                    m_result->error = systemError("cannot open folder of", entry.path);
                    ok = false;
                    break;
                }
                m_staged.append(Staged{i, QByteArray(), QByteArray(), false});
                ok = pool.add({&entry, std::move(own), &m_staged.last().temporary});
            } else if (entry.kind == Kind::Link) {
                // A target longer than a path is skipped later without being read.
                QByteArray target;
                if (entry.size <= PATH_MAX && !readEntry(m_archive, entry, -1, &target, &m_result->error))
                    ok = false;
                else
                    m_links.append({i, target, QByteArray()});
            }
        }
        QString poolError;
        if (!pool.finish(&poolError) && m_result->error.isEmpty())
            m_result->error = poolError;
        m_result->noRoom = m_result->noRoom || pool.noRoom();
        return ok && m_result->error.isEmpty();
    }

    // Every staged file takes its name; what it replaces is kept aside until the end.
    bool commit() {
        for (Staged& staged : m_staged) {
            const EntryInfo& entry = m_entries.at(staged.entry);
            const int folder =
                m_cursor.enter(entry.path, entry.folderLength, false, nullptr, &m_result->error);
            if (folder < 0)
                return false;
            const QByteArray leaf = entry.leaf();
            struct stat existing;
            if (::fstatat(folder, leaf.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(existing.st_mode)) {
                    m_result->error = QStringLiteral("a folder stands where file %1 goes")
                                          .arg(QString::fromUtf8(entry.path));
                    return false;
                }
                if (!setAside(folder, leaf, &staged.backup))
                    return false;
            }
            if (::renameat(folder, staged.temporary.constData(), folder, leaf.constData()) != 0) {
                m_result->error = systemError("cannot replace", entry.path);
                if (!staged.backup.isEmpty() &&
                    ::renameat(folder, staged.backup.constData(), folder, leaf.constData()) == 0)
                    staged.backup.clear();
                return false;
            }
            staged.committed = true;
        }
        return true;
    }

    // Puts the folder back as it was: staged and committed files go, replaced ones come back,
    // folders made here are removed (deepest first).
    void rollback() {
        QString ignored;
        for (int i = m_staged.size() - 1; i >= 0; --i) {
            const Staged& staged = m_staged.at(i);
            const EntryInfo& entry = m_entries.at(staged.entry);
            const int folder = m_cursor.enter(entry.path, entry.folderLength, false, nullptr, &ignored);
            if (folder < 0)
                continue;
            const QByteArray leaf = entry.leaf();
            if (staged.committed)
                ::unlinkat(folder, leaf.constData(), 0);
            else if (!staged.temporary.isEmpty())
                ::unlinkat(folder, staged.temporary.constData(), 0);
            if (!staged.backup.isEmpty())
                ::renameat(folder, staged.backup.constData(), folder, leaf.constData());
        }
        removeCreatedFolders();
    }

    // The files are in place: the replaced ones can go.
    void dropReplaced() {
        QString ignored;
        for (const Staged& staged : qAsConst(m_staged)) {
            if (staged.backup.isEmpty())
                continue;
            const EntryInfo& entry = m_entries.at(staged.entry);
            const int folder = m_cursor.enter(entry.path, entry.folderLength, false, nullptr, &ignored);
            if (folder >= 0)
                ::unlinkat(folder, staged.backup.constData(), 0);
        }
        for (const Staged& staged : qAsConst(m_staged))
            m_result->written << QString::fromUtf8(m_entries.at(staged.entry).path);
    }

    // Links come last, so no file is ever written through one. A link is kept only when it leads
    // to a place inside the folder, judged by its text and then by where it really resolves once
    // all links exist (one link may lead through another); others are skipped, never fatal.
    void makeLinks() {
        QVector<int> made;
        for (int i = 0; i < m_links.size(); ++i) {
            Link& link = m_links[i];
            const EntryInfo& entry = m_entries.at(link.entry);
            if (entry.size > PATH_MAX) {
                skip(entry, QStringLiteral("target longer than a path may be"));
                continue;
            }
            if (!targetStaysInside(entry, link.target)) {
                skip(entry, QStringLiteral("leads outside the folder"));
                continue;
            }
            QString why;
            const int folder = m_cursor.enter(entry.path, entry.folderLength, true, nullptr, &why);
            if (folder < 0) {
                skip(entry, why);
                continue;
            }
            const QByteArray leaf = entry.leaf();
            struct stat existing;
            if (::fstatat(folder, leaf.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                if (!S_ISLNK(existing.st_mode)) {
                    skip(entry, QStringLiteral("a file or folder of that name exists"));
                    continue;
                }
                if (!setAside(folder, leaf, &link.backup)) {
                    skip(entry, m_result->error);
                    m_result->error.clear();
                    continue;
                }
            }
            if (::symlinkat(link.target.constData(), folder, leaf.constData()) != 0) {
                skip(entry, systemError("cannot make link", entry.path));
                restore(folder, leaf, &link.backup);
                continue;
            }
            made.append(i);
        }

        // Removing one link can leave another leading nowhere: check until nothing changes.
        bool changed = true;
        while (changed) {
            changed = false;
            for (int k = 0; k < made.size(); ++k) {
                Link& link = m_links[made.at(k)];
                const EntryInfo& entry = m_entries.at(link.entry);
                if (resolvesInside(entry.path))
                    continue;
                QString ignored;
                const int folder = m_cursor.enter(entry.path, entry.folderLength, false, nullptr, &ignored);
                if (folder >= 0) {
                    ::unlinkat(folder, entry.leaf().constData(), 0);
                    restore(folder, entry.leaf(), &link.backup);
                }
                skip(entry, QStringLiteral("does not resolve to a place inside the folder"));
                made.remove(k--);
                changed = true;
            }
        }
        for (int index : qAsConst(made)) {
            Link& link = m_links[index];
            const EntryInfo& entry = m_entries.at(link.entry);
            if (!link.backup.isEmpty()) {
                QString ignored;
                const int folder = m_cursor.enter(entry.path, entry.folderLength, false, nullptr, &ignored);
                if (folder >= 0)
                    ::unlinkat(folder, link.backup.constData(), 0);
            }
            m_result->links << QString::fromUtf8(entry.path);
        }
        if (m_skippedLinks > loggedLinks)
            qCWarning(lcPlatform) << "package: " << m_skippedLinks - loggedLinks << "more links skipped";
    }

private:
    struct Staged {
        int entry;
        QByteArray temporary;
        QByteArray backup; // the replaced file, set aside under this name until the end
        bool committed;
    };
    struct Link {
        int entry;
        QByteArray target;
        QByteArray backup; // a replaced link, set aside
    };

    bool setAside(int folder, const QByteArray& leaf, QByteArray* backup) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QByteArray name = temporaryName(".old");
            struct stat taken;
            if (::fstatat(folder, name.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
                continue;
            if (::renameat(folder, leaf.constData(), folder, name.constData()) != 0)
                break;
            *backup = name;
            return true;
        }
        m_result->error = systemError("cannot set aside", leaf);
        return false;
    }

    static void restore(int folder, const QByteArray& leaf, QByteArray* backup) {
        if (!backup->isEmpty())
            ::renameat(folder, backup->constData(), folder, leaf.constData());
        backup->clear();
    }

    bool resolvesInside(const QByteArray& relative) const {
        const QByteArray full = m_rootPath + '/' + relative;
        char resolved[PATH_MAX];
        if (!::realpath(full.constData(), resolved))
            return false;
        const QByteArray path(resolved);
        return path == m_rootPath || path.startsWith(m_rootPath + '/');
    }

    void skip(const EntryInfo& entry, const QString& why) {
        const QString text = QString::fromUtf8(entry.path) + QStringLiteral(": ") + why;
        m_result->skipped << text;
        if (++m_skippedLinks <= loggedLinks)
            qCWarning(lcPlatform) << "package: link skipped:" << text;
    }

    void removeCreatedFolders() {
        QString ignored;
        for (int i = m_createdFolders.size() - 1; i >= 0; --i) {
            const QByteArray& path = m_createdFolders.at(i).first;
            const int length = m_createdFolders.at(i).second;
            const int slash = path.lastIndexOf('/', length - 1);
            const int parentLength = qMax(slash, 0);
            const int parent = m_cursor.enter(path, parentLength, false, nullptr, &ignored);
            if (parent >= 0) {
                const int start = slash < 0 ? 0 : slash + 1;
                ::unlinkat(parent, path.mid(start, length - start).constData(), AT_REMOVEDIR);
            }
        }
    }

    zip_t* m_archive;
    QByteArray m_archivePath; // opened again by each thread of the staging pool
    int m_root;
    QByteArray m_rootPath; // canonical path of the folder
    const QVector<EntryInfo>& m_entries;
    FolderCursor m_cursor;
    ZipExtractor::Result* m_result;
    QVector<QPair<QByteArray, int>> m_createdFolders; // in the order they were made
    QVector<Staged> m_staged;
    QVector<Link> m_links;
    int m_skippedLinks = 0;
};
} // namespace

bool ZipExtractor::isSafeEntryName(const QString& name) {
    QByteArray path;
    return normalise(name.toUtf8(), &path);
}

ZipExtractor::Result ZipExtractor::extractAll(const QString& archivePath, const QString& folder,
                                              const Limits& limits, const QString& requiredFile,
                                              const QStringList& forbiddenFiles) {
    Result result;
    // Loaded here, on first use, not at start-up.
    const ZipLibrary* libzip = loadZipLibrary(&result.error);
    if (!libzip)
        return result;
    int code = 0;
    ZipArchive archive(libzip->zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code));
    if (!archive.get()) {
        zip_error_t status;
        libzip->zip_error_init_with_code(&status, code);
        result.error = QStringLiteral("cannot open archive: %1")
                           .arg(QString::fromUtf8(libzip->zip_error_strerror(&status)));
        libzip->zip_error_fini(&status);
        return result;
    }
    const zip_int64_t count = libzip->zip_get_num_entries(archive.get(), 0);
    if (count < 0 || count > limits.maxEntries) {
        result.error = QStringLiteral("archive has too many entries: %1").arg(count);
        return result;
    }

    QVector<EntryInfo> entries(static_cast<int>(count));
    qint64 announced = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        EntryInfo& entry = entries[int(i)];
        if (!inspect(archive.get(), zip_uint64_t(i), &entry, &result.error))
            return result;
        announced += entry.size;
        if (announced > limits.maxTotalBytes) {
            result.error =
                QStringLiteral("archive larger than allowed: over %1 bytes").arg(limits.maxTotalBytes);
            return result;
        }
    }
    if (!requiredFile.isEmpty()) {
        QByteArray required;
        normalise(requiredFile.toUtf8(), &required);
        const bool present = std::any_of(entries.cbegin(), entries.cend(), [&required](const EntryInfo& e) {
            return e.kind == Kind::File && e.path == required;
        });
        if (!present) {
            result.error = QStringLiteral("archive holds no file %1").arg(requiredFile);
            return result;
        }
    }
    for (const QString& forbidden : forbiddenFiles) {
        QByteArray path;
        if (!normalise(forbidden.toUtf8(), &path))
            continue;
        const QString wanted = QString::fromUtf8(path);
        // Any kind of entry: a link or folder of that name would take the file's place as well.
        const auto hit = std::find_if(entries.cbegin(), entries.cend(), [&wanted](const EntryInfo& e) {
            const QString name = QString::fromUtf8(e.path);
            return name.compare(wanted, Qt::CaseInsensitive) == 0 ||
                   name.startsWith(wanted + QLatin1Char('/'), Qt::CaseInsensitive);
        });
        if (hit != entries.cend()) {
            result.error = QStringLiteral("archive would write %1, which is not its own")
                               .arg(QString::fromUtf8(hit->path));
            return result;
        }
    }

    QDir().mkpath(folder);
    const QByteArray rootName = QFile::encodeName(folder);
    Fd root(::open(rootName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    char canonical[PATH_MAX];
    if (root.get() < 0 || !::realpath(rootName.constData(), canonical)) {
        result.error = systemError("cannot open folder", rootName);
        return result;
    }

    Installation installation(archive.get(), QFile::encodeName(archivePath), root.get(),
                              QByteArray(canonical), entries, &result);
    if (!installation.stage() || !installation.commit()) {
        // Asked before the rollback frees what was written: a folder or rename that failed for want
        // of room did not say so on its way up.
        result.noRoom = result.noRoom || fileSystemFull(folder);
        installation.rollback();
        return result;
    }
    installation.dropReplaced();
    installation.makeLinks();
    result.ok = true;
    return result;
}
