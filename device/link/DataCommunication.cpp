#include "device/link/DataCommunication.h"

#include "device/link/DeviceLogging.h"
#include "device/link/LinkState.h"
#include "device/link/LinkTimings.h"

#include <QEvent>
#include <QMutexLocker>

#include <cstring>

DataCommunication::DataCommunication(LinkState& link, FirmwareTransfer& firmware, QList<ModelInfo> models)
    : QThread(nullptr), LinkProtocol(link, firmware, std::move(models)) {
    connect(m_buf.get(), &BufDataProce::sendSYSData, this, &DataCommunication::SendSYSID);
    // From now until the body has returned this link may write the report buffers.
    m_link.holdReportBuffers();
}

DataCommunication::~DataCommunication() {
    m_paused = true;
    requestInterruption();
    quit();
    wakeUp();
    wait();
    tsan::takeOver(); // what the thread did before it ended
    // A thread that never ran still holds them.
    if (!m_reportsReleased)
        m_link.releaseReportBuffers();
}

void DataCommunication::stopThread() {
    qCDebug(lcDevice) << "stoping...Thread!";
    m_link.sendQueue.clear();
    m_paused = true;
    requestInterruption();
    wakeUp();
}

void DataCommunication::wakeUp() {
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        m_wakeCondition.notify_all();
    }
    // A read in progress, or one just starting, ends at once instead of running out its time.
    m_abandonRead = true;
    std::lock_guard<std::mutex> lock(m_readingLock);
    if (m_readingHandle)
        m_readingHandle->cancelRead();
}

bool DataCommunication::pause(int ms) {
    std::unique_lock<std::mutex> lock(m_wakeLock);
    // With the predicate a spurious wake-up does not cut the pause short.
    if (ms > 0)
        m_wakeCondition.wait_for(lock, std::chrono::milliseconds(ms),
                                 [this] { return isInterruptionRequested(); });
    return !isInterruptionRequested();
}

void DataCommunication::reportLinkLost(const hid::HidHandlePtr& handle, const QString& reason) {
    if (!m_paused) {
        if (!reason.isEmpty())
            qCWarning(lcDevice).noquote()
                << "link to" << (handle ? handle->path() : QStringLiteral("the device")) << "lost:" << reason;
        tsan::handOver();
        emit USB_Closed();
    }
}

void DataCommunication::SendSYSID(int mID) {
    QueueRequest(Frame::kindRequest, Frame::systemGroup, mID, 0, 0);
}

void DataCommunication::run() {
    while (!isInterruptionRequested()) {
        if (m_link.linkActive && !m_paused) {
            if (m_link.updateMode)
                UpdateStep();
            else
                Transact();
        } else {
            pause(linkTimings().idlePassMs);
        }
        m_mutex.lock();
        m_mutex.unlock();
    }
    // Nothing below touches the report buffers any more; a clear the window asked for meanwhile runs now.
    m_reportsReleased = true;
    m_link.releaseReportBuffers();
    tsan::handOver(); // before finished(), and the deletion it leads to
#if defined(__SANITIZE_THREAD__)
    // Qt still reads this object in this thread while it emits finished(), for the receivers
    // connected so far; a receiver connected now runs after them, and the destructor takes its
    // hand-over after wait().
    connect(
        this, &QThread::finished, this, [] { tsan::handOver(); }, Qt::DirectConnection);
#endif
}

void DataCommunication::Transact() {
    QMutexLocker lock(&m_mutex);
    m_startTime.start();
    if (WriteData())
        ReadData();
    pause(linkTimings().transactionPauseMs);
}

bool DataCommunication::WriteData() {
    const hid::HidHandlePtr handle = m_link.writeHandle.get();
    if (!handle || handle->isClosed() || !m_link.deviceOpen)
        return false;
    // The head stays queued until its reply is accepted.
    const QByteArray frame = m_link.sendQueue.head();
    if (frame.isEmpty())
        return false;
    m_buf->setSendData(frame, frame.size());
    while (m_buf->nextReport()) {
        if (!handle->writeReport(m_link.outputReport)) {
            reportLinkLost(handle, QStringLiteral("a request could not be written"));
            return false;
        }
        if (!m_link.deviceOpen) {
            reportLinkLost();
            return false;
        }
    }
    return true;
}

hid::HidReadStatus DataCommunication::readOneReport(const hid::HidHandlePtr& handle, int timeoutMs) {
    {
        std::lock_guard<std::mutex> lock(m_readingLock);
        m_readingHandle = handle;
    }
    const hid::HidReadStatus status = handle->readReport(m_link.inputReport, timeoutMs, &m_abandonRead);
    std::lock_guard<std::mutex> lock(m_readingLock);
    m_readingHandle.reset();
    return status;
}

void DataCommunication::ReadData() {
    std::memset(m_link.inputReport, 0, sizeof m_link.inputReport);
    // Our own reference: the GUI thread may close the handle while we wait on it.
    const hid::HidHandlePtr handle = m_link.readHandle.get();
    if (!handle || handle->isClosed())
        return;

    while (m_link.deviceOpen) {
        switch (readOneReport(handle, linkTimings().readWaitMs)) {
        case hid::HidReadStatus::Ready: {
            // Reports were already waiting: the limit counts from the start of the transaction.
            const bool accepted = !m_link.readHandle.isValid() || FeedReport();
            m_elapsed = elapsedSeconds();
            if (m_elapsed * 1000 > linkTimings().transactionLimitMs) {
                if (!accepted && m_link.deviceOpen)
                    reportLinkLost(
                        handle,
                        QStringLiteral("no valid reply within %1 ms").arg(linkTimings().transactionLimitMs));
                return;
            }
            if (accepted)
                return;
            break;
        }
        case hid::HidReadStatus::Completed:
            if (!m_link.readHandle.isValid())
                return;
            if (FeedReport())
                return;
            break;
        case hid::HidReadStatus::TimedOut:
            reportLinkLost(handle, QStringLiteral("no reply within %1 ms").arg(linkTimings().readWaitMs));
            return;
        case hid::HidReadStatus::Gone:
            reportLinkLost(handle, QStringLiteral("the device has gone"));
            return;
        case hid::HidReadStatus::Cancelled:
        case hid::HidReadStatus::Closed:
            reportLinkLost();
            return;
        }
    }
}
