#pragma once

#include <atomic>

class BufDataProce;

// Command byte of the update frame in flight, read by the window when a device leaves (a removal
// right after the reset command is expected). 0 while no update frame has been sent.
extern std::atomic<int> lastCommandId;

// Update commands and their payload lengths.
namespace UpdateCommand {
constexpr int connectStep = 0xFF; // queued for the connect reports, never written as a frame
constexpr int reset = '6';
constexpr int dspErase = ':';
constexpr int dspBlock = ';';
constexpr int mcuStart = '7';
constexpr int mcuBlock = '8';
constexpr int mcuSum = '9';
constexpr int panelStart = '1';
constexpr int panelBlock = '2';
constexpr int panelSum = '3';

int payloadLength(int command);
} // namespace UpdateCommand

// The firmware transfer's frames, queued a step at a time from the loaded images. Each call goes on
// from step to step until it has queued a full data block or reached the end of its sequence. They
// run on the link thread and build with its codec.
void QueueConnectStep(BufDataProce& buf);
void QueuePanelSequence(BufDataProce& buf);
void QueueDspSequence(BufDataProce& buf);
void QueueMcuSequence(BufDataProce& buf);

// Refills an empty send queue in the order of preference: the connect step first, then the panel
// image, then the DSP image, then the MCU sequence. False when nothing was left to queue.
bool QueueNextUpdateFrames(BufDataProce& buf);
