#pragma once

#include "device/firmware/FirmwareImage.h"
#include "flows/DeviceIdentity.h"
#include "flows/FlowResult.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>

class AppContext;
class CheckUpgrade;
class DataCommunication;
class HID_UsbTool;
class IdentificationFlow;
class LinkState;
class QTimer;
class SessionInhibitor;

// The firmware update of one identified device, from the offer until the restarted device is back
// and identified anew (or the wait for it has run out). It works on the link state, the HID tool and
// the identification it is handed and
// reports by signals; the front end shows them and forwards the hot-plug events and the downloaded
// file. Runs on the GUI thread; the transfer itself runs on a link thread of its own.
class FirmwareUpdateFlow : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,
        Offered,        // firmware was offered for a device; start() or decline() may follow
        Downloading,    // the server client fetches the file and hands it to firmwareDownloaded()
        Loading,        // the file is read and the offered device opened
        CheckingTarget, // the open device must answer as the one the offer was made for
        Transferring,   // the link thread sends the images
        Restarting,     // the device has left to restart within the transfer and is awaited
        Ending,         // the pause right after the last acknowledgement: the device may not have left yet
        AwaitingReturn, // the rest of the wait for the device to come back with its new firmware
        Reidentifying,  // back: the identification reads its new version (and asks for newer firmware)
    };
    Q_ENUM(State)

    // Every owner outlives the flow.
    FirmwareUpdateFlow(AppContext& app, LinkState& link, FirmwareTransfer& firmware, HID_UsbTool& hidTool,
                       CheckUpgrade& client, IdentificationFlow& identification, QObject* parent = nullptr);
    ~FirmwareUpdateFlow() override;

    State state() const { return m_state; }
    // The state the last finished() was given in.
    State endedIn() const { return m_endedIn; }
    // From Update until the device is back: nothing else may take the device or the window meanwhile.
    bool running() const;
    // A downloaded file is taken: no other transfer is being checked, run or ended.
    bool takesFirmware() const;

    // The release notes of the offer the server makes next (shown with it).
    void setOfferNotes(const QString& notes) { m_offerNotes = notes; }
    QString offerNotes() const { return m_offerNotes; }
    // Firmware is offered for the device; ignored while the flow runs.
    void offer(const DeviceIdentity& device);
    // While the flow runs the end of the session is held off, with this reason (the front end's words).
    void setSessionHoldReason(const QString& why) { m_holdReason = why; }
    // The offer is no longer on screen.
    void withdrawOffer();
    // Update: false when no offer is open (clicks that waited behind a blocking download act once).
    // Blocks while the firmware downloads.
    bool start();
    // Cancel: no firmware query is made for the model again in this run.
    bool decline();
    // The file the client downloaded (through the front end's port); starts the transfer to the
    // offered device.
    void firmwareDownloaded(const QString& path);

    // Hot-plug, as the HID tool reports it: true when the flow took the event (it runs).
    bool deviceArrived(const QString& path);
    bool deviceRemoved(const QString& path);

    int totalSteps() const;
    double percentPerStep() const { return m_percentPerStep; }
    // The last step of the transfer reported, given back after a restart.
    int progressStep() const { return m_progressStep; }
    // Of the restart wait under way; 0 when none is.
    qint64 restartRemainingMs() const;
    const DeviceIdentity& target() const { return m_target; }

signals:
    void stateChanged(FirmwareUpdateFlow::State state);
    // Acknowledged steps of the transfer, and the same as a percentage of the whole.
    void progress(int step, double percent);
    // A status line of the link thread (its erasing notice, for example).
    void stepText(const QString& text);
    // While a restart is awaited: at its start and then every countdown tick.
    void restartWait(qint64 remainingMs);
    void finished(FlowResult result, const QString& reason);

private:
    // sayAgain: stateChanged even when the state stays (a wait that starts again, a device re-opened).
    void setState(State state, bool sayAgain = false);
    void end(FlowResult result, const QString& reason);
    bool inTransfer() const { return m_state == State::Transferring || m_state == State::Restarting; }
    bool openTarget();
    void onTargetAnswered(bool answered, const QString& version = QString(), int model = -1);
    void startTransfer();
    void abandonStart(const QString& reason);
    void transferFailed(const QString& reason);
    void closeLink();
    // Link thread reports, on this thread.
    void onLinkLost();
    void onStep(int step);
    void reopenDevice();
    void onRestartWait(int waitMs);
    void onTransferEnded();
    void startRestartWait(State state, int waitMs);
    void tick();
    // The flashed device's node, when a supported device sits on its USB port; empty otherwise.
    QString flashedDeviceNode() const;
    void lookForRestartedDevice();
    void restartedDeviceNotBack();
    void onIdentified(FlowResult result, const QString& reason);
    // Holds off the end of the session exactly while the flow runs.
    void followRunning();

    AppContext& m_app;
    LinkState& m_link;
    FirmwareTransfer& m_firmware;
    HID_UsbTool& m_hidTool;
    CheckUpgrade& m_client;
    IdentificationFlow& m_identification;
    FirmwareLoader m_loader;
    QPointer<DataCommunication> m_thread;
    State m_state = State::Idle;
    State m_endedIn = State::Idle;
    DeviceIdentity m_offered; // the device the offer on screen was made for
    DeviceIdentity m_target;  // the device Update was pressed for
    bool m_verdictGiven = false;
    bool m_targetMatches = false;
    double m_percentPerStep = 0;
    int m_progressStep = 0;
    QDeadlineTimer m_restartDeadline;
    QTimer* m_ticker = nullptr;
    QTimer* m_returnTimer = nullptr;
    // The device has left after a reset command in this restart wait (a second departure is a loss),
    // and the node it came back under before being re-opened.
    bool m_restartDeparted = false;
    QString m_returnedNode;
    QString m_offerNotes;
    SessionInhibitor* m_sessionHold = nullptr;
    QString m_holdReason;
    bool m_sessionHeld = false;
};
