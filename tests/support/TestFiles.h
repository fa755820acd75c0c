#pragma once

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

// Whole files and folder listings, for tests that check what landed on disk.

// The file's bytes; "<missing>" when it cannot be read, so that it never equals an empty file.
QByteArray readAll(const QString& path);
// Writes bytes (and, when given, sets permissions); false on any failure.
bool writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {});
// Every path below folder, relative, sorted.
QStringList tree(const QString& folder);
// Every path below folder with its contents ("-> target" for a link, "<folder>" for a folder), for
// comparing a folder before and after.
QMap<QString, QByteArray> snapshot(const QString& folder);
