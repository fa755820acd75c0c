#pragma once

#include "tests/support/RefServer.h"

#include <memory>

namespace devsim {
class DeviceSimulator;
}

// What the window suites share: a reference server made the program's server, and a world put
// back as it was before a case (devices gone, link state and globals reset).
std::unique_ptr<RefServer> startProgramServer(const RefServer::Options& options = RefServer::Options());
// False when a simulated device is still enumerated, or a link thread still running, after timeoutMs.
bool resetDevicesAndGlobals(devsim::DeviceSimulator& sim, int timeoutMs);
