#pragma once

#include "tools/devsim/DeviceSimulator.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QStringList>

#include <memory>

// The firmware-update side of an emulated device: acknowledges every update frame with a one-report
// 'Q' frame carrying the same command, drops off USB after acknowledging a reset ('6') and comes back
// under the same node path (or another, see DeviceOptions), keeps every update frame it receives, and
// rebuilds the flashed images from them. Faults on demand. Installs itself as the simulator's frame handler;
// other frames keep their built-in answers. Every member may be called from any thread.

namespace devsim {

// What the device was sent, put together as it would flash it. Data blocks are kept whole, so an image
// ends with its last block's padding (0xFF for MCU and panel, zeros for DSP).
struct RebuiltImages {
    QByteArray dsp;       // data of the DSP blocks, by address
    QByteArray mcu;       // start field ('7') and blocks ('8')
    QByteArray panel;     // start field ('1') and blocks ('2')
    int dspBlocks = 0;    // ';' frames
    int mcuChecksum = -1; // payload of the '9' frame; -1 when none came
    int panelChecksum = -1;
    QList<int> resetFlags; // byte 0 of every '6' frame
    int erases = 0;        // ':' frames
    QStringList errors;    // anything a device would refuse: addresses out of order, bad lengths, ...
};

struct UpdateFaults {
    int noAckCommand = 0;    // this command is never acknowledged ...
    int noAckOccurrence = 1; // ... from its n-th frame on
    int wrongAckCommand = 0; // this command is answered with another command byte ...
    int wrongAckOccurrence = 1;
    bool noReturnAfterReset = false; // stays off USB after the first reset
    // Leaves for the reset without acknowledging it, as when the host's system drops the
    // acknowledgement of a device that left before it was read.
    bool resetUnanswered = false;
    int unplugAtFrame = 0; // the k-th update frame (from 1) is not answered: the device leaves
    // Per command; -1 as key for every command. Delays up to 5 ms are kept to the microsecond.
    QMap<int, int> replyDelayMs;
};

class UpdateResponder {
public:
    UpdateResponder(DeviceSimulator& sim, int device);
    ~UpdateResponder();
    UpdateResponder(const UpdateResponder&) = delete;
    UpdateResponder& operator=(const UpdateResponder&) = delete;

    // Time off USB after a reset; a real device is back well within 13.5 s.
    void setRestartDownMs(int ms);
    // The device also restarts after acknowledging the final '9', back after downMs (negative: it
    // stays away). Off until set.
    void setRestartAfterFinish(int downMs);
    // After a whole update (the final '9' acknowledged) the device answers a new version, as one
    // running its new firmware does: text, or without it the version the flashed firmware carries
    // (carriedVersion), when it carries one. Off until set: the version stays.
    void setNewVersionAfterUpdate(const QString& text = QString());
    void setFaults(const UpdateFaults& faults);

    // Update frames received so far (valid ones), in order.
    QList<Frame> updateFrames() const;
    QList<qint64> updateFrameTimesMs() const;
    int acknowledged() const;
    int resets() const;
    // True once a '9' frame was acknowledged.
    bool finished() const;
    bool waitFinished(int timeoutMs) const;
    void clear();

    RebuiltImages rebuild() const;
    static RebuiltImages rebuild(const QList<Frame>& frames);
    // The version text a firmware carries: the 11 bytes after the start field of its MCU image (of
    // its panel image when it has no MCU image), when they are letters and digits; empty otherwise.
    static QString carriedVersion(const RebuiltImages& images);

    static bool isUpdateCommand(int command) { return command >= '1' && command <= ';'; }

private:
    struct Private;
    std::shared_ptr<Private> d; // shared with the installed handler, which may outlive us by one call
};

} // namespace devsim
