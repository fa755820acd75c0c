// Link figures against the simulated device:
//  - round trip of one version request, as the window runs it (request queued,
//    thread started, until readSysDataOver arrives on this thread);
//  - how long stopping the thread takes while its read waits for a reply.
// Run under umockdev-wrapper:  umockdev-wrapper build/bench/device/bench_link [rounds]

#include "bench/support/UpdateBenchFigures.h"
#include "device/link/DataCommunication.h"
#include "device/link/HID_UsbTool.h"
#include "tests/support/Owners.h"
#include "tools/devsim/DeviceSimulator.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

using benchfig::median;
using benchfig::waitFor;

int main(int argc, char** argv) {
    // The device record must not land in the real user's settings.
    QTemporaryDir home;
    // Both variables are set before the QCoreApplication is built, and the temporary folder is
    // removed when `home` goes out of scope as main returns.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QCoreApplication app(argc, argv);
    // Turns off this category's debug output so that logging does not add to the timed figures.
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.device.debug=false"));
    // With no argument there are 30 rounds; atoi gives 0 for a non-number, which qMax raises to 1,
    // so "bench_link abc" runs one round.
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 30;

    devsim::DeviceSimulator sim;
    if (!sim.isReady()) {
        std::fprintf(stderr, "simulator unavailable (%s); run under umockdev-wrapper\n",
                     qPrintable(sim.errorText()));
        return 1;
    }
    devsim::DeviceOptions options;
    options.versionText = QStringLiteral("ABC1234V1.2");
    sim.addDevice(options);
    Owners owners;
    ModelInfo model;
    // The one model's mcuVersion is the first seven characters of the version text the simulated
    // device reports.
    model.mcuVersion = QStringLiteral("ABC1234");
    owners.app.modelList = {model};
    LinkState& state = owners.link;

    HID_UsbTool tool(state);
    QList<double> roundTrips;
    QList<double> stops;
    for (int i = 0; i < rounds; ++i) {
        // The node is opened again every round, because CloseUSB at the end of each round closes
        // it.
        state.currentDevicePath = sim.nodePath(0);
        if (!tool.OpenUSB()) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(state.currentDevicePath));
            return 1;
        }
        state.linkActive = true;

        // Round trip.
        {
            // The lambda's context is `app`, so `over` is only changed on the main thread while it
            // handles events, never on the link's thread.
            int over = 0;
            auto link = std::make_unique<DataCommunication>(state, owners.firmware, owners.app.modelList);
            QObject::connect(link.get(), &DataCommunication::readSysDataOver, &app, [&over] { ++over; });
            QElapsedTimer timer;
            // The timer starts before the request is queued and before the thread starts, so both
            // are inside the figure.
            timer.start();
            link->RequestVersion();
            link->start();
            if (!waitFor([&over] { return over > 0; }, 10000)) {
                std::fprintf(stderr, "no reply in round %d\n", i);
                return 1;
            }
            // Nanoseconds become fractional milliseconds: 2,345,000 ns gives 2.345 ms.
            roundTrips.append(timer.nsecsElapsed() / 1e6);
            // The thread is stopped and joined before `link` is destroyed at the end of the block.
            link->stopThread();
            link->wait();
        }

        // Stop while the read waits.
        {
            sim.setFault(0, devsim::Fault::Silence, 1);
            // Counting frames first lets the wait below know that this round's request has
            // arrived, so the thread is already inside its read.
            const int framesBefore = sim.receivedFrames().size();
            auto link = std::make_unique<DataCommunication>(state, owners.firmware, owners.app.modelList);
            link->RequestVersion();
            link->start();
            if (!sim.waitForFrames(framesBefore + 1, 10000)) {
                std::fprintf(stderr, "request not received in round %d\n", i);
                return 1;
            }
            QCoreApplication::processEvents();
            QElapsedTimer timer;
            timer.start();
            link->stopThread();
            link->wait();
            // The figure runs from the stopThread call until the thread has finished.
            stops.append(timer.nsecsElapsed() / 1e6);
        }
        tool.CloseUSB();
        sim.setFault(0, devsim::Fault::None);
    }

    // min_element and max_element are dereferenced directly; each list holds one entry per round
    // and rounds is at least 1, so neither is empty.
    std::printf("version request round trip: median %.2f ms, min %.2f ms, max %.2f ms (%d rounds)\n",
                median(roundTrips), *std::min_element(roundTrips.begin(), roundTrips.end()),
                *std::max_element(roundTrips.begin(), roundTrips.end()), rounds);
    std::printf("stopThread while a read waits: median %.2f ms, max %.2f ms (read time-out 5000 ms)\n",
                median(stops), *std::max_element(stops.begin(), stops.end()));
    return 0;
}
