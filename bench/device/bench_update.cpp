// Firmware transfer figures against the simulated device:
//  - link throughput: acknowledged DSP data frames per second while the simulator answers at once,
//    beside a raw ping-pong (write one 65-byte report, read one 64-byte reply) on the same emulated
//    node in the same run, and their ratio;
//  - USB pace: the simulator answers 1 ms after each frame, as a full-speed endpoint paces round trips
//    (about 500 per second); the data phase's time divided by frames x 2 ms.
// Each figure is printed with the spread of its rounds. The raw ping-pong does the same work every
// round, so when it varies by more than 30 % between rounds the machine was too busy for the ratios
// to mean anything, and the output says so.
// Run under umockdev-wrapper:  umockdev-wrapper build/bench/device/bench_update [rounds]

#include "tests/device/FirmwareTestSupport.h"
#include "tests/device/UpdateHost.h"

#include "bench/support/UpdateBenchFigures.h"

#include "device/firmware/FirmwareImage.h"
#include "device/hid/HidDevice.h"
#include "device/link/LinkTimings.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/UpdateResponder.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace benchfig;

struct DataPhase {
    int frames = 0;
    double seconds = 0;
};

// Runs a whole DSP-only transfer and measures its data blocks, from the first block's arrival to the
// arrival of the frame after the last one (so every block's round trip is inside).
DataPhase transfer(devsim::UpdateResponder& responder, const QByteArray& file) {
    Owners owners;
    responder.clear();
    FirmwareLoader loader(owners.firmware);
    if (!loader.LoadFirmwareBytes(file))
        return {};
    UpdateHost host(owners);
    if (!host.start() || !waitFor([&] { return host.ended && host.linkGone(); }, 300000) || !host.completed)
        return {};
    const QList<devsim::Frame> frames = responder.updateFrames();
    const QList<qint64> times = responder.updateFrameTimesMs();
    int first = -1, last = -1;
    for (int i = 0; i < frames.size(); ++i) {
        if (frames[i].command == ';') {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0 || last + 1 >= frames.size())
        return {};
    return {last - first + 1, (times[last + 1] - times[first]) / 1000.0};
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.device.debug=false"));
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;

    devsim::DeviceSimulator sim;
    if (!sim.isReady()) {
        std::fprintf(stderr, "simulator unavailable (%s); run under umockdev-wrapper\n",
                     qPrintable(sim.errorText()));
        return 1;
    }
    sim.addDevice();
    devsim::UpdateResponder responder(sim, 0);
    responder.setRestartDownMs(10);

    // Short connect step and re-open wait; reply time-outs as in the program.
    LinkTimings timings;
    timings.connectStepMs = 30;
    timings.reOpenWaitMs = 800;
    timings.emptyQueuePauseMs = 5;
    timings.idlePassMs = 5;
    setLinkTimings(timings);

    QRandomGenerator rng(42);
    const QByteArray file = fwtest::makeFirmware(rng, 'W', true, true, false, false, 0, 0).file;

    QList<double> raw, link, ratios, pace;
    int blocks = 0;
    for (int r = 0; r < rounds; ++r) {
        responder.setFaults(devsim::UpdateFaults());
        const double rawRate = rawPingPong(sim.nodePath(0), 5958);
        const DataPhase fast = transfer(responder, file);
        devsim::UpdateFaults paced;
        paced.replyDelayMs[-1] = 1;
        responder.setFaults(paced);
        const DataPhase usb = transfer(responder, file);
        if (rawRate <= 0 || fast.frames == 0 || usb.frames == 0) {
            std::fprintf(stderr, "round %d failed\n", r + 1);
            return 1;
        }
        blocks = fast.frames;
        const double linkRate = fast.frames / fast.seconds;
        raw << rawRate;
        link << linkRate;
        ratios << linkRate / rawRate;
        pace << usb.seconds / (usb.frames * 0.002);
        std::printf("round %d: raw %.0f round trips/s, link %.0f frames/s, ratio %.2f, paced %.3f s for %d "
                    "frames\n",
                    r + 1, rawRate, linkRate, linkRate / rawRate, usb.seconds, usb.frames);
    }
    std::printf("raw ping-pong: median %.0f round trips/s (rounds %s)\n", median(raw),
                qPrintable(range(raw, 0)));
    std::printf("link throughput: median %.0f acknowledged data frames/s, %d blocks (rounds %s)\n",
                median(link), blocks, qPrintable(range(link, 0)));
    std::printf("link / raw ratio: median %.2f (goal >= 0.80; rounds %s)\n", median(ratios),
                qPrintable(range(ratios, 2)));
    std::printf("USB pace: data phase / (frames x 2 ms) = %.3f (goal <= 1.05; rounds %s); %.3f ms per frame "
                "with the device answering 1 ms after each\n",
                median(pace), qPrintable(range(pace, 3)), median(pace) * 2);
    std::printf("%s\n", qPrintable(steadiness(raw)));
    return 0;
}
