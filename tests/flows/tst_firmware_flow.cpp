// The firmware update flow without a window: the real HID code against the device simulator on an
// emulated USB bus, the real server client against the reference server over HTTPS on 127.0.0.1.
#include "core/AppContext.h"
#include "core/MainWindowPort.h"
#include "device/link/HID_UsbTool.h"
#include "device/link/LinkState.h"
#include "device/link/LinkTimings.h"
#include "flows/FirmwareUpdateFlow.h"
#include "flows/IdentificationFlow.h"
#include "flows/WindowTimings.h"
#include "net/CheckUpgrade.h"
#include "net/ServerSettings.h"
#include "tests/support/RefServer.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/UpdateResponder.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

Q_DECLARE_METATYPE(FlowResult)
Q_DECLARE_METATYPE(FirmwareUpdateFlow::State)

namespace {
const int kWait = 20000;
using State = FirmwareUpdateFlow::State;

// What a front end does for the flows: shows the offer the server client reports for the device
// identified and hands on the file it downloaded. The numbered states the client asks for are recorded.
class FrontEnd : public MainWindowPort {
public:
    IdentificationFlow* identification = nullptr;
    FirmwareUpdateFlow* flow = nullptr;
    QList<int> states;

    void SetUIState(int state) override {
        states << state;
        if (state == StateFirmwareOffer)
            flow->offer(identification->queriedDevice());
        else
            flow->withdrawOffer();
    }
    void setFirmwareNotes(const QString&) override {}
    void setSoftwareUpdating(bool) override {}
    void AutoConnectDevice(bool) override {}
    void StartFirmwareUpdate(const QString& path) override { flow->firmwareDownloaded(path); }
};

// The flows with their owners, as a front end makes them.
struct World {
    AppContext app;
    LinkState link;
    FirmwareTransfer firmware;
    FrontEnd frontEnd;
    HID_UsbTool hidTool{link};
    CheckUpgrade client{app, ServerSettings(), frontEnd};
    IdentificationFlow identification{app, link, firmware, hidTool, client};
    FirmwareUpdateFlow flow{app, link, firmware, hidTool, client, identification};

    World() {
        frontEnd.identification = &identification;
        frontEnd.flow = &flow;
        hidTool.RegisterHidNotify(0);
        QObject::connect(&hidTool, &HID_UsbTool::hidDeviceArrived, &flow, &FirmwareUpdateFlow::deviceArrived);
        QObject::connect(&hidTool, &HID_UsbTool::hidDeviceRemoved, &flow, &FirmwareUpdateFlow::deviceRemoved);
    }
};

bool unplugAll(devsim::DeviceSimulator& sim) {
    for (int i = 0; i < sim.deviceCount(); ++i)
        sim.unplug(i);
    return QTest::qWaitFor([] { return hid::enumerateHidDevices().isEmpty(); }, kWait);
}
} // namespace

class TestFirmwareFlow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void wholeUpdate();
    void failures_data();
    void failures();

private:
    // The world's model list from the server, and the attached device identified, with the server's
    // offer for it open.
    bool offerFor(World& world);

    std::unique_ptr<devsim::DeviceSimulator> m_sim;
    std::unique_ptr<RefServer> m_server;
};

void TestFirmwareFlow::initTestCase() {
    qRegisterMetaType<FlowResult>();
    qRegisterMetaType<FirmwareUpdateFlow::State>();
    setWindowTimeScale(0.2);
    m_sim = std::make_unique<devsim::DeviceSimulator>();
    QVERIFY2(m_sim->isReady(), qPrintable(m_sim->errorText()));
    m_server = std::make_unique<RefServer>(RefServer::Options());
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_server->exportEnvironment();
    loadServerSettings();
}

void TestFirmwareFlow::cleanup() {
    setLinkTimings(LinkTimings());
    QVERIFY(unplugAll(*m_sim));
}

bool TestFirmwareFlow::offerFor(World& world) {
    QSignalSpy listed(&world.client, &CheckUpgrade::loadOver);
    world.client.queryCollectionInfo();
    if (!listed.wait(kWait))
        return false;
    for (const QJsonValue& value : world.client.macList()) {
        const QJsonObject object = value.toObject();
        ModelInfo record;
        record.macName = object.value(QLatin1String("macName")).toString();
        record.mcuVersion = object.value(QLatin1String("mcuVersion")).toString();
        record.modelObject = object;
        world.app.modelList << record;
    }
    world.identification.start();
    return QTest::qWaitFor([&] { return world.flow.state() == State::Offered; }, kWait);
}

void TestFirmwareFlow::wholeUpdate() {
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V100");
    const int device = m_sim->addDevice(options);
    devsim::UpdateResponder responder(*m_sim, device);
    LinkTimings quick;
    quick.reOpenWaitMs = 800;
    setLinkTimings(quick);
    responder.setRestartDownMs(200);
    World world;
    QVERIFY(offerFor(world));
    const DeviceIdentity offered = world.identification.queriedDevice();
    QCOMPARE(offered.version, options.versionText);

    QList<State> states;
    connect(&world.flow, &FirmwareUpdateFlow::stateChanged, this, [&](State s) { states << s; });
    QList<int> steps;
    double lastPercent = -1, highestPercent = -1;
    connect(&world.flow, &FirmwareUpdateFlow::progress, this, [&](int step, double percent) {
        steps << step;
        lastPercent = percent;
        highestPercent = std::max(highestPercent, percent);
    });
    QList<qint64> waits;
    connect(&world.flow, &FirmwareUpdateFlow::restartWait, this, [&](qint64 ms) { waits << ms; });
    QSignalSpy finished(&world.flow, &FirmwareUpdateFlow::finished);
    const int postsBefore = m_server->posts().size();

    QVERIFY(world.flow.start());
    QVERIFY(world.flow.running());
    QTRY_VERIFY_WITH_TIMEOUT(responder.finished(), 120000);
    // Back with the new firmware, which the end of the flow reads.
    m_sim->setVersionText(device, QStringLiteral("BOR4101V200"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWait);
    QCOMPARE(finished.at(0).at(0).value<FlowResult>(), FlowResult::Done);
    QCOMPARE(world.identification.device().version, QStringLiteral("BOR4101V200"));
    QCOMPARE(world.identification.device().location, offered.location);
    QCOMPARE(world.flow.state(), State::Idle);
    QVERIFY(!world.flow.running());
    QVERIFY(!world.link.updateMode);

    // Every image arrived once and whole, through at least one restart within the transfer.
    QVERIFY2(responder.rebuild().errors.isEmpty(), qPrintable(responder.rebuild().errors.join("; ")));
    QVERIFY(responder.resets() >= 1);
    QVERIFY(!steps.isEmpty());
    // The sample's large file is acknowledged more times than its step range holds (the range is
    // the file's estimate), and the progress still never passes the whole: every step before the
    // final one is short of it, the final one names it, and no percentage goes above 100.
    const int whole = world.flow.totalSteps();
    QVERIFY2(responder.acknowledged() > whole, qPrintable(QString::number(responder.acknowledged())));
    QVERIFY(std::is_sorted(steps.begin(), steps.end()));
    QVERIFY2(steps.at(steps.size() - 2) < whole, qPrintable(QString::number(steps.at(steps.size() - 2))));
    QCOMPARE(steps.last(), whole);
    QCOMPARE(lastPercent, 100.0);
    QCOMPARE(highestPercent, 100.0);
    QVERIFY(!waits.isEmpty());
    // The steps in their order, each restart within the transfer followed by the re-opened device.
    const QList<State> order{State::Downloading,   State::Loading, State::CheckingTarget,
                             State::Transferring,  State::Ending,  State::AwaitingReturn,
                             State::Reidentifying, State::Idle};
    int at = 0;
    for (State s : qAsConst(states))
        if (at < order.size() && s == order.at(at))
            ++at;
    QVERIFY2(at == order.size(), qPrintable(QString::number(at)));
    QVERIFY(states.contains(State::Restarting));
    // The download was recorded, for the model.
    int records = 0;
    for (const RefServer::Post& post : m_server->posts().mid(postsBefore))
        records += post.path.endsWith(QStringLiteral("saveDownloadLog")) && post.body.contains("BORIN-410");
    QCOMPARE(records, 1);
    QCOMPARE(world.frontEnd.states.count(MainWindowPort::StateFirmwareFailed), 0);
}

// How a flow that breaks off ends: the reason, the step it ended in (which is what a front end
// shows), no update mode left behind, and once only.
void TestFirmwareFlow::failures_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QList<State>>("endedIn");
    QTest::newRow("device pulled mid-transfer") << "pulled"
                                                << "link to the device lost during the transfer"
                                                << QList<State>{State::Transferring, State::Restarting};
    QTest::newRow("target answers as no supported model")
        << "unsupported"
        << "is not the one the firmware was offered for" << QList<State>{State::CheckingTarget};
    QTest::newRow("device not back after the update")
        << "not back"
        << "did not come back" << QList<State>{State::Ending, State::AwaitingReturn};
}

void TestFirmwareFlow::failures() {
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    QFETCH(QList<State>, endedIn);
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("BOR4101V100");
    const int device = m_sim->addDevice(options);
    devsim::UpdateResponder responder(*m_sim, device);
    devsim::UpdateFaults faults;
    LinkTimings timings;
    timings.reOpenWaitMs = 800;
    responder.setRestartDownMs(200);
    if (failure == "pulled") {
        // Reply time-outs far longer than the case may take: the failure can only come from the
        // device's removal itself.
        timings.replySliceMs = 10 * 60 * 1000;
        faults.unplugAtFrame = 5; // the frames before it include a restart
    }
    if (failure == "not back")
        responder.setRestartAfterFinish(-1);
    setLinkTimings(timings);
    responder.setFaults(faults);
    World world;
    QVERIFY(offerFor(world));
    if (failure == "unsupported")
        m_sim->setVersionText(device, QStringLiteral("XYZ0000V100"));
    m_sim->clearReceivedFrames();

    QSignalSpy finished(&world.flow, &FirmwareUpdateFlow::finished);
    QVERIFY(world.flow.start());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 120000);
    QCOMPARE(finished.at(0).at(0).value<FlowResult>(), FlowResult::Failed);
    QVERIFY2(finished.at(0).at(1).toString().contains(reason), qPrintable(finished.at(0).at(1).toString()));
    QVERIFY2(endedIn.contains(world.flow.endedIn()), qPrintable(QString::number(int(world.flow.endedIn()))));
    QCOMPARE(world.flow.state(), State::Idle);
    QVERIFY(!world.link.updateMode);
    QVERIFY(!world.link.linkActive);
    if (failure == "unsupported")
        QCOMPARE(responder.acknowledged(), 0);
}

QTEST_MAIN(TestFirmwareFlow)
#include "tst_firmware_flow.moc"
