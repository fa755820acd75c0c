#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>

// Reads a picture from a file or resource path, which may leave out the extension; the result is
// what QPixmap(path) gives. A picture in a format the toolkit reads itself (BMP, PNG, PBM, PGM) is
// read by that reader directly: the general loader would first load and ask every image-format
// plugin installed, to resolve the extension and then to choose a reader, which costs more than
// reading the picture.
QPixmap loadPicture(const QString& path);

// Reads pictures ahead of their use, on the window's thread while it would otherwise wait; the next
// loadPicture() of each path takes the picture read here. Only that next one: later loads read the
// file again, since pictures can change behind the same name. The window's thread only.
void readPicturesAhead(const QStringList& paths);
