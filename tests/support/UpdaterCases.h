#pragma once

#include "tests/support/RefServer.h"
#include "tools/updater/SelfUpdate.h"
#include "tools/updater/UpdaterArguments.h"

#include <QFile>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

// What a program is on this system, for the updater cases (UpdaterSystem_<system>.cpp).
namespace UpdaterSystem {
// The program's file name in its folder.
QString programName();
// The bytes of the installed old program: a real program of this system.
QByteArray oldProgram();
// Whether bytes are a program of this system, to check the fixture's own programs.
bool isProgram(const QByteArray& bytes);
// The same program, built for another machine.
QByteArray foreignMachine(QByteArray program);
// A text file a user could take for a program.
QByteArray notAProgram();
// A program that keeps running, and the arguments that keep it running until it is killed.
QString runningProgram();
QStringList keepRunningArguments();
// Waits until a started program is really running, so that ending it is a plain end.
bool waitUntilRunning(QProcess* process);
// Permissions the old program is installed with (none set: the system's default).
QFile::Permissions installedPermissions();
// Checks that the program at path still has them, as a replaced program must.
void checkInstalledPermissions(const QString& path);
} // namespace UpdaterSystem

// The updater replacing real programs with what the reference server offers over HTTPS, with its
// fixture: a catalogue offering V2.0.0, the new program (a small one that notes where it ran) and
// an old one to replace. Each system's suite derives from this and adds its own cases.
class UpdaterCases : public QObject {
    Q_OBJECT

protected:
    static constexpr int kWait = 60000;
    static const QByteArray recordBody;
    static const QString recordPath;

    // The updater's first argument: the product and, unless empty, where to download it.
    static QString json(const QString& downloadUrl);
    // Places bytes on the server and returns their address.
    QString publish(const QString& name, const QByteArray& bytes);
    QStringList argumentsFor(const QString& downloadUrl, const QString& program) const;
    UpdaterArguments parsed(const QString& downloadUrl, const QString& program) const;
    // An installed old program in a folder of its own.
    QString installOld(const QTemporaryDir& folder) const;
    // Installs a program that keeps running in folder under the program's name and starts it;
    // empty when it could not be started.
    QString startRunning(const QTemporaryDir& folder, QProcess* process) const;
    // Download records the server has received.
    int records() const;
    static bool runToEnd(SelfUpdate& update);

    QTemporaryDir m_catalogue;
    std::unique_ptr<RefServer> m_server;
    QByteArray m_newProgram;
    QByteArray m_oldProgram;

private Q_SLOTS:
    void initTestCase();
    void installs_data();
    void installs();
    void waitsForTheProgramToEnd();
};
