#pragma once

#include <QString>

// A real, small file system that fills up: a tmpfs of a given size mounted on a folder in a mount
// namespace of the calling thread's own, so nothing outside this thread (and the threads it starts
// afterwards) sees it. Needs the right to mount (root here); available() says whether it is there.
class SmallDisk {
public:
    SmallDisk(const QString& folder, qint64 bytes);
    ~SmallDisk(); // unmounts and puts the thread back into the namespace it came from
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool available() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    QString m_folder;
    int m_previous = -1; // the namespace the thread came from
    bool m_mounted = false;
    QString m_error;
};
