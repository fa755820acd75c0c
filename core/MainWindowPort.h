#pragma once

#include <QString>

// What the server client may ask of the main window. The window implements it;
// tests implement it with a recording double, so the net layer never links widgets.
// What the client needs to know of the device comes with its calls, not through here.
class MainWindowPort {
public:
    // The numbered states of the status panel; the numbers are the window's own and are logged.
    enum UiState {
        StateNoDevice = 0,
        StateDetecting = 1,
        StateDetected = 2,
        StateAppRunning = 11,
        StateLaunchFailed = 12,
        StateCurrentModel = 13,
        StateUnsupported = 15,
        StateAppStarting = 16,
        StateDownloadFailed = 17,
        StateDownloading = 18,
        StateDownloadComplete = 19,
        StateNoApplication = 20,
        StateFirmwareOffer = 21,
        StateFirmwareFailed = 22,
        StateFirmwareUpdating = 23,
        // The device is there but this user may not open it, or another program holds it.
        StateDeviceNoAccess = 24,
        StateDeviceBusy = 25,
        // A transfer that started and did not finish: the device needs another detection first.
        StateFirmwareInterrupted = 26,
        // The device has left to restart and is awaited, with the time the wait may still take:
        // during the transfer, and after its end; then, when it has not come back in time, the last.
        StateDeviceRestarting = 27,
        StateUpdateDoneRestarting = 28,
        StateDeviceNotBack = 29,
        // No model list from the server and none kept: why, each with a retry (and an automatic
        // one); then the retry the user asked for, on its way.
        StateNoNetwork = 40,
        StateServerUnreachable = 41,
        StateServerError = 42,
        StateServerConnecting = 43,
        // The device is back from its update and identified, with nothing newer offered: the
        // firmware it now runs, for a moment before its application starts.
        StateFirmwareUpdated = 30,
    };

    virtual ~MainWindowPort() = default;

    virtual void SetUIState(int state) = 0;
    virtual void setFirmwareNotes(const QString& notes) = 0;
    virtual void setSoftwareUpdating(bool updating) = 0;
    virtual void AutoConnectDevice(bool delayed) = 0;
    virtual void StartFirmwareUpdate(const QString& path) = 0;
};
