#pragma once

#include "core/AppContext.h"
#include "core/MainWindowPort.h"
#include "device/firmware/FirmwareImage.h"
#include "device/link/HID_UsbTool.h"
#include "device/link/LinkState.h"
#include "flows/FirmwareUpdateFlow.h"
#include "flows/IdentificationFlow.h"
#include "net/CheckUpgrade.h"

#include <QJsonObject>
#include <QString>

#include <functional>

// The owners the flows work on, made as main() makes them for the window, and the front end's side
// of the server client: what the window would show is kept for the command to print.
class QEventLoop;
class CliRun;

class CliSession : public MainWindowPort {
public:
    CliSession();
    ~CliSession() override;

    // The model list as the window would use it: the server's, or the cached one when the server
    // gave none (with allowCache), or the cached one alone (offline). False when there is none to
    // use; serverAnswered says whether the server did.
    bool loadModels(bool allowCache, bool* serverAnswered, bool offline = false);

    // Identifies the device on path (any supported one when empty), asking the server for newer
    // firmware when askFirmware. Returns when the identification and the server's answer are in.
    FlowResult identify(const QString& path, bool askFirmware);

    // MainWindowPort
    void SetUIState(int state) override;
    void setFirmwareNotes(const QString& notes) override { firmwareNotes = notes; }
    void setSoftwareUpdating(bool) override {}
    void AutoConnectDevice(bool) override {}
    // A downloaded firmware file goes to takeFirmware when it is set (which decides whether the
    // flow gets it), else straight to the flow, as the window hands it on.
    void StartFirmwareUpdate(const QString& path) override;

    // Returns once the server has answered the firmware query of the last identification, if it
    // asked one: a late answer must not be taken for the next one's.
    void awaitFirmwareAnswer();

    AppContext app;
    LinkState link;
    FirmwareTransfer transfer;
    HID_UsbTool hidTool{link};
    CheckUpgrade client{app, ServerSettings(), *this};
    IdentificationFlow identification{app, link, transfer, hidTool, client};
    FirmwareUpdateFlow firmware{app, link, transfer, hidTool, client, identification};

    // The last answer of the firmware query: offered (with its notes) or not.
    bool firmwareAnswered = false;
    bool firmwareOffered = false;
    QString firmwareNotes;
    std::function<void(const QString& path)> takeFirmware;

private:
    QEventLoop* m_wait = nullptr;
};

// Ends a run whose identification failed, with the exit code and the window's words for why.
int identificationFailure(CliSession& session, CliRun& run);

// One attached device opened, read and let go: its JSON entry (path, location, access, version,
// model), its line for a person, and why it could not be opened.
struct DeviceProbe {
    QJsonObject entry;
    QString line;
    hid::HidOpenError error = hid::HidOpenError::None;
};
DeviceProbe probeDevice(CliSession& session, const hid::HidDeviceInfo& info);
