#include "WindowTestWorld.h"

#include "core/AppGlobals.h"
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
    // The closed window's link thread ends on its own; the globals below are what it reads.
    const bool gone = QTest::qWaitFor(
        [] { return hid::enumerateHidDevices().isEmpty() && !reportBuffersHeld(); }, timeoutMs);
    resetDeviceLinkState();
    resetAppGlobals();
    languageCode = LanguageChinese;
    deviceVersion.clear();
    modelIndex = 0;
    modelMatched = false;
    return gone;
}
