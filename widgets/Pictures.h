#pragma once

#include <QPixmap>
#include <QString>

// Reads a picture from a file or resource path, which may leave out the extension; the result is
// what QPixmap(path) gives. A picture in a format the toolkit reads itself (BMP, PNG, PBM, PGM) is
// read by that reader directly: the general loader would first load and ask every image-format
// plugin installed, to resolve the extension and then to choose a reader, which costs more than
// reading the picture.
QPixmap loadPicture(const QString& path);
