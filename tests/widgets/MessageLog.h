#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Records the warnings a test provokes (for example a style sheet picture that cannot be
// loaded) while still passing every message on to the test log.
class MessageLog {
public:
    MessageLog() {
        s_self = this;
        m_previous = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog() {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }

    QStringList warnings() const {
        QMutexLocker lock(&m_mutex);
        return m_warnings;
    }
    QStringList warningsContaining(const QString& part) const {
        return warnings().filter(part, Qt::CaseInsensitive);
    }
    void clear() {
        QMutexLocker lock(&m_mutex);
        m_warnings.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (s_self && type >= QtWarningMsg) {
            QMutexLocker lock(&s_self->m_mutex);
            s_self->m_warnings << text;
        }
        if (s_self && s_self->m_previous)
            s_self->m_previous(type, context, text);
    }

    static inline MessageLog* s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_warnings;
};
