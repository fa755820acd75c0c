/*
 * Builds the device report sent to the server from an identified device, the model list and the
 * link's serial number.
 */
#include "flows/DeviceIdentity.h"

#include "device/link/LinkState.h"

DeviceReport reportOf(const DeviceIdentity& device, const QList<ModelInfo>& models, const LinkState& link) {
    // A model index outside the list, such as the default -1, gives an empty model name.
    const bool known = device.model >= 0 && device.model < models.size();
    return {known ? models.at(device.model).macName : QString(), device.version, link.SerialNumberText()};
}
