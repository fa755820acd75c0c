// The updater KORVANE carries and starts to replace itself with a newer version.
#include "ProgramFile.h"
#include "SelfUpdate.h"
#include "UpdaterArguments.h"
#include "UpdaterTexts.h"
#include "UpdaterWindow.h"

#include "app/LogFile.h"
#include "app/Startup.h"
#include "core/PrivateFolder.h"
#include "net/ServerSettings.h"

#include <QApplication>
#include <QLockFile>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Its own file beside the program's log: both may be written at the same time.
    const LogFileGuard log(QStringLiteral("updater"), false);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    ProgramFile::prepareRuntime();
    QApplication app(argc, argv);
    // The window reports the exit code itself; closing it must not end the updater with 0.
    app.setQuitOnLastWindowClosed(false);
    const int language = languageCodeForLocale(QLocale::system());

    UpdaterArguments arguments;
    QString error;
    if (!parseUpdaterArguments(app.arguments().mid(1), &arguments, &error)) {
        qCWarning(lcUpdater) << "refused to start, exit code 2:" << error;
        UpdaterWindow refusal(UpdaterTexts::notOnItsOwn(language), 2, language);
        QObject::connect(&refusal, &UpdaterWindow::ended, &app, &QCoreApplication::exit,
                         Qt::QueuedConnection);
        refusal.show();
        return app.exec();
    }

    // One copy at a time; a lock left by a crashed copy is taken over (its process is gone). It
    // lives where no other user can make it first and so stop every update of ours.
    const QString folder = PrivateFolder::path();
    if (folder.isEmpty()) {
        qCWarning(lcUpdater) << "no folder of this user's own for the lock, exit code 4";
        return 4;
    }
    const QString lockPath = folder + QStringLiteral("/korvane-updater.lock");
    if (!PrivateFolder::refuseForeign(lockPath, "updater lock")) {
        qCWarning(lcUpdater) << "the lock is another user's and stays, exit code 4";
        return 4;
    }
    QLockFile lock(lockPath);
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        qCWarning(lcUpdater) << "another copy is running, exit code 3";
        return 3;
    }

    loadServerSettings(); // trusted CAs and the proxy, as the program has them
    SelfUpdate update(arguments);
    UpdaterWindow window(&update, language);
    QObject::connect(&window, &UpdaterWindow::ended, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    window.show();
    update.start();
    return app.exec();
}
