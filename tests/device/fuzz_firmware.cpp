// Coverage-guided fuzzing of the firmware loader: any file either is refused or gives a transfer
// that sends every image it took, in full, and ends with exactly one final checksum command.

#include "FirmwareTestSupport.h"

#include "device/firmware/FirmwareImage.h"

#include <QLoggingCategory>

#include <cstdlib>

using namespace fwtest;

namespace {
void check(bool ok) {
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8* data, size_t size) {
    static const bool once = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("korvane.device.debug=false"));
        return true;
    }();
    Q_UNUSED(once)
    // Not copied: the sanitizer sees any read past the fuzzer's own buffer.
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    Owners o;
    o.link.updateMode = true;
    FirmwareLoader loader(o.firmware);
    if (!loader.LoadFirmwareBytes(file))
        return 0;
    check(o.firmware.sectionFlags != 0 && (o.firmware.sectionFlags & ~7) == 0);
    check(o.firmware.totalSteps > 0);
    const QByteArray mcu = o.firmware.mcuImage.remaining();
    const QByteArray panel = o.firmware.panelImage.remaining();
    check(mcu.size() + panel.size() <= file.size());

    const QList<SentFrame> sent = drainTransfer(o);
    check(!sent.isEmpty() && sent.first().command == 0xFF && sent.last().command == '9');
    check(framesOf(sent, '9').size() == 1);
    check(o.firmware.dspImage.isEmpty() && o.firmware.mcuImage.isEmpty() && o.firmware.panelImage.isEmpty());
    QByteArray mcuSent, panelSent;
    for (const SentFrame& f : sent) {
        if (f.command == '7' || f.command == '8')
            mcuSent += f.payload;
        else if (f.command == '1' || f.command == '2')
            panelSent += f.payload;
    }
    if (mcu.size() >= FirmwareFile::startFieldLength)
        check(mcuSent.startsWith(mcu));
    if (panel.size() >= FirmwareFile::startFieldLength)
        check(panelSent.startsWith(panel));
    return 0;
}
