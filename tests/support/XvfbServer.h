#pragma once

#include <QProcess>
#include <QString>

// A private X server for tests that run the real program in real windows.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();

    bool start();
    QString display() const { return m_display; }
    // Runs xdotool against this server; returns its standard output, trimmed.
    QString xdotool(const QStringList& args, int timeoutMs = 10000, int* exitCode = nullptr) const;

private:
    QProcess m_xvfb;
    QString m_display;
};
