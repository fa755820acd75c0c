/*
 * Loads a firmware file into up to three section images and supplies the bytes that each update
 * frame carries. LoadFirmwareBytes checks the size, picks the W or D marker family from the first
 * byte and slices the DSP, MCU and panel images out of the file. It also computes their checksums,
 * sets the section flags and the starting steps of the sequences, and estimates totalSteps for
 * progress. FillUpdatePayload later fills one payload per command, taking image bytes through
 * ImageBuffer::take, which advances a read position and zero-pads past the end. Both work on the
 * shared FirmwareTransfer, so a load resets the state that the sequences read.
 */
#include "device/firmware/FirmwareImage.h"

#include "device/firmware/FirmwareLogging.h"
#include "device/firmware/UpdateCommand.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>

void ImageBuffer::assign(const QByteArray& bytes) {
    m_bytes = bytes;
    m_pos = 0;
}

void ImageBuffer::clear() {
    m_bytes.clear();
    m_pos = 0;
}

void ImageBuffer::take(quint8* out, int n) {
    // Writes exactly n bytes: image bytes from the read position, then zeros. Asking for 10 with 4
    // left gives 4 image bytes and 6 zeros.
    if (n <= 0)
        return;
    const int available = std::min(n, size());
    if (available > 0)
        std::memcpy(out, m_bytes.constData() + m_pos, size_t(available));
    if (n > available)
        std::memset(out + available, 0, size_t(n - available));
    m_pos += available;
    // Free the image once it has gone out.
    if (m_pos == m_bytes.size())
        clear();
}

namespace {

using namespace FirmwareFile;

// 0x12 XOR every byte after the start field.
quint8 imageChecksum(const QByteArray& image) {
    // The start field is skipped, so the checksum covers only the bytes that follow the start
    // command in the data blocks.
    quint8 sum = checksumSeed;
    for (int i = startFieldLength; i < image.size(); ++i)
        sum ^= quint8(image.at(i));
    return sum;
}

// Bytes [from, to) of the file, clipped to the file; empty when the range is.
QByteArray slice(const QByteArray& file, qint64 from, qint64 to) {
    // For a 100-byte file, slice(90, 120) gives bytes 90 to 99 and slice(120, 130) is empty.
    from = std::max<qint64>(from, 0);
    to = std::min<qint64>(to, file.size());
    if (to <= from)
        return QByteArray();
    return file.mid(int(from), int(to - from));
}

void writeLittleEndian(quint8* out, quint32 value) {
    // 0x00012345 is written as 45 23 01 00.
    for (int i = 0; i < 4; ++i)
        out[i] = quint8(value >> (8 * i));
}

// A data block: full blocks take `length` bytes; the last one starts from a filled payload and takes
// what is left.
void fillBlock(ImageBuffer& image, quint8* payload, int length, bool fillLast, int count, quint8 filler) {
    if (!fillLast) {
        image.take(payload, length);
        return;
    }
    // The payload is filled first, so bytes past count keep the filler: count 44 in a 256-byte
    // payload gives 44 image bytes then 212 filler bytes.
    std::memset(payload, filler, size_t(length));
    image.take(payload, std::clamp(count, 0, length));
}

} // namespace

void FirmwareTransfer::FillUpdatePayload(int command, quint8* payload, int length, bool fillLast, int count) {
    // A null payload or a non-positive length writes nothing.
    if (!payload || length <= 0)
        return;
    switch (command) {
    case UpdateCommand::reset:
        // Reset carries sectionFlags in payload byte 0; the other bytes are left as given.
        payload[0] = sectionFlags;
        break;
    case UpdateCommand::dspErase:
        break; // erase: all zero
    case UpdateCommand::dspBlock: {
        if (length < 4)
            return;
        // A full DSP block is a 4-byte little-endian address followed by up to dspBlockData image
        // bytes. The address moves on by dspBlockData only after a full block.
        writeLittleEndian(payload, dspAddress);
        if (fillLast) {
            // The last block carries its bytes from payload byte 0 on, over the address.
            dspImage.take(payload, std::clamp(count, 0, length));
        } else {
            dspImage.take(payload + 4, std::min(length - 4, dspBlockData));
            dspAddress += dspBlockData;
        }
        break;
    }
    case UpdateCommand::mcuStart:
        // The start field is taken whole before any block, and these are the bytes imageChecksum
        // skips.
        mcuImage.take(payload, std::min(length, startFieldLength));
        break;
    case UpdateCommand::mcuBlock:
        // In the last block, bytes past the image are 0xFF.
        fillBlock(mcuImage, payload, length, fillLast, count, 0xFF);
        break;
    case UpdateCommand::mcuSum:
        payload[0] = mcuChecksum;
        break;
    case UpdateCommand::panelStart:
        panelImage.take(payload, std::min(length, startFieldLength));
        break;
    case UpdateCommand::panelBlock:
        fillBlock(panelImage, payload, length, fillLast, count, 0xFF);
        break;
    case UpdateCommand::panelSum:
        payload[0] = panelChecksum;
        break;
    default:
        break;
    }
}

// Each section has a marker in two families, one beginning with W and one with D.
FirmwareLoader::FirmwareLoader(FirmwareTransfer& transfer)
    : dspTagW("WDSP"), mcuTagW("WMCU"), panelTagW("WPAN"), dspTagD("DDSP"), mcuTagD("DMCU"),
      panelTagD("DPAN"), m_transfer(transfer) {}

// Records the reason and returns false, so callers can return its result directly.
bool FirmwareLoader::fail(const QString& reason) {
    m_failureReason = reason;
    qCDebug(lcFirmware).noquote() << "firmware file not usable:" << reason;
    return false;
}

bool FirmwareLoader::LoadFirmwareImage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    // The size is checked before reading, so an oversized file is never read into memory.
    if (file.size() > maximumSize)
        return fail(QStringLiteral("%1 bytes, more than the %2 a firmware file may have")
                        .arg(file.size())
                        .arg(maximumSize));
    const QByteArray bytes = file.readAll();
    // The read counts as complete only when every byte the file reported was read and no error is
    // set; the error text is taken before close.
    const bool complete = bytes.size() == file.size() && file.error() == QFileDevice::NoError;
    const QString readError = file.errorString();
    file.close();
    if (!complete)
        return fail(QStringLiteral("read only in part (%1)").arg(readError));
    return LoadFirmwareBytes(bytes);
}

bool FirmwareLoader::LoadFirmwareBytes(const QByteArray& file) {
    const qint64 size = file.size();
    if (size < minimumSize)
        return fail(
            QStringLiteral("%1 bytes, fewer than the %2 that can hold an image").arg(size).arg(minimumSize));
    if (size > maximumSize)
        return fail(
            QStringLiteral("%1 bytes, more than the %2 a firmware file may have").arg(size).arg(maximumSize));

    FirmwareTransfer& t = m_transfer;

    // State is reset only after the size checks pass. A size failure therefore leaves the images
    // loaded earlier in place, while a missing-marker failure leaves them cleared.
    t.dspImage.clear();
    t.mcuImage.clear();
    t.panelImage.clear();
    t.dspAddress = 0;
    t.totalSteps = 0;
    t.sectionFlags = 0;
    t.dspStep = t.mcuStep = t.panelStep = 0;
    t.connectFirst = true;

    // A first byte of 'W' selects the W markers; anything else selects the D markers.
    wTagsSet = file.at(0) == 'W';
    const QByteArray& dspTag = wTagsSet ? dspTagW : dspTagD;
    const QByteArray& mcuTag = wTagsSet ? mcuTagW : mcuTagD;
    const QByteArray& panelTag = wTagsSet ? panelTagW : panelTagD;

    // The panel marker splits the file: the MCU image runs up to it, and the panel image runs from
    // just after it to the end.
    const int panelAt = file.indexOf(panelTag);
    const bool hasPanel = panelAt >= 0;
    const qint64 mcuEnd = hasPanel ? panelAt : size;
    const bool large = size > largeFileLimit;

    bool tookDsp = false, tookMcu = false, tookPanel = false;
    auto takeMcu = [&](qint64 from) {
        const QByteArray image = slice(file, from, mcuEnd);
        t.mcuChecksum = imageChecksum(image);
        t.mcuImage.assign(image);
        t.sectionFlags |= SectionMcu;
        tookMcu = true;
    };
    auto takePanel = [&]() {
        const QByteArray image = slice(file, qint64(panelAt) + markerLength, size);
        t.panelChecksum = imageChecksum(image);
        t.panelImage.assign(image);
        t.sectionFlags |= SectionPanel;
        tookPanel = true;
    };

    // Only a file above largeFileLimit can have a DSP image, and it is taken from a fixed offset
    // and length rather than from where its marker is. Taking it starts the MCU sequence at step
    // 1, skipping its reset frame.
    if (large) {
        if (file.indexOf(dspTag) >= 0) {
            t.dspImage.assign(slice(file, dspImageOffset, dspImageOffset + dspImageLength));
            t.sectionFlags |= SectionDsp;
            t.mcuStep = 1;
            tookDsp = true;
        }
        if (file.indexOf(mcuTag) >= 0)
            takeMcu(largeMcuImageOffset);
        if (hasPanel) {
            takePanel();
            t.dspStep = 0;
        }
    } else {
        if (file.indexOf(mcuTag) >= 0)
            takeMcu(smallMcuImageOffset);
        // In a small file with both sections, the MCU sequence likewise starts at step 1.
        if (hasPanel) {
            takePanel();
            if (tookMcu)
                t.mcuStep = 1;
        }
    }

    if (!tookDsp && !tookMcu && !tookPanel)
        // The first byte chose the family; only a file larger than largeFileLimit has a DSP image.
        return fail(large ? QStringLiteral("no %1, %2 or %3 section marker")
                                .arg(QString::fromLatin1(dspTag), QString::fromLatin1(mcuTag),
                                     QString::fromLatin1(panelTag))
                          : QStringLiteral("no %1 or %2 section marker")
                                .arg(QString::fromLatin1(mcuTag), QString::fromLatin1(panelTag)));

    // The progress total counts blocks from the file size, plus fixed steps: 9 with a panel image
    // and 6 without. A small file 20 blocks long with a panel section gives 20 + 9 = 29.
    qint64 steps = 0;
    if (large && tookDsp)
        steps = (size - (largeFileLimit + 1)) / blockLength + largeFileExtraSteps;
    else if (large)
        steps = (size - 5) / blockLength;
    else
        steps = size / blockLength;
    steps += tookPanel ? 9 : 6;
    // The clamp keeps a very large estimate within int.
    t.totalSteps = int(std::min<qint64>(steps, std::numeric_limits<int>::max()));
    // A success clears any reason left from an earlier failure.
    m_failureReason.clear();
    return true;
}
