// Firmware transfer figures on the Windows build under Wine, through the real Windows backend against
// the simulated device in an emulated USB bus: acknowledged DSP data frames per second while the
// simulator answers at once, beside a raw overlapped ping-pong (write one 65-byte report, read one
// reply) on the same emulated node in the same run, and their ratio. Each figure is printed with the
// spread of its rounds; the raw ping-pong does the same work every round, so when it varies by more
// than 30 % between rounds the machine was too busy for the ratio to mean anything, and the output
// says so. Run through tools/windows/wine-test.sh --devices (bench/windows/CMakeLists.txt): the
// figures go to the file named by "-o FILE,txt", as a suite's log does, or to standard output.

#include "DevsimClient.h"
#include "tests/device/FirmwareTestSupport.h"
#include "tests/device/UpdateHost.h"

#include "bench/support/UpdateBenchFigures.h"

#include "device/firmware/FirmwareImage.h"
#include "device/hid/HidDevice.h"
#include "device/link/LinkTimings.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTextStream>

namespace {

using namespace benchfig;

// A whole DSP-only transfer; its data phase's frames per second as the device saw them, 0 on failure.
double transfer(DevsimClient& sim, const QByteArray& file) {
    Owners owners;
    if (!sim.ok(QStringLiteral("responder-clear")))
        return 0;
    FirmwareLoader loader(owners.firmware);
    if (!loader.LoadFirmwareBytes(file))
        return 0;
    UpdateHost host(owners);
    if (!host.start() || !waitFor([&] { return host.ended && host.linkGone(); }, 300000) || !host.completed)
        return 0;
    const QStringList phase = sim.call(QStringLiteral("responder-data-phase")).split(QLatin1Char(' '));
    const double frames = phase.value(1).toDouble();
    const double ms = phase.value(2).toDouble();
    return phase.value(0) == QLatin1String("ok") && ms > 0 ? frames / (ms / 1000) : 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.device.debug=false"));
    QStringList args = app.arguments().mid(1);
    QFile out;
    const int o = args.indexOf(QStringLiteral("-o"));
    if (o >= 0 && o + 1 < args.size()) {
        out.setFileName(args.at(o + 1).section(QLatin1Char(','), 0, 0));
        args.erase(args.begin() + o, args.begin() + o + 2);
    }
    if (out.fileName().isEmpty() ? !out.open(stdout, QIODevice::WriteOnly) : !out.open(QIODevice::WriteOnly))
        return 1;
    QTextStream print(&out);
    const int rounds = args.isEmpty() ? 5 : qMax(1, args.first().toInt());

    DevsimClient sim;
    const QString error = sim.connectToSimulator();
    if (!error.isEmpty()) {
        print << error << "\n";
        return 1;
    }
    // Each return from a restart under a node of its own, as in the device suites: Wine takes a
    // removal for the first device it still holds under the removed node.
    if (!sim.ok(QStringLiteral("fresh-nodes 1")) || sim.number(QStringLiteral("add")) != 0 ||
        !sim.ok(QStringLiteral("responder 0 2000"))) {
        print << "the simulator refused the device\n";
        return 1;
    }
    const hid::HidDeviceInfo device = DevsimClient::waitListed(0x0483, 0x5750, 0x0200, 30000);
    if (device.path.isEmpty()) {
        print << "the simulated device was not listed within 30 s\n";
        return 1;
    }

    // Short connect step and re-open wait; reply time-outs as in the program.
    LinkTimings timings;
    timings.connectStepMs = 30;
    // The device stays away 2 s after its reset, so the link waits 5 s to re-open it; the data phase,
    // which the figures measure, is not affected.
    timings.reOpenWaitMs = 5000;
    timings.emptyQueuePauseMs = 5;
    timings.idlePassMs = 5;
    setLinkTimings(timings);

    QRandomGenerator rng(42);
    const QByteArray file = fwtest::makeFirmware(rng, 'W', true, true, false, false, 0, 0).file;

    QList<double> raw, link, ratios;
    int resets = 0; // of every transfer so far
    for (int r = 0; r < rounds; ++r) {
        // The device is back from the last transfer's restart once its restarts are over and it is
        // listed again (until Wine has taken in the departure, it lists the device that left).
        if (!waitFor([&] { return sim.number(QStringLiteral("restarts 0")) >= resets; }, 30000) ||
            DevsimClient::waitListed(0x0483, 0x5750, 0x0200, 30000).path.isEmpty()) {
            print << "round " << r + 1 << ": the device did not come back\n";
            return 1;
        }
        const double rawRate = rawPingPong(device.path, 2000);
        const double linkRate = transfer(sim, file);
        resets += sim.call(QStringLiteral("responder-status")).section(QLatin1Char(' '), 2, 2).toInt();
        if (rawRate <= 0 || linkRate <= 0) {
            print << "round " << r + 1 << " failed\n";
            return 1;
        }
        raw << rawRate;
        link << linkRate;
        ratios << linkRate / rawRate;
        print << QStringLiteral("round %1: raw %2 round trips/s, link %3 frames/s, ratio %4\n")
                     .arg(r + 1)
                     .arg(rawRate, 0, 'f', 0)
                     .arg(linkRate, 0, 'f', 0)
                     .arg(linkRate / rawRate, 0, 'f', 2);
        print.flush();
    }
    print << QStringLiteral("raw overlapped ping-pong under Wine: median %1 round trips/s (rounds %2)\n")
                 .arg(median(raw), 0, 'f', 0)
                 .arg(range(raw, 0));
    print << QStringLiteral("link throughput under Wine: median %1 acknowledged data frames/s (rounds %2)\n")
                 .arg(median(link), 0, 'f', 0)
                 .arg(range(link, 0));
    print << QStringLiteral("link / raw ratio: median %1 (goal >= 0.80; rounds %2)\n")
                 .arg(median(ratios), 0, 'f', 2)
                 .arg(range(ratios, 2));
    print << steadiness(raw) << "\n";
    return 0;
}
