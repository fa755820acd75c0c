#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

// Firmware files hold up to three images (DSP, MCU, front panel), each opened by a 4-byte marker.
// The first byte chooses the marker family: 'W' gives "WDSP"/"WMCU"/"WPAN", anything else
// "DDSP"/"DMCU"/"DPAN". Files larger than largeFileLimit keep the DSP and MCU images at fixed offsets.
namespace FirmwareFile {
constexpr int markerLength = 4;
constexpr int minimumSize = 10; // nine bytes or fewer hold nothing usable
// Real files hold a few hundred KiB; anything near this is not firmware and is not read into memory.
constexpr qint64 maximumSize = 64 * 1024 * 1024;
constexpr qint64 largeFileLimit = 0x40003;      // 262,147: larger files carry a DSP image
constexpr qint64 dspImageOffset = 4;            // right after the DSP marker
constexpr qint64 dspImageLength = 0x3FFFB;      // 262,139: bytes 4 .. 0x3FFFE
constexpr qint64 largeMcuImageOffset = 0x40008; // after the MCU marker at 0x40004
constexpr qint64 smallMcuImageOffset = 4;       // after the MCU marker at 0
constexpr int startFieldLength = 4;             // first bytes of the MCU and panel images, sent alone
constexpr quint8 checksumSeed = 0x12;
constexpr int dspBlockData = 44;                                  // image bytes in a full DSP block
constexpr int blockLength = 48;                                   // payload of a data block
constexpr int fullDspBlocks = int(dspImageLength / dspBlockData); // 5957
constexpr int largeFileExtraSteps = 5957;                         // progress steps counted for the DSP part
} // namespace FirmwareFile

// Bits of sectionFlags, sent to the device with every reset command.
enum SectionFlag : quint8 { SectionMcu = 1, SectionDsp = 2, SectionPanel = 4 };

// Image bytes still to be sent, taken from the front. Taking from an empty buffer gives zeros.
class ImageBuffer {
public:
    void assign(const QByteArray& bytes);
    void clear();
    int size() const { return m_bytes.size() - m_pos; }
    bool isEmpty() const { return size() == 0; }
    // Copies the next n bytes to out (zeros past the end) and removes them.
    void take(quint8* out, int n);
    // What is left, for tests and diagnostics.
    QByteArray remaining() const { return m_bytes.mid(m_pos); }

private:
    QByteArray m_bytes;
    int m_pos = 0;
};

// The firmware transfer: the images still to be sent and the counters that order their frames.
// Prepared by LoadFirmwareImage on the GUI thread before the link thread starts; used by the link
// thread alone afterwards, except totalSteps, which the window reads for its progress range. Made in
// main() and handed to the window and each link; a test makes a fresh one per case.
class FirmwareTransfer {
public:
    FirmwareTransfer() = default;
    FirmwareTransfer(const FirmwareTransfer&) = delete;
    FirmwareTransfer& operator=(const FirmwareTransfer&) = delete;

    // Fills the payload of update command `command` from the images. fillLast marks the last data
    // block of an image, of which `count` bytes are left.
    void FillUpdatePayload(int command, quint8* payload, int length, bool fillLast, int count);

    ImageBuffer dspImage;
    ImageBuffer mcuImage;
    ImageBuffer panelImage;
    quint32 dspAddress = 0;
    // Kept from an earlier load when a file has no section of its own to take them from.
    quint8 mcuChecksum = 0;
    quint8 panelChecksum = 0;
    quint8 sectionFlags = 0;
    // Acknowledgements the whole transfer expects: the progress range.
    std::atomic<int> totalSteps{0};
    bool connectFirst = false;
    int dspStep = 0;
    int mcuStep = 0;
    int panelStep = 0;
};

// The loader's working data, held by the main window. It prepares the transfer it was given.
class FirmwareLoader {
public:
    explicit FirmwareLoader(FirmwareTransfer& transfer);

    // Reads the file and prepares the transfer variables and totalSteps; false when the file cannot be
    // read or holds no usable image (nothing is then sent), and failureReason() says which.
    bool LoadFirmwareImage(const QString& path);
    // The same for file contents already in memory.
    bool LoadFirmwareBytes(const QByteArray& file);
    // Why the last load failed, in words a warning can carry; empty after one that succeeded.
    QString failureReason() const { return m_failureReason; }

    // Section markers of the two families, set at construction.
    QByteArray dspTagW, mcuTagW, panelTagW;
    QByteArray dspTagD, mcuTagD, panelTagD;
    // The last file loaded chose the 'W' family.
    bool wTagsSet = false;

private:
    bool fail(const QString& reason);

    FirmwareTransfer& m_transfer;
    QString m_failureReason;
};
