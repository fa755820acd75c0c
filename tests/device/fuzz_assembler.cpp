// Coverage-guided fuzzing of the reply assembler: any byte stream, cut into
// reports, must never write outside the assembler and never accept a frame
// with a wrong end byte, checksum or length.

#include "device/link/LinkProtocol.h"
#include "tests/support/Owners.h"

#include <QLoggingCategory>

#include <cstdlib>
#include <cstring>

namespace {
class FuzzProtocol : public LinkProtocol {
public:
    explicit FuzzProtocol(Owners& o) : LinkProtocol(o.link, o.firmware, o.app.modelList) {}

protected:
    void onReadSysDataOver(const QString&, int) override {}
    void onUsbClosed() override {}
    void onSubmitPersent(int) override {}
    void onCloseUpDateHex() override {}
};

void check(bool ok) {
    // abort makes the fuzzer record the current input as a crash.
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8* data, size_t size) {
    // The static initialiser runs once per process and turns off the device debug category, so
    // repeated runs do not flood the output.
    static const bool once = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("korvane.device.debug=false"));
        return true;
    }();
    Q_UNUSED(once)
    if (size == 0)
        return 0;
    Owners o;
    ModelInfo m;
    m.mcuVersion = QStringLiteral("ABC1234V1");
    o.app.modelList = {m};
    // The low bit of the first byte chooses update mode, and that byte is consumed and never fed
    // as report data.
    o.link.updateMode = (data[0] & 1) != 0;
    ++data;
    --size;

    FuzzProtocol link(o);
    o.link.sendQueue.append(QByteArray("head"), '9');
    for (size_t from = 0; from < size; from += LinkProtocol::chunkSize) {
        const size_t n = std::min<size_t>(LinkProtocol::chunkSize, size - from);
        // Each report is zeroed first and the chunk is copied after byte 0, so a short final chunk
        // is zero-padded like a real report.
        std::memset(o.link.inputReport, 0, sizeof o.link.inputReport);
        std::memcpy(o.link.inputReport + 1, data + from, n);
        if (link.FeedReport()) {
            const QByteArray f = link.lastFrame();
            // An accepted frame starts with 0xEE and ends with 0xAA. Its checksum byte at size-2
            // must equal the XOR of bytes 1 through size-3. Its size must be 13 plus the
            // little-endian length in bytes 9 and 10, so an empty payload gives 13 bytes.
            check(f.size() >= 13 && quint8(f[0]) == 0xEE && quint8(f.back()) == 0xAA);
            quint8 sum = 0;
            for (int i = 1; i <= f.size() - 3; ++i)
                sum ^= quint8(f[i]);
            check(sum == quint8(f[f.size() - 2]));
            check(f.size() == quint8(f[9]) + 256 * quint8(f[10]) + 13);
        }
        // The collected length is checked after every report, including those that complete no
        // frame.
        check(link.collectedLength() <= LinkProtocol::assemblySize);
    }
    return 0;
}
