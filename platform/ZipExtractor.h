#pragma once

#include <QString>
#include <QStringList>

// Unpacks a ZIP archive below a folder, refusing anything that could write elsewhere: absolute
// names, ".." steps, backslashes, symbolic links and other special entries. The archive is
// checked as a whole before anything is written, so a refused archive leaves the folder as it was.
// Files are created without following links and replace existing files of the same name;
// setuid, setgid and sticky bits are dropped. Every entry is read to its end and its checksum
// verified; a damaged entry, a full disk or going over the byte cap fails the extraction (entries
// written before it stay).
namespace ZipExtractor {

struct Limits {
    qint64 maxTotalBytes = qint64(4) * 1024 * 1024 * 1024;
    int maxEntries = 100000;
};

struct Result {
    bool ok = false;
    QString error;       // why it failed, for the debug output
    QStringList written; // relative paths of the files written, in archive order
};

Result extractAll(const QString& archivePath, const QString& folder, const Limits& limits = Limits());

// True when name is a relative path made of plain steps (no "..", no backslash, not absolute).
bool isSafeEntryName(const QString& name);

} // namespace ZipExtractor
