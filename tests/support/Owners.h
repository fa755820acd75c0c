#pragma once

// The three owners of shared state, as main() makes them: a test case makes a fresh set.

#include "core/AppContext.h"
#include "device/firmware/FirmwareImage.h"
#include "device/link/LinkState.h"

struct Owners {
    AppContext app;
    LinkState link;
    FirmwareTransfer firmware;
};
