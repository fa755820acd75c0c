#pragma once

#include "tests/support/RefServer.h"

#include <memory>

namespace devsim {
class DeviceSimulator;
}

// What the window suites share: a reference server made the program's server, and a bus put back
// as it was before a case (every simulated device gone). Each case makes its own owners.
std::unique_ptr<RefServer> startProgramServer(const RefServer::Options& options = RefServer::Options());
// False when a simulated device is still enumerated after timeoutMs.
bool unplugAllDevices(devsim::DeviceSimulator& sim, int timeoutMs);
