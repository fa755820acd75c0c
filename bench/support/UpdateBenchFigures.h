#pragma once

// What the firmware-transfer benchmarks (bench/device/bench_update on Linux, bench/windows/bench_win_update
// under Wine) share: the raw report ping-pong they measure the link against, and the statistics of their
// rounds. The raw ping-pong does the same work every round, so its spread between rounds tells how busy the
// machine was: above busySpread the ratios mean little, and the verdict says so.

#include "device/hid/HidDevice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <algorithm>

namespace benchfig {

// Processes events until done() or the deadline; false on the deadline.
template <typename F> bool waitFor(F done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

inline double median(QList<double> v) {
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    const int n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// How far the rounds lie apart: (largest - smallest) / smallest.
inline double spread(const QList<double>& v) {
    if (v.isEmpty())
        return 0;
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return *low > 0 ? (*high - *low) / *low : 0;
}

// "LOW .. HIGH, spread S %"
inline QString range(const QList<double>& v, int decimals) {
    if (v.isEmpty())
        return QStringLiteral("no rounds");
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("%1 .. %2, spread %3 %")
        .arg(*low, 0, 'f', decimals)
        .arg(*high, 0, 'f', decimals)
        .arg(spread(v) * 100, 0, 'f', 0);
}

constexpr double busySpread = 0.30;

// The last line of a benchmark's output: how steady the machine was, judged by the raw ping-pong's rounds.
inline QString steadiness(const QList<double>& raw) {
    if (raw.size() < 2)
        return QStringLiteral("one round only: no spread, so no word on how busy the machine was");
    if (spread(raw) > busySpread)
        return QStringLiteral(
                   "MACHINE TOO BUSY: the raw ping-pong varied by %1 % between rounds (more than %2 %); "
                   "the figures above mean little, run again on a quieter machine")
            .arg(spread(raw) * 100, 0, 'f', 0)
            .arg(busySpread * 100, 0, 'f', 0);
    return QStringLiteral("machine steady enough: the raw ping-pong varied by %1 % between rounds")
        .arg(spread(raw) * 100, 0, 'f', 0);
}

// A DSP block frame as the device sees it; its content does not matter to the round trip.
inline QByteArray blockReport() {
    QByteArray frame = QByteArray::fromHex("787878EEA1010009") + char(';') + QByteArray(3, '\0');
    frame += char(48);
    frame += char(0);
    frame += QByteArray(48, '\x5A');
    quint8 sum = 0;
    for (int i = 4; i < frame.size(); ++i)
        sum ^= quint8(frame[i]);
    frame += char(sum);
    frame += char(0xAA);
    QByteArray report(hid::reportLength, '\0');
    report.replace(1, frame.size(), frame);
    return report;
}

// Round trips per second of bare report writes and reads through the HID layer (one 65-byte report out,
// one reply in); 0 when the device cannot be opened or a round trip fails.
inline double rawPingPong(const QString& path, int count) {
    const hid::HidHandlePtr handle = hid::openHidDevice(path);
    if (!handle)
        return 0;
    const QByteArray report = blockReport();
    quint8 in[hid::reportLength];
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) {
        const hid::HidReadStatus s = handle->writeReport(reinterpret_cast<const quint8*>(report.constData()))
                                         ? handle->readReport(in, 5000)
                                         : hid::HidReadStatus::Gone;
        if (s != hid::HidReadStatus::Ready && s != hid::HidReadStatus::Completed) {
            handle->close();
            return 0;
        }
    }
    const double seconds = t.nsecsElapsed() / 1e9;
    handle->close();
    return count / seconds;
}

} // namespace benchfig
