#pragma once

#include <QString>

// What the server client may ask of the main window. The window implements it;
// tests implement it with a recording double, so the net layer never links widgets.
class MainWindowPort {
public:
    virtual ~MainWindowPort() = default;

    virtual void SetUIState(int state) = 0;
    virtual void setFirmwareNotes(const QString& notes) = 0;
    virtual void setSoftwareUpdating(bool updating) = 0;
    virtual void AutoConnectDevice(bool delayed) = 0;
    virtual void StartFirmwareUpdate(const QString& path) = 0;
    // Name of the model at modelIndex in the supported-model list.
    virtual QString currentModelName() const = 0;
    // The connected device's values as last read by the link: its version text (deviceVersion)
    // and its serial number (SerialNumberText()). The window reads them from the device layer,
    // which the server client does not link.
    virtual QString currentDeviceVersion() const = 0;
    virtual QString currentSerialNumber() const = 0;
};
