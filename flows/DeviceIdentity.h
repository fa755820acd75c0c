#pragma once

#include "core/AppContext.h"

#include <QString>

class LinkState;

// A device as it was identified: where it sits, what it answered, which model it is.
struct DeviceIdentity {
    QString path;
    QString location;
    QString version;
    int model = -1;
};

// What the server is told of a device: its model's name, its version and serial number.
DeviceReport reportOf(const DeviceIdentity& device, const QList<ModelInfo>& models, const LinkState& link);
