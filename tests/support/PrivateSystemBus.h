#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A bus daemon of the test's own, standing in for the system bus, and on it a stand-in for logind
// (login1_peer.cpp) that records the inhibitors it hands out. The program finds the bus through
// DBUS_SYSTEM_BUS_ADDRESS, which has to be set before its first use of the system bus.
class PrivateSystemBus {
public:
    ~PrivateSystemBus();

    bool start();
    QString address() const { return m_address; }
    QString errorText() const { return m_error; }

    bool startLogind();
    void stopLogind();
    // What the stand-in was asked, "what|who|why|mode|held" or "...|released" per request; empty
    // when it cannot be asked.
    QStringList inhibitRequests() const;

private:
    bool startChild(QProcess& process, const QString& program, const QStringList& arguments,
                    QByteArray* firstLine);

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_logind;
    QString m_address;
    QString m_error;
};
