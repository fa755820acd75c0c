/*
 * Starts a reference server and points the program's settings at it; unplugs every simulated
 * device and waits until no HID device is enumerated.
 */
#include "WindowTestWorld.h"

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
    // Exported before the settings are loaded, so they pick up this server.
    server->exportEnvironment();
    loadServerSettings();
    return server;
}

bool unplugAllDevices(devsim::DeviceSimulator& sim, int timeoutMs) {
    for (int i = 0; i < sim.deviceCount(); ++i)
        sim.unplug(i);
    // Polls the system's HID list, not the simulator's count.
    return QTest::qWaitFor([] { return hid::enumerateHidDevices().isEmpty(); }, timeoutMs);
}
