#pragma once

#include <functional>

class QWidget;

// Calls then(true) once the window's first frame has been painted and handed to the window
// system, or then(false) latestMs after the window was first shown if no frame has come by then (a
// window shown minimised draws none). Work the first frame does not need waits for it this way.
// Nothing is called for a window that is never shown, or once the window is gone.
void afterFirstFrame(QWidget* window, int latestMs, std::function<void(bool painted)> then);
