#include "WindowTestWorld.h"

#include "app/AppGlobals.h"
#include "device/BufDataProce.h"
#include "device/HID_UsbTool.h"
#include "device/hid/HidDevice.h"
#include "net/ServerSettings.h"
#include "tools/devsim/DeviceSimulator.h"

#include <QDebug>
#include <QTest>

std::unique_ptr<RefServer> startProgramServer(const RefServer::Options& options) {
    auto server = std::make_unique<RefServer>(options);
    if (!server->start()) {
        qWarning() << server->errorString();
        return nullptr;
    }
    server->exportEnvironment();
    loadServerSettings();
    return server;
}

bool resetDevicesAndGlobals(devsim::DeviceSimulator& sim, int timeoutMs) {
    for (int i = 0; i < sim.deviceCount(); ++i)
        sim.unplug(i);
    const bool gone = QTest::qWaitFor([] { return hid::enumerateHidDevices().isEmpty(); }, timeoutMs);
    resetDeviceLinkState();
    resetAppGlobals();
    languageCode = LanguageChinese;
    deviceVersion.clear();
    modelIndex = 0;
    modelMatched = false;
    return gone;
}
