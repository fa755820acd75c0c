// devsim: runs a program inside an emulated USB bus with simulated devices.
//   umockdev-wrapper devsim [--version TEXT] [--devices N] [--new-node-after-restart] [--no-access] [--held]
//                           [--updates [--version-after-update TEXT]] [--control] -- PROGRAM ARGS...
// Commands on standard input: "plug [i]", "unplug [i]", "restart [i] [ms]", "quit".
// With --control, PROGRAM finds the simulator's request port (RemoteControl.h) in KORVANE_DEVSIM.

#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/RemoteControl.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Flushed on every call, so these lines show up promptly among the child's output, which goes to
// the same terminal.
void say(const QString& text) {
    std::fprintf(stderr, "devsim: %s\n", qPrintable(text));
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    // The test bed sets its environment before any thread exists.
    devsim::DeviceSimulator sim;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("devsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs PROGRAM with simulated DSP devices on an emulated USB bus. "
                       "Must itself run under umockdev-wrapper."));
    parser.addHelpOption();
    QCommandLineOption versionOption(QStringLiteral("version"),
                                     QStringLiteral("Version text the devices report."),
                                     QStringLiteral("TEXT"), QStringLiteral("KV1000AV1.0"));
    QCommandLineOption devicesOption(QStringLiteral("devices"),
                                     QStringLiteral("Number of devices plugged at start."),
                                     QStringLiteral("N"), QStringLiteral("1"));
    QCommandLineOption newNodeOption(
        QStringLiteral("new-node-after-restart"),
        QStringLiteral("Devices come back from a restart under another /dev/hidrawN, on the same USB port."));
    QCommandLineOption noAccessOption(
        QStringLiteral("no-access"),
        QStringLiteral(
            "The device nodes may be opened by no one (as without the udev rule); a program run as "
            "root must drop its file capabilities to see it."));
    QCommandLineOption heldOption(QStringLiteral("held"),
                                  QStringLiteral("Another process holds every device node open and locked."));
    parser.addOption(versionOption);
    parser.addOption(devicesOption);
    parser.addOption(newNodeOption);
    parser.addOption(noAccessOption);
    parser.addOption(heldOption);
    QCommandLineOption controlOption(
        QStringLiteral("control"),
        QStringLiteral("Take requests on a local TCP port, named to PROGRAM in KORVANE_DEVSIM."));
    parser.addOption(controlOption);
    QCommandLineOption updatesOption(
        QStringLiteral("updates"),
        QStringLiteral(
            "Device 0 takes firmware updates as a real device does: it restarts after each reset and "
            "after the last frame, and then reports the version its new firmware carries."));
    QCommandLineOption newVersionOption(
        QStringLiteral("version-after-update"),
        QStringLiteral("With --updates: the version device 0 reports after a whole update instead."),
        QStringLiteral("TEXT"));
    parser.addOption(updatesOption);
    parser.addOption(newVersionOption);
    parser.addPositionalArgument(QStringLiteral("program"),
                                 QStringLiteral("Program and its arguments, after --."));
    // Handles --help itself and exits before any check below.
    parser.process(app);

    const QStringList command = parser.positionalArguments();
    if (command.isEmpty()) {
        say(QStringLiteral("no program given"));
        return 2;
    }
    // Checked after option parsing, so --help still works where the simulator cannot run.
    if (!sim.isReady()) {
        say(sim.errorText());
        return 2;
    }
    bool ok = false;
    const int count = parser.value(devicesOption).toInt(&ok);
    // Accepts only a whole number from 0 to 16.
    if (!ok || count < 0 || count > 16) {
        say(QStringLiteral("--devices takes 0 to 16"));
        return 2;
    }
    devsim::DeviceOptions options;
    options.versionText = parser.value(versionOption);
    options.newNodeAfterRestart = parser.isSet(newNodeOption);
    for (int i = 0; i < count; ++i) {
        if (sim.addDevice(options) < 0) {
            say(sim.errorText());
            return 2;
        }
        say(QStringLiteral("device %1 at %2").arg(i).arg(sim.nodePath(i)));
        // Mode 0 on the node's target file removes every permission from it. A failure here, or in
        // holding the node below, is reported but does not stop the run.
        if (parser.isSet(noAccessOption) && ::chmod(QFile::encodeName(sim.nodeTarget(i)).constData(), 0) != 0)
            say(QStringLiteral("cannot take the access to device %1 away").arg(i));
        if (parser.isSet(heldOption) && !sim.holdByOtherProcess(i))
            say(QStringLiteral("cannot hold device %1").arg(i));
    }

    QProcess child;
    // Created whether or not --control is given, because --updates uses it to own the responder.
    RemoteControl control(sim);
    if (parser.isSet(updatesOption)) {
        if (count < 1) {
            say(QStringLiteral("--updates needs a device"));
            return 2;
        }
        // Away for as long as a device takes to restart, well within the program's wait.
        const int restartMs = 2000;
        // Only device 0 answers updates, and it comes back 2000 ms after both a reset and the
        // final '9'.
        devsim::UpdateResponder& responder = control.startResponder(0, restartMs);
        responder.setRestartAfterFinish(restartMs);
        // If --version-after-update is not given, the value is empty, and the device then reports
        // the version its flashed firmware carries.
        responder.setNewVersionAfterUpdate(parser.value(newVersionOption));
    } else if (parser.isSet(newVersionOption)) {
        say(QStringLiteral("--version-after-update goes with --updates"));
        return 2;
    }
    if (parser.isSet(controlOption)) {
        const QString address = control.listen();
        if (address.isEmpty()) {
            say(QStringLiteral("cannot listen for requests"));
            return 2;
        }
        // Without --control the child inherits this process's environment unchanged.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVANE_DEVSIM"), address);
        child.setProcessEnvironment(env);
        say(QStringLiteral("requests at %1").arg(address));
    }
    // The child's output and errors go straight to this process's own.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setProgram(command.first());
    child.setArguments(command.mid(1));
    // Standard input belongs to our commands, not the program.
    child.setInputChannelMode(QProcess::ManagedInputChannel);
    // Exit code 127 is used when the program cannot be started. Other process errors do not end
    // the run.
    QObject::connect(&child, &QProcess::errorOccurred, &app, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            say(QStringLiteral("cannot start %1").arg(command.first()));
            app.exit(127);
        }
    });
    QObject::connect(&child, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &app,
                     [&](int code, QProcess::ExitStatus status) {
                         // A crashed child ends the run with 128. Otherwise its own exit code is
                         // used.
                         app.exit(status == QProcess::NormalExit ? code : 128);
                     });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pendingInput;
    // Returns the fallback when no index is given, and -1 for a word that is not a number, which
    // names no device.
    auto deviceArgument = [&](const QStringList& words, int fallback) {
        if (words.size() < 2)
            return fallback;
        bool isNumber = false;
        const int i = words.at(1).toInt(&isNumber);
        return isNumber ? i : -1;
    };
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // At end of input or a read error the notifier is switched off, so it does not keep firing
        // on a closed descriptor.
        if (n <= 0) {
            input.setEnabled(false); // end of commands; the program keeps running
            return;
        }
        pendingInput.append(buf, int(n));
        int nl;
        // Handles every complete line. A trailing partial line stays in pendingInput until the
        // next read completes it.
        while ((nl = pendingInput.indexOf('\n')) >= 0) {
            const QStringList words = QString::fromUtf8(pendingInput.left(nl))
                                          .simplified()
                                          .split(QLatin1Char(' '), Qt::SkipEmptyParts);
            pendingInput.remove(0, nl + 1);
            if (words.isEmpty())
                continue;
            const QString verb = words.first();
            if (verb == QLatin1String("quit")) {
                child.terminate();
                // The child gets 5 seconds to exit after terminate before it is killed.
                if (!child.waitForFinished(5000))
                    child.kill();
                app.exit(0);
            } else if (verb == QLatin1String("plug")) {
                int i = deviceArgument(words, -1);
                // For example, with device 0 plugged and device 1 unplugged, a bare "plug" plugs
                // 1. If every device is plugged, a new one is added with the options given at
                // startup, and a failed add leaves i negative.
                if (words.size() < 2) {
                    // Without an index: the first unplugged device, else a new one.
                    for (int k = 0; k < sim.deviceCount() && i < 0; ++k)
                        if (!sim.isPlugged(k))
                            i = k;
                    if (i < 0)
                        i = sim.addDevice(options);
                    else if (!sim.plug(i))
                        i = -1;
                } else if (!sim.plug(i)) {
                    i = -1;
                }
                say(i >= 0 ? QStringLiteral("plugged %1 at %2").arg(i).arg(sim.nodePath(i))
                           : QStringLiteral("plug failed"));
            } else if (verb == QLatin1String("unplug")) {
                const int i = deviceArgument(words, 0);
                say(sim.unplug(i) ? QStringLiteral("unplugged %1").arg(i) : QStringLiteral("unplug failed"));
            } else if (verb == QLatin1String("restart")) {
                const int i = deviceArgument(words, 0);
                // Without a time the device stays away 1000 ms. A non-numeric time reads as 0.
                const int ms = words.size() > 2 ? words.at(2).toInt() : 1000;
                say(sim.restart(i, ms) ? QStringLiteral("restarting %1").arg(i)
                                       : QStringLiteral("restart failed"));
            } else {
                say(QStringLiteral("commands: plug [i], unplug [i], restart [i] [ms], quit"));
            }
        }
    });

    // A start failure shows up later, through errorOccurred, once the event loop runs.
    child.start();
    return app.exec();
}
