#pragma once

// The window background's stored form: the pixels exactly as the window paints them, so they can
// be used where they lie. A 16-byte header, then the rows top to bottom, each pixel four bytes:
// blue, green, red, 0xff (a little-endian 0xffRRGGBB).
namespace PixelsFormat {
constexpr char magic[8] = {'R', 'G', 'B', '3', '2', 'P', 'I', 'X'};
constexpr int headerSize = 16; // magic, then width and height as little-endian 32-bit numbers
constexpr int maxSide = 32767; // as QImage allows
} // namespace PixelsFormat
