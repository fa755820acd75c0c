// Firmware-update mode of the link thread: one update frame and its acknowledgement per step.

#include "device/link/DataCommunication.h"

#include "device/firmware/FirmwareImage.h"
#include "device/firmware/UpdateSequences.h"
#include "device/link/DeviceLogging.h"
#include "device/link/LinkState.h"
#include "device/link/LinkTimings.h"

#include <QMutexLocker>

#include <cstring>

namespace {

// Report byte that carries a reply's command: frame byte 8 behind the report ID.
constexpr int replyCommandByte = 1 + Frame::commandOffset;
// The connect reports' data bytes: this pair over and over, 'C' in the odd bytes.
constexpr quint8 connectOddByte = 0x43;
constexpr quint8 connectEvenByte = 0x11;

} // namespace

void DataCommunication::QueueConnectStep() {
    ::QueueConnectStep(m_firmware, *this);
}

void DataCommunication::QueuePanelSequence() {
    ::QueuePanelSequence(m_firmware, *this);
}

void DataCommunication::QueueDspSequence() {
    ::QueueDspSequence(m_firmware, *this);
}

void DataCommunication::QueueMcuSequence() {
    ::QueueMcuSequence(m_firmware, *this);
}

void DataCommunication::UpdateStep() {
    QMutexLocker lock(&m_mutex);
    m_startTime.start();
    if (SendNextUpdatePacket())
        WaitUpdateReply();
}

bool DataCommunication::SendNextUpdatePacket() {
    const LinkTimings& timings = linkTimings();
    const hid::HidHandlePtr handle = m_link.writeHandle.get();
    if (!handle || handle->isClosed() || !m_link.deviceOpen) {
        // Nothing to write to until the window re-opens the device or drops the link.
        pause(timings.emptyQueuePauseMs);
        return false;
    }

    if (m_link.sendQueue.isEmpty()) {
        if (m_firmware.connectFirst) {
            m_firmware.connectFirst = false;
            QueueConnectStep();
        } else if (!m_firmware.panelImage.isEmpty()) {
            QueuePanelSequence();
        } else if (!m_firmware.dspImage.isEmpty()) {
            QueueDspSequence();
        } else {
            QueueMcuSequence();
        }
        if (m_link.sendQueue.isEmpty()) {
            pause(timings.emptyQueuePauseMs);
            return false;
        }
    }

    currentCommand = m_link.sendQueue.commandIdHead(0);
    m_link.lastCommandId = currentCommand;

    if (currentCommand == UpdateCommand::connectStep) {
        // Raw reports that wake the device's loader; it does not answer them.
        std::memset(m_link.outputReport, 0, sizeof m_link.outputReport);
        for (int i = 1; i < hid::reportLength; ++i)
            m_link.outputReport[i] = (i % 2) ? connectOddByte : connectEvenByte;
        const QString text = tr("连接Usb");
        for (;;) {
            if (!handle->writeReport(m_link.outputReport)) {
                reportLinkLost(handle, QStringLiteral("a connect report could not be written"));
                return false;
            }
            tsan::handOver();
            emit showHexProcess(text);
            m_elapsed = elapsedSeconds();
            if (m_elapsed * 1000 > timings.connectStepMs) {
                PopFront();
                return false;
            }
            if (!m_link.deviceOpen)
                return false;
            if (!pause(timings.connectReportPaceMs))
                return false;
        }
    }

    const QByteArray frame = m_link.sendQueue.head();
    m_buf->setSendData(frame, frame.size());
    if (!m_buf->nextReport())
        return true;
    // Update frames fit in one report.
    if (!handle->writeReport(m_link.outputReport)) {
        reportLinkLost(handle, QStringLiteral("update command %1 could not be written").arg(currentCommand));
        return false;
    }
    // The device may be gone already after taking the reset frame: its wait sees to that.
    return m_link.deviceOpen || currentCommand == UpdateCommand::reset;
}

bool DataCommunication::WaitUpdateReply() {
    const LinkTimings& timings = linkTimings();
    const int command = currentCommand;
    const int slices = LinkTimings::replySlices(command);
    const bool reset = command == UpdateCommand::reset;

    // After the reset command the device leaves USB and comes back; the window opens it again while we
    // wait here. Our reference goes first: a node stays taken while any descriptor of it is open, and
    // the returning device would be given another one.
    auto reOpenWait = [this, &timings](hid::HidHandlePtr& held) {
        held.reset();
        tsan::handOver();
        emit sigRestartWait(timings.reOpenWaitMs);
        if (pause(timings.reOpenWaitMs)) {
            tsan::handOver();
            emit ReOpenUSB(); // returns once the window has re-opened the device
        }
        return true;
    };

    // The device takes the reset frame and leaves USB to restart, and its acknowledgement often goes
    // with it: the system drops input that a departed device left unread (Windows does), and the window
    // lets the handle go as soon as the departure is reported, maybe before anything was read here. The
    // departure answers the reset as the acknowledgement would have; the re-open tells whether it is back.
    auto departedAfterReset = [this, &reOpenWait](hid::HidHandlePtr& held) {
        if (isInterruptionRequested())
            return false; // the window has dropped the link
        qCDebug(lcDevice) << "device left after the reset frame before its acknowledgement was read";
        countUpdateStep();
        PopFront();
        return reOpenWait(held);
    };

    hid::HidHandlePtr handle;
    if (!m_link.deviceOpen)
        return reset ? departedAfterReset(handle) : false;
    for (;;) {
        handle = m_link.readHandle.get();
        if (!handle || handle->isClosed()) {
            if (reset)
                return departedAfterReset(handle);
            reportLinkLost();
            return false;
        }
        if (command == UpdateCommand::dspErase) {
            tsan::handOver();
            emit showHexProcess(tr("擦除中..."));
        }

        hid::HidReadStatus status = hid::HidReadStatus::TimedOut;
        for (int slice = 0; slice < slices; ++slice) {
            status = readOneReport(handle, timings.replySliceMs);
            if (status != hid::HidReadStatus::TimedOut)
                break;
            if (!m_link.deviceOpen)
                return reset ? departedAfterReset(handle) : true;
        }

        switch (status) {
        case hid::HidReadStatus::Ready:
        case hid::HidReadStatus::Completed:
            break;
        case hid::HidReadStatus::TimedOut:
            m_link.deviceOpen = false;
            // After the reset the device is expected to leave without a word.
            if (reset)
                reportLinkLost();
            else
                reportLinkLost(handle, QStringLiteral("no reply to update command %1 within %2 ms")
                                           .arg(command)
                                           .arg(timings.replyTimeoutMs(command)));
            return reset ? reOpenWait(handle) : true;
        case hid::HidReadStatus::Cancelled:
            return false; // the link is being stopped
        case hid::HidReadStatus::Closed:
        case hid::HidReadStatus::Gone:
            if (reset)
                return departedAfterReset(handle);
            // The handle is dead: reading it again could only fail again.
            if (status == hid::HidReadStatus::Closed)
                reportLinkLost();
            else
                reportLinkLost(handle,
                               QStringLiteral("the device has gone awaiting the reply to update command %1")
                                   .arg(command));
            return false;
        }

        // The reset's acknowledgement may race the device's departure: it still counts.
        if (!m_link.deviceOpen && !reset)
            return false;

        bool accepted = false;
        if (m_link.inputReport[replyCommandByte] != command) {
            reportLinkLost(handle, QStringLiteral("a reply for update command %1 while awaiting %2")
                                       .arg(m_link.inputReport[replyCommandByte])
                                       .arg(command));
        } else if (FeedReport()) {
            accepted = true;
        } else {
            reportLinkLost(handle,
                           QStringLiteral("the reply to update command %1 was not accepted").arg(command));
        }
        if (accepted)
            return reset ? reOpenWait(handle) : true;

        m_elapsed = elapsedSeconds();
        if (m_elapsed * 1000 > timings.replyTimeoutMs(command)) {
            pause(timings.lateReplyPauseMs);
            if (m_link.deviceOpen)
                reportLinkLost(handle, QStringLiteral("no valid reply to update command %1 within %2 ms")
                                           .arg(command)
                                           .arg(timings.replyTimeoutMs(command)));
            return false;
        }
        if (!m_link.deviceOpen)
            return false;
    }
}
