/*
 * Helpers that read and write whole files and list or snapshot a folder tree, for tests that
 * compare what is on disk.
 */
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {
// Absolute paths of every entry at any depth, hidden and system entries included, in no particular
// order.
QStringList below(const QString& folder) {
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    return paths;
}
} // namespace

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // Empty permissions mean the file keeps the permissions it was created with.
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

QStringList tree(const QString& folder) {
    QStringList paths;
    for (const QString& path : below(folder))
        paths << QDir(folder).relativeFilePath(path);
    paths.sort();
    return paths;
}

QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    for (const QString& path : below(folder)) {
        const QFileInfo info(path);
        QByteArray content;
        // The link test comes first because QFileInfo::isFile follows links; a link is recorded by
        // its target and is not read.
        if (info.isSymLink())
            content = "-> " + QFile::encodeName(info.symLinkTarget());
        else if (info.isFile())
            content = readAll(path);
        else
            content = "<folder>";
        files.insert(QDir(folder).relativeFilePath(path), content);
    }
    return files;
}
