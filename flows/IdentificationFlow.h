#pragma once

#include "device/hid/HidDevice.h"
#include "flows/DeviceIdentity.h"
#include "flows/FlowResult.h"

#include <QObject>
#include <QPointer>
#include <QString>

class AppContext;
class CheckUpgrade;
class DataCommunication;
class FirmwareTransfer;
class HID_UsbTool;
class LinkState;

// The identification of an attached device: open the first free supported one, read its version on
// a link thread, match it to a model, and ask the server for newer firmware for it. A device that
// matches no model (or whose link breaks first) hands over to the next one until every device has
// been tried. Runs on the GUI thread; ends with finished(), after which the link is closed.
class IdentificationFlow : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,
        Opening, // a free supported device is being opened
        Reading, // its link thread asks for the version and matches it to a model
    };
    Q_ENUM(State)

    // Every owner outlives the flow.
    IdentificationFlow(AppContext& app, LinkState& link, FirmwareTransfer& firmware, HID_UsbTool& hidTool,
                       CheckUpgrade& client, QObject* parent = nullptr);
    ~IdentificationFlow() override;

    State state() const { return m_state; }
    // The state the last finished() was given in: Opening when no device could be opened (see
    // openError()), Reading when no device answered as a supported model, or a Done.
    State endedIn() const { return m_endedIn; }
    bool running() const { return m_state != State::Idle; }

    // From the first device.
    void start();
    // Only the device on path, for a front end that names its device: no other one is tried, and
    // with askFirmware false no firmware query is made.
    void identify(const QString& path, bool askFirmware);
    // Ends the link. Before a device has been identified the next one is tried (the link broke, or
    // the device left).
    void unlink();

    // The device last identified, and whether its firmware was asked for (the server's answer then
    // follows through the front end's port).
    const DeviceIdentity& device() const { return m_device; }
    bool firmwareAsked() const { return m_firmwareAsked; }
    // The device of the firmware query last made, which an offer that comes back is for.
    const DeviceIdentity& queriedDevice() const { return m_queried; }
    // Why the last Opening failed, and on which node.
    hid::HidOpenError openError() const { return m_openError; }
    // What the last device that answered as no supported model reported as its version (empty
    // when none answered so), since the last start().
    QString unmatchedVersion() const { return m_unmatchedVersion; }
    QString openErrorPath() const { return m_openErrorPath; }

signals:
    void stateChanged(IdentificationFlow::State state);
    void finished(FlowResult result, const QString& reason);

private:
    void setState(State state);
    void end(FlowResult result, const QString& reason);
    // Opens the device at the link's deviceIndex (or the first free one) and starts its link.
    void connectDevice();
    // Starts the link of the device just opened.
    void startLink();
    void onVersion(const QString& version, int model);
    void closeLink();

    AppContext& m_app;
    LinkState& m_link;
    FirmwareTransfer& m_firmware;
    HID_UsbTool& m_hidTool;
    CheckUpgrade& m_client;
    QPointer<DataCommunication> m_thread;
    State m_state = State::Idle;
    State m_endedIn = State::Idle;
    DeviceIdentity m_device;
    DeviceIdentity m_queried;
    bool m_firmwareAsked = false;
    // Set by identify(): the one device to identify, and whether to ask for its firmware.
    QString m_onlyPath;
    bool m_askFirmware = true;
    hid::HidOpenError m_openError = hid::HidOpenError::None;
    QString m_openErrorPath;
    QString m_unmatchedVersion;
};
