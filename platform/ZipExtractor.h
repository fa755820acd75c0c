#pragma once

#include <QString>
#include <QStringList>

// Unpacks a ZIP archive below a folder, refusing anything that could write elsewhere: absolute
// names, ".." steps, backslashes, devices and other special entries. The archive is checked as a
// whole before anything is written. Files are written under temporary names, never through a
// link, and replace existing files of the same name only once every file of the archive has been
// written whole; setuid, setgid and sticky bits are dropped. Every entry is read to its announced
// size and no further, and its checksum verified. Any failure (a damaged or size-lying entry, a
// full disk, the byte cap) removes what this extraction wrote and puts back what it replaced, so
// the folder is as it was.
// Relative symbolic links are made after all files, and only when they lead to a place inside
// the folder; others are skipped (and reported), never failing the extraction.
namespace ZipExtractor {

struct Limits {
    // Sum of the announced sizes; a desktop application with its resources stays far below.
    qint64 maxTotalBytes = qint64(4) * 1024 * 1024 * 1024;
    int maxEntries = 100000;
};

struct Result {
    bool ok = false;
    QString error;       // why it failed, for the log
    bool noRoom = false; // it failed because the disk (or this user's share of it) is full
    QStringList written; // relative paths of the files written, in archive order
    QStringList links;   // relative paths of the links made
    QStringList skipped; // links not made, each with its reason
};

// requiredFile: when not empty, an archive without a regular file of this relative path is
// refused before anything is written.
// forbiddenFiles: relative paths the archive must not write (files of others sharing the folder);
// an archive with an entry of any of these paths, in any letter case, is refused before anything
// is written.
Result extractAll(const QString& archivePath, const QString& folder, const Limits& limits = Limits(),
                  const QString& requiredFile = QString(), const QStringList& forbiddenFiles = QStringList());

// True when name is a relative path made of plain steps (no "..", no backslash, not absolute).
bool isSafeEntryName(const QString& name);

} // namespace ZipExtractor
