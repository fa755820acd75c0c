#include "LogFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QStandardPaths>

#include <atomic>

namespace {
std::atomic<LogFileGuard*> installed{nullptr};

// The log may hold device serial numbers and server addresses: it is the user's own.
constexpr QFile::Permissions privateFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

const char* levelName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}
} // namespace

RotatingLogFile::RotatingLogFile(const QString& folder, const QString& baseName, qint64 maxBytes, int keepOld)
    : m_folder(folder), m_baseName(baseName), m_maxBytes(qMax<qint64>(maxBytes, 1024)),
      m_keepOld(qMax(keepOld, 0)) {}

QString RotatingLogFile::filePath() const {
    return m_folder + QLatin1Char('/') + m_baseName + QStringLiteral(".log");
}

bool RotatingLogFile::openCurrent() {
    if (m_file.isOpen())
        return true;
    if (m_failed)
        return false;
    if (!QDir().mkpath(m_folder)) {
        m_failed = true; // no log rather than a retry on every line
        return false;
    }
    QFile::setPermissions(m_folder, privateFolder);
    m_file.setFileName(filePath());
    // Unbuffered: every line is one append, so a crash loses nothing and two processes writing
    // the same file do not tear each other's lines.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        m_failed = true;
        return false;
    }
    m_file.setPermissions(privateFile);
    return true;
}

void RotatingLogFile::rotate() {
    m_file.close();
    const QString current = filePath();
    QFile::remove(current + QLatin1Char('.') + QString::number(m_keepOld));
    for (int i = m_keepOld - 1; i >= 1; --i)
        QFile::rename(current + QLatin1Char('.') + QString::number(i),
                      current + QLatin1Char('.') + QString::number(i + 1));
    if (m_keepOld > 0)
        QFile::rename(current, current + QStringLiteral(".1"));
    else
        QFile::remove(current);
}

void RotatingLogFile::write(const QByteArray& line) {
    QMutexLocker lock(&m_mutex);
    QByteArray text = line.left(maxLineBytes);
    if (!text.endsWith('\n'))
        text += '\n';
    if (!openCurrent())
        return;
    // The size on disk, not a count of our own: another process may append to the same file.
    if (m_file.size() > 0 && m_file.size() + text.size() > m_maxBytes) {
        rotate();
        if (!openCurrent())
            return;
    }
    m_file.write(text);
}

QString logFolder() {
#ifdef Q_OS_WIN
    // No state folder there: the per-user local application data (%LOCALAPPDATA%).
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/korvane/logs");
#else
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/korvane");
#endif
}

LogFileGuard::LogFileGuard(const QString& baseName, bool verbose, const QString& folder)
    : m_log(folder, baseName), m_keepDebug(verbose || qEnvironmentVariableIsSet("QT_LOGGING_RULES") ||
                                           qEnvironmentVariableIsSet("QT_LOGGING_CONF")) {
    // Rules from QT_LOGGING_RULES or a QT_LOGGING_CONF file override these.
    QLoggingCategory::setFilterRules(verbose ? QStringLiteral("korvane.*.debug=true\ndefault.debug=true")
                                             : QStringLiteral("*.debug=false"));
    installed.store(this);
    m_previous = qInstallMessageHandler(&LogFileGuard::handle);
}

LogFileGuard::~LogFileGuard() {
    qInstallMessageHandler(m_previous);
    installed.store(nullptr);
}

QByteArray LogFileGuard::formatLine(QtMsgType type, const char* category, const QString& message) {
    QString text = message;
    // Continuation lines are indented, so every entry starts with its time stamp.
    text.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toUtf8() + " [" +
           QByteArray::number(QCoreApplication::applicationPid()) + "] " + levelName(type) + ' ' +
           (category ? category : "default") + ": " + text.toUtf8() + '\n';
}

void LogFileGuard::handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LogFileGuard* self = installed.load();
    if (!self)
        return;
    // Debug and info lines only arrive here when the rules let them through; they are kept when
    // the user asked for them, whether by --verbose or by the rules themselves.
    const bool keep =
        type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg || self->m_keepDebug;
    if (keep)
        self->m_log.write(formatLine(type, context.category, message));
    if (self->m_previous)
        self->m_previous(type, context, message);
}
