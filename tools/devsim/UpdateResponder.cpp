/*
 * Plays the firmware-update side of one simulated device. The constructor installs a frame handler
 * in the simulator that forwards to Private::handle, which runs on whatever thread the simulator
 * calls it from. Private::handle records each update frame with its time, applies the configured
 * faults, sends an acknowledgement and schedules resets and restarts. Public accessors and setters
 * reach the same Private under its mutex, and waitFinished sleeps on its condition variable, which
 * handle signals after each frame. rebuild turns the recorded frames back into images, and
 * carriedVersion reads a version text out of them.
 */
#include "tools/devsim/UpdateResponder.h"

#include <QElapsedTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace devsim {

namespace {

constexpr quint8 systemGroup = 9;
constexpr int blockLength = 48;
constexpr int startFieldLength = 4;
constexpr int versionTextLength = 11; // as the version request answers it
constexpr int resetPayloadLength = 16;
constexpr int preciseDelayLimitMs = 5; // shorter reply delays are waited out on the device thread

// Needs at least four bytes. Example: 2C 00 00 00 gives 44.
quint32 littleEndian32(const QByteArray& b) {
    return quint32(quint8(b[0])) | quint32(quint8(b[1])) << 8 | quint32(quint8(b[2])) << 16 |
           quint32(quint8(b[3])) << 24;
}

} // namespace

// Held by shared_ptr in both the responder and the installed handler lambda, so a call already in
// progress keeps it alive after the responder is destroyed.
struct UpdateResponder::Private {
    DeviceSimulator* sim = nullptr;
    int device = -1;
    QElapsedTimer clock;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    int restartDownMs = 2000;
    bool restartAfterFinish = false;
    int finishDownMs = 0;
    bool newVersion = false;
    QString newVersionText; // empty: the one the firmware carries
    UpdateFaults faults;
    QList<Frame> frames;
    QList<qint64> times;
    QMap<int, int> perCommand;
    int acknowledged = 0;
    int resets = 0;
    bool finished = false;
    bool gone = false; // left for good (unplugged by a fault or no return after a reset)

    // Returning false leaves the frame to the simulator's built-in answers. Returning true means
    // this responder consumed it, even when nothing is sent back.
    bool handle(DeviceSimulator& s, int dev, const Frame& f) {
        if (dev != device || !f.valid || !isUpdateCommand(f.command) || f.group != systemGroup)
            return false;
        std::unique_lock<std::mutex> lock(mutex);
        // After the device has left for good, further frames are swallowed without being recorded
        // or counted.
        if (gone)
            return true;
        frames.append(f);
        times.append(clock.elapsed());
        // The count includes this frame, so the first frame of a command has seen == 1.
        const int seen = ++perCommand[f.command];

        // frames.size() counts update frames since the last clear, including this one. With
        // unplugAtFrame 3, the third frame is recorded and then the device is unplugged without an
        // answer. The lock is released first, so the mutex is never held across the call into the
        // simulator.
        if (faults.unplugAtFrame > 0 && frames.size() == faults.unplugAtFrame) {
            gone = true;
            lock.unlock();
            s.unplug(dev);
            return true;
        }
        // With noAckOccurrence 3, the first two frames of that command are answered and every
        // later one is not. The default command 0 never matches, since update commands run from
        // '1' to ';'.
        if (faults.noAckCommand == f.command && seen >= faults.noAckOccurrence)
            return true;
        int command = f.command;
        // The replacement stays inside the update range: ';' wraps to '1', while for example '9'
        // becomes ':'.
        if (faults.wrongAckCommand == f.command && seen >= faults.wrongAckOccurrence)
            command = f.command == ';' ? '1' : f.command + 1;
        // A per-command delay takes precedence, then the entry under key -1, then no delay.
        const int delay = faults.replyDelayMs.value(f.command, faults.replyDelayMs.value(-1, 0));
        const bool reset = f.command == '6';
        const int downMs = faults.noReturnAfterReset ? -1 : restartDownMs;
        // Unanswered resets are not counted. Frames answered late or with a wrong command are
        // counted.
        if (!reset || !faults.resetUnanswered)
            ++acknowledged;
        if (reset) {
            ++resets;
            if (faults.noReturnAfterReset)
                gone = true;
        }
        // Only the first '9' after construction or clear triggers the finish restart, because
        // finished stays set afterwards.
        const bool finishRestart = f.command == '9' && !finished && restartAfterFinish;
        if (f.command == '9')
            finished = true;
        if (finishRestart && finishDownMs < 0)
            gone = true;
        QString version;
        if (f.command == '9' && newVersion)
            version = newVersionText.isEmpty() ? carriedVersion(rebuild(frames)) : newVersionText;
        lock.unlock();
        // Before the acknowledgement goes out: whoever asks next talks to the new firmware.
        if (!version.isEmpty())
            s.setVersionText(dev, version);
        // Called after unlocking, so a thread woken in waitFinished can take the mutex at once.
        changed.notify_all();

        if (reset && faults.resetUnanswered) {
            s.scheduleRestart(dev, 0, downMs);
            return true;
        }
        // The acknowledgement uses type 'Q' and the received command byte, or its replacement,
        // with eight zero payload bytes.
        const QByteArray ack =
            encodeFrame('Q', 0x01, 0, systemGroup, quint8(command), 0, QByteArray(8, '\0'));
        // Delays of 1 to 5 ms are slept on the calling thread before sending. Zero and longer
        // delays go to sendToHost as its delay argument.
        if (delay > 0 && delay <= preciseDelayLimitMs) {
            // The simulator's timer counts whole milliseconds; a USB-like pace needs the real delay.
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            s.sendToHost(dev, ack);
        } else {
            s.sendToHost(dev, ack, delay);
        }
        // The device resets once its acknowledgement is out, and comes back (under the same node unless told
        // otherwise).
        if (reset)
            s.scheduleRestart(dev, 0, downMs);
        else if (finishRestart)
            s.scheduleRestart(dev, 0, finishDownMs);
        return true;
    }
};

UpdateResponder::UpdateResponder(DeviceSimulator& sim, int device) : d(std::make_shared<Private>()) {
    d->sim = &sim;
    d->device = device;
    // Frame times are measured from here. clear does not restart this clock.
    d->clock.start();
    std::shared_ptr<Private> p = d;
    // The lambda captures its own shared_ptr copy rather than this.
    sim.setFrameHandler([p](DeviceSimulator& s, int dev, const Frame& f) { return p->handle(s, dev, f); });
}

UpdateResponder::~UpdateResponder() {
    d->sim->setFrameHandler(nullptr);
}

void UpdateResponder::setRestartDownMs(int ms) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->restartDownMs = ms;
}

void UpdateResponder::setRestartAfterFinish(int downMs) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->restartAfterFinish = true;
    d->finishDownMs = downMs;
}

void UpdateResponder::setNewVersionAfterUpdate(const QString& text) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->newVersion = true;
    d->newVersionText = text;
}

void UpdateResponder::setFaults(const UpdateFaults& faults) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->faults = faults;
}

QList<Frame> UpdateResponder::updateFrames() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->frames;
}

QList<qint64> UpdateResponder::updateFrameTimesMs() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->times;
}

int UpdateResponder::acknowledged() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->acknowledged;
}

int UpdateResponder::resets() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->resets;
}

bool UpdateResponder::finished() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->finished;
}

bool UpdateResponder::waitFinished(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(d->mutex);
    // Returns at once with true if a '9' was already acknowledged, and false when the timeout
    // passes first.
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return d->finished; });
}

// Faults and the restart and version settings are kept. Per-command occurrence counts and the
// left-for-good state start over, so the fault occurrences count again from 1.
void UpdateResponder::clear() {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->frames.clear();
    d->times.clear();
    d->perCommand.clear();
    d->acknowledged = 0;
    d->resets = 0;
    d->finished = false;
    d->gone = false;
}

RebuiltImages UpdateResponder::rebuild() const {
    return rebuild(updateFrames());
}

// Works on any frame list, in order, without locking. Each error is appended, and processing
// continues past it.
RebuiltImages UpdateResponder::rebuild(const QList<Frame>& frames) {
    RebuiltImages r;
    auto expectLength = [&r](const Frame& f, int length) {
        if (f.payload.size() == length)
            return true;
        r.errors
            << QStringLiteral("command %1 with %2 payload bytes").arg(QChar(f.command)).arg(f.payload.size());
        return false;
    };
    bool mcuStarted = false, panelStarted = false;
    for (int i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        switch (f.command) {
        case '6':
            if (expectLength(f, resetPayloadLength))
                r.resetFlags << quint8(f.payload[0]);
            break;
        case ':':
            expectLength(f, resetPayloadLength);
            ++r.erases;
            // Each erase starts the DSP image over, so only the blocks after the last erase
            // remain.
            r.dsp.clear();
            r.dspBlocks = 0;
            break;
        case ';': {
            if (!expectLength(f, blockLength))
                break;
            if (r.erases == 0)
                r.errors << QStringLiteral("DSP block before the erase");
            ++r.dspBlocks;
            // The last block carries its bytes from payload byte 0 on, without an address.
            const bool last = i + 1 == frames.size() || frames[i + 1].command != ';';
            if (last) {
                r.dsp += f.payload;
                break;
            }
            const quint32 address = littleEndian32(f.payload);
            if (address != quint32(r.dsp.size()))
                r.errors << QStringLiteral("DSP block at %1, expected %2").arg(address).arg(r.dsp.size());
            r.dsp += f.payload.mid(4);
            break;
        }
        case '7':
            if (expectLength(f, startFieldLength))
                r.mcu = f.payload;
            mcuStarted = true;
            break;
        case '8':
            if (!mcuStarted)
                r.errors << QStringLiteral("MCU block before its start field");
            if (expectLength(f, blockLength))
                r.mcu += f.payload;
            break;
        case '9':
            if (expectLength(f, 1))
                r.mcuChecksum = quint8(f.payload[0]);
            break;
        case '1':
            if (expectLength(f, startFieldLength))
                r.panel = f.payload;
            panelStarted = true;
            break;
        case '2':
            if (!panelStarted)
                r.errors << QStringLiteral("panel block before its start field");
            if (expectLength(f, blockLength))
                r.panel += f.payload;
            break;
        case '3':
            if (expectLength(f, 1))
                r.panelChecksum = quint8(f.payload[0]);
            break;
        default:
            r.errors << QStringLiteral("unknown update command %1").arg(f.command);
            break;
        }
    }
    return r;
}

QString UpdateResponder::carriedVersion(const RebuiltImages& images) {
    // The MCU image is chosen only if it holds more than its 4-byte start field. The text is the
    // 11 bytes that follow, at offsets 4 to 14.
    const QByteArray& image = images.mcu.size() > startFieldLength ? images.mcu : images.panel;
    const QByteArray text = image.mid(startFieldLength, versionTextLength);
    // Too short an image yields an empty result, as does any byte that is not an ASCII letter or
    // digit.
    if (text.size() != versionTextLength)
        return QString();
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return QString();
    return QString::fromLatin1(text);
}

} // namespace devsim
