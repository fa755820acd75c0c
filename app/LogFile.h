#pragma once

#include <QFile>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// A log a user can send: warnings and errors of every category go to a file in the user's state
// folder, besides the usual standard error output. Debug lines reach it (and standard error) only
// when asked for, with --verbose or QT_LOGGING_RULES.
//
// The file rotates: when the next line would take it past maxBytes it becomes <name>.1, the older
// ones move up one number and the oldest beyond keepOld is removed, so the folder never holds more
// than (keepOld + 1) * maxBytes.
class RotatingLogFile {
public:
    static constexpr qint64 defaultMaxBytes = 512 * 1024;
    static constexpr int defaultKeepOld = 3;
    // Longer messages (a whole server reply, say) are cut to this many bytes.
    static constexpr int maxLineBytes = 8 * 1024;

    RotatingLogFile(const QString& folder, const QString& baseName, qint64 maxBytes = defaultMaxBytes,
                    int keepOld = defaultKeepOld);

    QString filePath() const;
    // Thread-safe: the link thread and pool tasks log too.
    void write(const QByteArray& line);

private:
    bool openCurrent();
    void rotate();

    QMutex m_mutex;
    QString m_folder;
    QString m_baseName;
    qint64 m_maxBytes;
    int m_keepOld;
    QFile m_file;
    bool m_failed = false;
};

// $XDG_STATE_HOME/korvane, or ~/.local/state/korvane when that is unset or not absolute
// (%LOCALAPPDATA%/korvane/logs on Windows).
QString logFolder();

// Installs the program's message handler for the lifetime of this object: every message that passes
// the logging rules goes on to the previous handler (standard error) and, when it is a warning or
// worse or debug output was asked for, into <logFolder()>/<baseName>.log. Without verbose, debug
// lines are switched off unless QT_LOGGING_RULES says otherwise.
class LogFileGuard {
public:
    LogFileGuard(const QString& baseName, bool verbose, const QString& folder = logFolder());
    ~LogFileGuard();
    LogFileGuard(const LogFileGuard&) = delete;
    LogFileGuard& operator=(const LogFileGuard&) = delete;

    QString filePath() const { return m_log.filePath(); }

    // One line of the file: local time with milliseconds and offset, process id, level, category.
    static QByteArray formatLine(QtMsgType type, const char* category, const QString& message);

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    RotatingLogFile m_log;
    bool m_keepDebug;
    QtMessageHandler m_previous = nullptr;
};
