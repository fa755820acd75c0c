// korvane-cli run as a separate process, as a user or a script runs it: exit codes, the error in the
// interface language on standard error, and the JSON documents parsed and checked against the
// simulated devices and the reference server's catalogue.
#include "tests/support/RefServer.h"
#include "tools/devsim/DeviceSimulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {
struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

// English, so that the texts the window would show can be compared with the catalogue's.
CliResult runCli(const QStringList& arguments, const QString& serverUrl = QString()) {
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.remove(QStringLiteral("LANGUAGE"));
    env.remove(QStringLiteral("LC_ALL"));
    if (!serverUrl.isEmpty())
        env.insert(QStringLiteral("KORVANE_SERVER_URL"), serverUrl);
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(KORVANE_CLI_BIN), arguments);
    CliResult result;
    if (!cli.waitForFinished(120000) || cli.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = cli.exitCode();
    result.out = QString::fromUtf8(cli.readAllStandardOutput());
    result.err = QString::fromUtf8(cli.readAllStandardError());
    return result;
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
    QTest::newRow("no device") << "" << QStringList{"devices"} << 3 << "No device detected!";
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
    for (const QString& command : {"check", "devices", "models"}) {
        QVERIFY2(top.out.contains("  " + command + " "), qPrintable(command));
        const CliResult help = runCli({command, "--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.startsWith("Usage: korvane-cli " + command), qPrintable(help.out));
        QVERIFY(help.out.contains("--json"));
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

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
