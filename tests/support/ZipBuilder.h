#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Writes ZIP archives for tests with libzip, hostile ones included (any entry name goes).
struct ZipEntry {
    QByteArray name; // ends in "/" for a folder
    QByteArray data;
    quint32 unixMode = 0; // type and permission bits; 0: no Unix attributes
    bool stored = false;  // no compression, so a test can find the bytes in the file
};

bool makeZip(const QString& path, const QList<ZipEntry>& entries);
