#pragma once

// Command bytes of the firmware-update frames (frame byte 8), and the length of each one's payload.
namespace UpdateCommand {
constexpr int panelStart = '1';
constexpr int panelBlock = '2';
constexpr int panelSum = '3';
constexpr int reset = '6';
constexpr int mcuStart = '7';
constexpr int mcuBlock = '8';
constexpr int mcuSum = '9';
constexpr int dspErase = ':';
constexpr int dspBlock = ';';
// Defined by the device's loader; never sent by this program.
constexpr int dspBlockLong = '<';
// Queued for the connect reports that wake the loader; never written as a frame.
constexpr int connectStep = 0xFF;

// '1' to ';': the payload comes from the loaded firmware file.
constexpr bool carriesImageData(int command) {
    return command >= panelStart && command <= dspBlock;
}

int payloadLength(int command);
} // namespace UpdateCommand
