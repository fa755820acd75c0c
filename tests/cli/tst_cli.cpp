// korvane-cli run as a separate process, as a user or a script runs it: exit codes, the error in the
// interface language on standard error, and the JSON documents parsed and checked against the
// simulated devices and the reference server's catalogue.
#include "tests/support/RefServer.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/UpdateResponder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <memory>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

// English, so that the texts the window would show can be compared with the catalogue's.
QProcessEnvironment cliEnvironment(const QString& serverUrl = QString(),
                                   const QProcessEnvironment& extra = QProcessEnvironment()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.remove(QStringLiteral("LANGUAGE"));
    env.remove(QStringLiteral("LC_ALL"));
    if (!serverUrl.isEmpty())
        env.insert(QStringLiteral("KORVANE_SERVER_URL"), serverUrl);
    return env;
}

// Started and left running, for a test that acts while it works (a new version for the device that
// comes back, Ctrl-C).
std::unique_ptr<QProcess> startCli(const QStringList& arguments, const QString& serverUrl = QString(),
                                   const QProcessEnvironment& extra = QProcessEnvironment()) {
    auto cli = std::make_unique<QProcess>();
    cli->setProcessEnvironment(cliEnvironment(serverUrl, extra));
    cli->start(QStringLiteral(KORVANE_CLI_BIN), arguments);
    return cli;
}

CliResult finishCli(QProcess& cli, int timeoutMs = 120000) {
    CliResult result;
    if (!cli.waitForFinished(timeoutMs) || cli.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = cli.exitCode();
    result.out = QString::fromUtf8(cli.readAllStandardOutput());
    result.err = QString::fromUtf8(cli.readAllStandardError());
    return result;
}

CliResult runCli(const QStringList& arguments, const QString& serverUrl = QString(),
                 const QProcessEnvironment& extra = QProcessEnvironment()) {
    return finishCli(*startCli(arguments, serverUrl, extra));
}

// korvane-cli on a terminal of its own (a pseudo-terminal), as a person runs it: what it draws and
// asks there, the answers typed, Ctrl-C as the terminal sends it.
class TerminalRun {
public:
    explicit TerminalRun(const QStringList& arguments) {
        // Everything the child needs is made before the fork: after it only exec.
        std::vector<std::string> args{KORVANE_CLI_BIN};
        for (const QString& argument : arguments)
            args.push_back(argument.toStdString());
        std::vector<std::string> env;
        const QProcessEnvironment environment = cliEnvironment();
        for (const QString& key : environment.keys())
            env.push_back(QString(key + QLatin1Char('=') + environment.value(key)).toStdString());
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 100;
        m_pid = forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid == 0) {
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~TerminalRun() {
        if (m_pid > 0 && m_status < 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            close(m_master);
    }

    bool started() const { return m_pid > 0; }
    QString output() const { return QString::fromUtf8(m_output); }
    void type(const QByteArray& text) { (void)!write(m_master, text.constData(), size_t(text.size())); }
    // Ctrl-C typed: the terminal sends SIGINT to the program.
    void interrupt() { type(QByteArrayLiteral("\x03")); }

    // Reads what the program writes until text has appeared (true) or timeoutMs have passed.
    bool waitFor(const QString& text, int timeoutMs) {
        return waitUntil([&] { return output().contains(text); }, timeoutMs);
    }
    // The same for any condition. Reading goes on meanwhile: a full terminal would stop the program.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            // Nothing more to read: the program has ended.
            if (clock.hasExpired(timeoutMs) || !readSome(100))
                return done();
        }
        return true;
    }
    // Its exit code once it has ended; -1 when it did not end in time or was killed.
    int waitExit(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (m_status < 0 && !clock.hasExpired(timeoutMs)) {
            readSome(100);
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = status;
        }
        while (readSome(50)) {
        }
        return m_status >= 0 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

private:
    // False once the terminal has nothing more to give (the program ended and all was read).
    bool readSome(int waitMs) {
        pollfd fd{m_master, POLLIN, 0};
        if (poll(&fd, 1, waitMs) <= 0)
            return m_status < 0;
        char buffer[4096];
        const ssize_t got = read(m_master, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        m_output.append(buffer, int(got));
        return true;
    }

    pid_t m_pid = -1;
    int m_master = -1;
    int m_status = -1;
    QByteArray m_output;
};

// A firmware file with an MCU image only: one reset, a few blocks.
QByteArray mcuOnlyFirmware() {
    QByteArray file("WMCU");
    for (int i = 0; i < 200; ++i)
        file.append(char((i * 7 + 3) & 0xFF));
    return file;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

int downloadRecords(const QList<RefServer::Post>& posts) {
    int records = 0;
    for (const RefServer::Post& post : posts)
        records += post.path.endsWith(QStringLiteral("saveDownloadLog"));
    return records;
}

// A port nobody listens on: the server that is down.
QString closedServerUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("https://127.0.0.1:%1/api/").arg(port);
}
} // namespace

class TestCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void exitCodes_data();
    void exitCodes();
    void helpForEveryCommand();
    void modelsFromServerThenCache();
    void devicesJson();
    void check_data();
    void check();
    void update_data();
    void update();
    void updateOnTerminal();
    void interruptBeforeSending();
    void updateAllWithOneFailing();
    void report_data();
    void report();

private:
    bool unplugAll();

    std::unique_ptr<devsim::DeviceSimulator> m_sim;
    std::unique_ptr<RefServer> m_server;
};

void TestCli::initTestCase() {
    m_sim = std::make_unique<devsim::DeviceSimulator>();
    QVERIFY2(m_sim->isReady(), qPrintable(m_sim->errorText()));
    m_server = std::make_unique<RefServer>(RefServer::Options());
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_server->exportEnvironment();
}

bool TestCli::unplugAll() {
    for (int i = 0; i < m_sim->deviceCount(); ++i) {
        m_sim->releaseHold(i);
        m_sim->unplug(i);
    }
    return QTest::qWaitFor([] { return runCli({QStringLiteral("devices")}).exitCode == 3; }, 20000);
}

void TestCli::cleanup() {
    QVERIFY(unplugAll());
}

// Situation x command: the exit code, and what standard error says (the window's words where the
// window says the same thing).
void TestCli::exitCodes_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("no command") << "" << QStringList{} << 2 << "Please give a command.";
    QTest::newRow("unknown command") << "" << QStringList{"flash"} << 2 << "Unknown command: flash";
    QTest::newRow("unknown option") << "" << QStringList{"models", "--fast"} << 2 << "Unknown option: fast";
    QTest::newRow("stray argument") << "" << QStringList{"devices", "extra"} << 2
                                    << "Unexpected argument: extra";
    QTest::newRow("--all with one file") << "" << QStringList{"update", "--all", "--file", "f.bin", "--yes"}
                                         << 2 << "--all cannot be used with --file";
    QTest::newRow("no device") << "" << QStringList{"devices"} << 3 << "No device detected!";
    QTest::newRow("no device to update")
        << "" << QStringList{"update", "--all", "--yes"} << 3 << "No device detected!";
    QTest::newRow("no device, json") << "" << QStringList{"devices", "--json"} << 3 << "No device detected!";
    QTest::newRow("only device busy") << "busy" << QStringList{"devices"} << 4 << "Device in use";
    QTest::newRow("server down") << "server down" << QStringList{"models"} << 5 << "server cannot be reached";
    QTest::newRow("server down, json")
        << "server down" << QStringList{"models", "--json"} << 5 << "server cannot be reached";
}

void TestCli::exitCodes() {
    QFETCH(QString, situation);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QString server;
    if (situation == "busy") {
        const int device = m_sim->addDevice();
        QVERIFY(device >= 0);
        QVERIFY(m_sim->holdByOtherProcess(device));
    }
    if (situation == "server down")
        server = closedServerUrl();
    const CliResult result = runCli(arguments, server);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(error, Qt::CaseInsensitive), qPrintable(result.err));
    if (arguments.contains("--json")) {
        // The document still comes, with the envelope saying how it ended.
        const QJsonObject json = result.json();
        QCOMPARE(json.value("schema").toInt(), 1);
        QCOMPARE(json.value("command").toString(), arguments.first());
        QCOMPARE(json.value("exitCode").toInt(), exitCode);
        QVERIFY(json.value("error").toString().contains(error, Qt::CaseInsensitive));
    } else if (exitCode == 2) {
        QVERIFY(result.out.isEmpty());
        QVERIFY(result.err.contains("--help"));
    }
}

void TestCli::helpForEveryCommand() {
    const CliResult top = runCli({"--help"});
    QCOMPARE(top.exitCode, 0);
    QVERIFY(top.out.contains("Exit codes: 0 done"));
    const CliResult version = runCli({"--version"});
    QCOMPARE(version.exitCode, 0);
    QVERIFY2(version.out.contains("V1.0.0"), qPrintable(version.out));
    const QList<QPair<QString, QString>> commands{{"check", "--json"},
                                                  {"devices", "--json"},
                                                  {"models", "--json"},
                                                  {"report", "--json"},
                                                  {"update", "--yes"}};
    for (const auto& [command, option] : commands) {
        QVERIFY2(top.out.contains("  " + command + " "), qPrintable(command));
        const CliResult help = runCli({command, "--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.startsWith("Usage: korvane-cli " + command), qPrintable(help.out));
        QVERIFY(help.out.contains(option));
        QVERIFY(help.err.isEmpty());
    }
}

// The server's list, which is kept as the window keeps it; --offline then gives the same list with
// the server down.
void TestCli::modelsFromServerThenCache() {
    {
        QSettings cache("KORVANE", "jsondata");
        cache.clear();
    }
    const CliResult none = runCli({"models", "--offline"});
    QCOMPARE(none.exitCode, 1);

    const CliResult fresh = runCli({"models", "--json"});
    QCOMPARE(fresh.exitCode, 0);
    const QJsonObject json = fresh.json();
    QCOMPARE(json.value("source").toString(), QString("server"));
    const QJsonArray models = json.value("models").toArray();
    QStringList names;
    for (const QJsonValue& model : models)
        names << model.toObject().value("name").toString();
    QVERIFY2(names.size() >= 3 && names.mid(0, 3) == (QStringList{"AUREL-200", "BORIN-410", "CASSIA-8"}),
             qPrintable(names.join(',')));
    QCOMPARE(models.at(0).toObject().value("versionPrefix").toString(), QString("AUR2001"));

    const CliResult cached = runCli({"models", "--offline", "--json"}, closedServerUrl());
    QCOMPARE(cached.exitCode, 0);
    QCOMPARE(cached.json().value("source").toString(), QString("cache"));
    QCOMPARE(cached.json().value("models").toArray(), models);

    const CliResult text = runCli({"models"});
    QCOMPARE(text.exitCode, 0);
    QVERIFY(text.out.contains("BORIN-410") && text.out.contains("BOR4101"));
}

// Every simulated device is listed under its node and USB location, with what opening it gives.
void TestCli::devicesJson() {
    devsim::DeviceOptions borin;
    borin.versionText = "BOR4101V200";
    const int free = m_sim->addDevice(borin);
    devsim::DeviceOptions other;
    other.versionNumber = 0x0100; // the generic pair of another gadget: not ours
    QVERIFY(m_sim->addDevice(other) >= 0);
    const int held = m_sim->addDevice();
    QVERIFY(free >= 0 && held >= 0);
    QVERIFY(m_sim->holdByOtherProcess(held));

    const CliResult result = runCli({"devices", "--json"});
    QCOMPARE(result.exitCode, 0);
    const QJsonArray devices = result.json().value("devices").toArray();
    QCOMPARE(devices.size(), 2);

    QMap<QString, QJsonObject> byPath;
    for (const QJsonValue& device : devices) {
        QVERIFY(!device.toObject().value("location").toString().isEmpty());
        byPath.insert(device.toObject().value("path").toString(), device.toObject());
    }
    QCOMPARE(byPath.value(m_sim->nodePath(free)).value("access").toString(), QString("ok"));
    QCOMPARE(byPath.value(m_sim->nodePath(free)).value("version").toString(), QString("BOR4101V200"));
    QCOMPARE(byPath.value(m_sim->nodePath(free)).value("model").toString(), QString("BORIN-410"));
    QCOMPARE(byPath.value(m_sim->nodePath(held)).value("access").toString(), QString("busy"));
    QVERIFY(byPath.value(m_sim->nodePath(held)).value("version").isNull());
}

// The server's offer for the device, none, or a device that is no supported model.
void TestCli::check_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("offered");
    QTest::newRow("offer") << "AUR2001V100" << 0 << true;
    QTest::newRow("no offer") << "BOR4101V200" << 0 << false;
    QTest::newRow("unsupported") << "XYZ0000V100" << 1 << false;
}

void TestCli::check() {
    QFETCH(QString, version);
    QFETCH(int, exitCode);
    QFETCH(bool, offered);
    devsim::DeviceOptions options;
    options.versionText = version;
    const int device = m_sim->addDevice(options);
    QVERIFY(device >= 0);

    const CliResult result = runCli({"check", "--device", m_sim->nodePath(device), "--json"});
    QCOMPARE(result.exitCode, exitCode);
    const QJsonObject json = result.json();
    QCOMPARE(json.value("exitCode").toInt(), exitCode);
    if (exitCode != 0) {
        QVERIFY2(result.err.contains("Device not supported"), qPrintable(result.err));
        return;
    }
    QCOMPARE(json.value("device").toObject().value("version").toString(), version);
    QCOMPARE(json.value("offer").isObject(), offered);
    if (offered) {
        QVERIFY(!json.value("offer").toObject().value("notes").toString().isEmpty());
        // The notes in the interface language, as the window shows them.
        const CliResult text = runCli({"check"});
        QCOMPARE(text.exitCode, 0);
        QVERIFY2(text.out.contains("Found firmware for AUREL-200"), qPrintable(text.out));
    }
}

// The situations of one update, each from the command line to what the device received and what
// the server was told. Devices come back after their update with the version the row gives.
void TestCli::update_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("source"); // "server", "file", "bad file"
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // on standard output, or standard error when it failed
    QTest::addColumn<bool>("flashed");
    QTest::newRow("from a file") << "AUR2001V100"
                                 << "file"
                                 << "" << 0 << "Firmware updated: AUR2001V100 → AUR2001V111" << true;
    QTest::newRow("from the server") << "AUR2001V100"
                                     << "server"
                                     << "" << 0 << "Firmware updated: AUR2001V100 → AUR2001V111" << true;
    QTest::newRow("no offer") << "BOR4101V200"
                              << "server"
                              << "" << 0 << "No newer firmware" << false;
    QTest::newRow("not a supported model") << "XYZ0000V100"
                                           << "file"
                                           << "" << 1 << "Device not supported" << false;
    QTest::newRow("not a firmware file") << "AUR2001V100"
                                         << "bad file"
                                         << "" << 1 << "Not a usable firmware file" << false;
    QTest::newRow("not on a terminal, no --yes") << "AUR2001V100"
                                                 << "file"
                                                 << "no yes" << 2 << "add --yes" << false;
    QTest::newRow("pulled mid-transfer")
        << "AUR2001V100"
        << "file"
        << "pulled" << 1 << "The firmware update did not finish. Reconnect the device and try again" << false;
    QTest::newRow("server down") << "AUR2001V100"
                                 << "server"
                                 << "server down" << 5 << "server cannot be reached" << false;
}

void TestCli::update() {
    QFETCH(QString, version);
    QFETCH(QString, source);
    QFETCH(QString, situation);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(bool, flashed);
    // The model list the window keeps serves a file update without the server; it comes from here.
    QCOMPARE(runCli({"models"}).exitCode, 0);
    devsim::DeviceOptions options;
    options.versionText = version;
    const int device = m_sim->addDevice(options);
    QVERIFY(device >= 0);
    devsim::UpdateResponder responder(*m_sim, device);
    responder.setRestartDownMs(200);
    devsim::UpdateFaults faults;
    if (situation == "pulled")
        faults.unplugAtFrame = 3; // the first block, after the restart of the reset
    responder.setFaults(faults);

    QTemporaryDir dir;
    const QByteArray firmware = mcuOnlyFirmware();
    QStringList arguments{"update", "--device", m_sim->nodePath(device)};
    if (source == "file")
        arguments << "--file" << writeFile(dir, "mcu.bin", firmware);
    if (source == "bad file")
        arguments << "--file" << writeFile(dir, "notes.txt", "not firmware at all");
    if (situation != "no yes")
        arguments << "--yes";
    const int recordsBefore = downloadRecords(m_server->posts());

    const std::unique_ptr<QProcess> cli =
        startCli(arguments, situation == "server down" ? closedServerUrl() : QString());
    if (flashed) {
        QTRY_VERIFY_WITH_TIMEOUT(responder.finished(), 120000);
        m_sim->setVersionText(device, "AUR2001V111");
    }
    const CliResult result = finishCli(*cli);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2((exitCode == 0 ? result.out : result.err).contains(said), qPrintable(result.out + result.err));
    QCOMPARE(responder.finished(), flashed);
    if (situation.isEmpty() && !flashed)
        QCOMPARE(responder.acknowledged(), 0);
    if (situation == "pulled")
        QVERIFY(responder.acknowledged() > 0);

    const devsim::RebuiltImages images = responder.rebuild();
    if (flashed) {
        QVERIFY2(images.errors.isEmpty(), qPrintable(images.errors.join("; ")));
        // Not on a terminal: a plain line for each step of the way.
        QVERIFY2(result.out.contains("Writing the firmware") &&
                     result.out.contains("Firmware update progress:") && result.out.contains("restarting"),
                 qPrintable(result.out));
        QVERIFY(!result.out.contains('\r'));
    }
    if (flashed && source == "file") {
        // Byte for byte what the file holds, then the last block's padding.
        QCOMPARE(images.mcu.left(firmware.size() - 4), firmware.mid(4));
        QVERIFY(result.out.contains("MCU image: 200 bytes"));
    }
    // Only a download from the server is recorded, with the version it replaces.
    if (flashed && source == "server") {
        QTRY_COMPARE(downloadRecords(m_server->posts()), recordsBefore + 1);
        QByteArray body;
        for (const RefServer::Post& post : m_server->posts())
            if (post.path.endsWith("saveDownloadLog"))
                body = post.body;
        QVERIFY2(body.contains("originVersion=AUR2001V100") && body.contains("macName=AUREL-200"),
                 body.constData());
    } else {
        QCOMPARE(downloadRecords(m_server->posts()), recordsBefore);
    }
}

// A person at a terminal: the question before anything is sent, the bar with the time left, and
// Ctrl-C while the firmware is written, which is held off until the transfer has ended.
void TestCli::updateOnTerminal() {
    QCOMPARE(runCli({"models"}).exitCode, 0);
    devsim::DeviceOptions options;
    options.versionText = "AUR2001V100";
    const int device = m_sim->addDevice(options);
    devsim::UpdateResponder responder(*m_sim, device);
    responder.setRestartDownMs(200);
    QTemporaryDir dir;
    const QString file = writeFile(dir, "mcu.bin", mcuOnlyFirmware());
    const QStringList arguments{"update", "--file", file};

    {
        TerminalRun no(arguments);
        QVERIFY(no.started());
        QVERIFY2(no.waitFor("[y/N]", 30000), qPrintable(no.output()));
        QVERIFY(no.output().contains("MCU image: 200 bytes"));
        no.type("n\n");
        QCOMPARE(no.waitExit(30000), 6);
        QVERIFY2(no.output().contains("nothing was sent"), qPrintable(no.output()));
    }
    {
        TerminalRun interrupted(arguments);
        QVERIFY(interrupted.waitFor("[y/N]", 30000));
        interrupted.interrupt();
        QCOMPARE(interrupted.waitExit(30000), 6);
    }
    QCOMPARE(responder.acknowledged(), 0);

    TerminalRun yes(arguments);
    QVERIFY(yes.waitFor("[y/N]", 30000));
    yes.type("y\n");
    // Into the blocks, past the restart of the reset.
    QVERIFY(yes.waitUntil([&] { return responder.resets() == 1 && responder.acknowledged() >= 3; }, 60000));
    yes.interrupt();
    QVERIFY2(yes.waitFor("The program ends once the transfer has ended", 30000), qPrintable(yes.output()));
    QCOMPARE(yes.waitExit(120000), 1);
    QVERIFY(responder.finished());
    QVERIFY2(responder.rebuild().errors.isEmpty(), qPrintable(responder.rebuild().errors.join("; ")));
    const QString shown = yes.output();
    QVERIFY2(shown.contains("The firmware was written completely"), qPrintable(shown));
    QVERIFY2(shown.contains(QRegularExpression("\\r\\[#*-*\\] \\d+\\.\\d\\d%  about \\d+:\\d\\d left")),
             qPrintable(shown));
}

// Ctrl-C while the firmware downloads: the download ends, nothing goes to the device.
void TestCli::interruptBeforeSending() {
    devsim::DeviceOptions options;
    options.versionText = "AUR2001V100";
    const int device = m_sim->addDevice(options);
    devsim::UpdateResponder responder(*m_sim, device);
    QVERIFY(m_server->setFault("slow /files/firmware/AUREL-200_V110.bin 300 200"));
    const std::unique_ptr<QProcess> cli = startCli({"update", "--yes"});
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += cli->readAllStandardOutput()).contains("Found firmware for AUREL-200"),
                             60000);
    ::kill(pid_t(cli->processId()), SIGINT);
    const CliResult result = finishCli(*cli);
    QVERIFY(m_server->clearFaults());
    QCOMPARE(result.exitCode, 6);
    QVERIFY2(result.err.contains("nothing was sent"), qPrintable(result.err));
    QCOMPARE(responder.acknowledged(), 0);
}

// Two devices with newer firmware on the server: the first one's download fails, the second is
// updated all the same, and the summary and the exit code say both.
void TestCli::updateAllWithOneFailing() {
    QVERIFY(m_server->setFirmwareOffers(R"([
        {"macName": "BORIN-410", "fromVersions": "*", "version": "BOR4101V300",
         "firmwareUrl": "@ORIGIN@/files/firmware/missing.bin", "updateLog": []},
        {"macName": "AUREL-200", "fromVersions": ["AUR2001V100"], "version": "AUR2001V110",
         "firmwareUrl": "@ORIGIN@/files/firmware/AUREL-200_V110.bin", "updateLog": []}])"));
    devsim::DeviceOptions borin;
    borin.versionText = "BOR4101V100";
    const int failing = m_sim->addDevice(borin);
    devsim::DeviceOptions aurel;
    aurel.versionText = "AUR2001V100";
    const int updated = m_sim->addDevice(aurel);
    devsim::UpdateResponder responder(*m_sim, updated);
    responder.setRestartDownMs(200);

    const std::unique_ptr<QProcess> cli = startCli({"update", "--all", "--yes"});
    QTRY_VERIFY_WITH_TIMEOUT(responder.finished(), 180000);
    m_sim->setVersionText(updated, "AUR2001V110");
    const CliResult result = finishCli(*cli);
    QFile catalogue(RefServer::sampleCatalogue() + "/firmware.json");
    QVERIFY(catalogue.open(QIODevice::ReadOnly));
    QVERIFY(m_server->setFirmwareOffers(catalogue.readAll()));
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("Not every device was updated"), qPrintable(result.err));
    const QStringList lines = result.out.split('\n');
    // The summary comes last.
    auto row = [&lines](const QString& path) {
        for (auto line = lines.crbegin(); line != lines.crend(); ++line)
            if (line->startsWith(path + ' '))
                return line->simplified();
        return QString();
    };
    QVERIFY2(result.out.contains("Found firmware for BORIN-410"), qPrintable(result.out));
    QCOMPARE(row(m_sim->nodePath(failing)),
             QString(m_sim->nodePath(failing) + " BOR4101V100 - Firmware update failed"));
    QCOMPARE(row(m_sim->nodePath(updated)),
             QString(m_sim->nodePath(updated) + " AUR2001V100 AUR2001V110 Updated"));
}

// What a support case gets: versions, the device as opened, the server as this computer sees it, the
// settings without their secrets, and the end of the log.
void TestCli::report_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QJsonValue>("verifies"); // null: no certificate came
    QTest::newRow("server fine") << "good" << true << QJsonValue(true);
    QTest::newRow("certificate of another authority") << "untrusted" << true << QJsonValue(false);
    QTest::newRow("server down") << "down" << false << QJsonValue();
}

void TestCli::report() {
    QFETCH(QString, server);
    QFETCH(bool, answers);
    QFETCH(QJsonValue, verifies);
    devsim::DeviceOptions options;
    options.versionText = "BOR4101V200";
    const int device = m_sim->addDevice(options);
    QVERIFY(device >= 0);
    const QString logs = QDir::homePath() + "/.local/state/korvane";
    QVERIFY(QDir().mkpath(logs));
    QFile log(logs + "/korvane.log");
    QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (int i = 1; i <= 250; ++i)
        log.write(QByteArray("line ") + QByteArray::number(i) + '\n');
    log.close();

    std::unique_ptr<RefServer> other;
    QString url;
    if (server == "untrusted") {
        RefServer::Options untrusted;
        untrusted.tls = RefServer::Tls::Untrusted;
        other = std::make_unique<RefServer>(untrusted);
        QVERIFY2(other->start(), qPrintable(other->errorString()));
        url = other->baseUrl().toString();
    }
    if (server == "down")
        url = closedServerUrl();
    QProcessEnvironment proxy;
    proxy.insert("https_proxy", "http://support:s3cret@127.0.0.1:9");
    proxy.insert("no_proxy", "127.0.0.1");

    const CliResult result = runCli({"report", "--json"}, url, proxy);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!result.out.contains("s3cret"));
    const QJsonObject json = result.json();
    QCOMPARE(json.value("schema").toInt(), 1);
    QCOMPARE(json.value("program").toObject().value("version").toString(), QString("V1.0.0"));
    QCOMPARE(json.value("qt").toObject().value("runtime").toString(), QString(qVersion()));
    QVERIFY(!json.value("os").toObject().value("name").toString().isEmpty());

    const QJsonArray devices = json.value("devices").toArray();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.at(0).toObject().value("access").toString(), QString("ok"));
    QCOMPARE(devices.at(0).toObject().value("version").toString(), QString("BOR4101V200"));

    const QJsonObject state = json.value("server").toObject();
    QCOMPARE(state.value("answers").toBool(), answers);
    QCOMPARE(state.value("certificateVerifies"), verifies);
    QCOMPARE(state.value("certificateErrors").toArray().isEmpty(), server != "untrusted");

    const QJsonObject settings = json.value("settings").toObject();
    QVERIFY(settings.value("serverUrl").toString().startsWith("https://127.0.0.1:"));
    QVERIFY2(settings.value("environment").toObject().value("https_proxy").toString().contains("xxxxx"),
             qPrintable(result.out));

    const QJsonObject windowLog = json.value("logs").toArray().at(0).toObject();
    const QJsonArray lines = windowLog.value("lines").toArray();
    QCOMPARE(lines.size(), 200);
    QCOMPARE(lines.first().toString(), QString("line 51"));
    QCOMPARE(lines.last().toString(), QString("line 250"));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
