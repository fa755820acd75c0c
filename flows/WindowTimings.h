#pragma once

// Every delay of the window's flows, in milliseconds: one table for the window and the flow objects
// it runs. The program uses these values as they stand; tests shrink them in-process with
// setWindowTimeScale.
struct WindowTimings {
    int connectDelayMs = 1000;        // detectTimer: before a delayed connection attempt
    int listBuiltDelayMs = 1000;      // from a built model list to the first detection
    int launchDelayMs = 300;          // detection-successful or firmware-failed state to the launch
    int updatedShownMs = 3000;        // firmware-updated state (the version read) to the launch
    int demoClickDelayMs = 100;       // model button click to the demo launch
    int quitAfterUpdaterMs = 3000;    // updater started to the end of the event loop
    int firmwareEndPauseMs = 5000;    // transfer ended to the first look for the restarted device
    int firmwareReturnWaitMs = 20000; // transfer ended to "did not come back", when it has not
    int countdownTickMs = 250;        // a shown countdown is brought up to date this often
    int appStartDelayMs = 300;        // app-starting state to the start of the application
    int appWatchMs = 2000;            // appWatchTimer: looks for the running application
    int recheckDelayMs = 500;         // "new_model_recheck_sn" message to the new detection
    int unpackDelayMs = 500;          // finished package download to the unpacking
    int unpackRetryMs = 500;          // the application to be replaced still runs: next attempt
    int packageDeleteDelayMs = 1000;  // unpacked package to its removal
    int firstFrameLatestMs = 500;     // window shown to the work held for its first frame, if none comes
    int serverRetryFirstMs = 5000;    // failed model-list query to the first automatic retry
    int serverRetryMaxMs = 60000;     // the retries' back-off doubles up to this
};

const WindowTimings& windowTimings();
void setWindowTimeScale(double scale);
// Tests only: every delay as given.
void setWindowTimings(const WindowTimings& timings);
