// Firmware-update mode of the link thread: one update frame and its acknowledgement per step.

#include "device/DataCommunication.h"

#include "device/DeviceLogging.h"
#include "device/FirmwareImage.h"
#include "device/HID_UsbTool.h"
#include "device/LinkTimings.h"
#include "device/UpdateSequences.h"

#include <QMutexLocker>

#include <cstring>

namespace {

// Report byte that carries a reply's command: frame byte 8 behind the report ID.
constexpr int replyCommandByte = 1 + Frame::commandOffset;

} // namespace

void DataCommunication::QueueConnectStep() {
    ::QueueConnectStep(*m_buf);
}

void DataCommunication::QueuePanelSequence() {
    ::QueuePanelSequence(*m_buf);
}

void DataCommunication::QueueDspSequence() {
    ::QueueDspSequence(*m_buf);
}

void DataCommunication::QueueMcuSequence() {
    ::QueueMcuSequence(*m_buf);
}

void DataCommunication::UpdateStep() {
    QMutexLocker lock(&m_mutex);
    m_startTime.start();
    if (SendNextUpdatePacket())
        WaitUpdateReply();
}

bool DataCommunication::SendNextUpdatePacket() {
    const LinkTimings& timings = linkTimings();
    const hid::HidHandlePtr handle = writeHandle.get();
    if (!handle || handle->isClosed() || !deviceOpen) {
        // Nothing to write to until the window re-opens the device or drops the link.
        pause(timings.emptyQueuePauseMs);
        return false;
    }

    if (sendQueue.isEmpty()) {
        if (connectFirst) {
            connectFirst = false;
            QueueConnectStep();
        } else if (!panelImage.isEmpty()) {
            QueuePanelSequence();
        } else if (!dspImage.isEmpty()) {
            QueueDspSequence();
        } else {
            QueueMcuSequence();
        }
        if (sendQueue.isEmpty()) {
            pause(timings.emptyQueuePauseMs);
            return false;
        }
    }

    currentCommand = sendQueue.commandIdHead(0);
    lastCommandId = currentCommand;

    if (currentCommand == UpdateCommand::connectStep) {
        // Raw reports that wake the device's loader; it does not answer them.
        std::memset(outputReport, 0, sizeof outputReport);
        for (int i = 1; i < hid::reportLength; ++i)
            outputReport[i] = (i % 2) ? 0x43 : 0x11;
        const QString text = tr("连接Usb");
        for (;;) {
            if (!handle->writeReport(outputReport)) {
                reportLinkLost();
                return false;
            }
            tsan::handOver();
            emit showHexProcess(text);
            m_elapsed = elapsedSeconds();
            if (m_elapsed * 1000 > timings.connectStepMs) {
                PopFront();
                return false;
            }
            if (!deviceOpen)
                return false;
            if (!pause(timings.connectReportPaceMs))
                return false;
        }
    }

    const QByteArray frame = sendQueue.head();
    m_buf->setSendData(frame, frame.size());
    if (!m_buf->nextReport())
        return true;
    // Update frames fit in one report.
    if (!handle->writeReport(outputReport)) {
        reportLinkLost();
        return false;
    }
    return deviceOpen;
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
        if (pause(timings.reOpenWaitMs)) {
            tsan::handOver();
            emit ReOpenUSB(); // returns once the window has re-opened the device
        }
        return true;
    };

    if (!deviceOpen)
        return false;
    for (;;) {
        hid::HidHandlePtr handle = readHandle.get();
        if (!handle || handle->isClosed()) {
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
            if (!deviceOpen)
                return true;
        }

        switch (status) {
        case hid::HidReadStatus::Ready:
        case hid::HidReadStatus::Completed:
            break;
        case hid::HidReadStatus::TimedOut:
            deviceOpen = false;
            reportLinkLost();
            return reset ? reOpenWait(handle) : true;
        case hid::HidReadStatus::Cancelled:
            return false; // the link is being stopped
        case hid::HidReadStatus::Closed:
        case hid::HidReadStatus::Gone:
            // The handle is dead: reading it again could only fail again.
            reportLinkLost();
            return reset ? reOpenWait(handle) : false;
        }

        // The reset's acknowledgement may race the device's departure: it still counts.
        if (!deviceOpen && !reset)
            return false;

        bool accepted = false;
        if (inputReport[replyCommandByte] != command) {
            qCDebug(lcDevice) << "update reply for command" << inputReport[replyCommandByte] << "awaiting"
                              << command;
            reportLinkLost();
        } else if (FeedReport()) {
            accepted = true;
        } else {
            reportLinkLost();
        }
        if (accepted)
            return reset ? reOpenWait(handle) : true;

        m_elapsed = elapsedSeconds();
        if (m_elapsed * 1000 > timings.replyTimeoutMs(command)) {
            pause(timings.lateReplyPauseMs);
            if (deviceOpen)
                reportLinkLost();
            return false;
        }
        if (!deviceOpen)
            return false;
    }
}
