#pragma once

// Every delay of the window's flows, in milliseconds. The program uses these values as they
// stand; tests shrink them in-process with setWindowTimeScale.
struct WindowTimings {
    int connectDelayMs = 1000;     // detectTimer: before a delayed connection attempt
    int listBuiltDelayMs = 1000;   // from a built model list to the first detection
    int launchDelayMs = 300;       // detection-successful or firmware-failed state to the launch
    int demoClickDelayMs = 100;    // model button click to the demo launch
    int quitAfterUpdaterMs = 3000; // updater started to the end of the event loop
    int firmwareEndPauseMs = 5000; // transfer ended to the detecting state
};

const WindowTimings& windowTimings();
void setWindowTimeScale(double scale);
