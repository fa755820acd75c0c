/*
 * Implements the locked send queue and the link state's handle closing, report-buffer holding and
 * teardown. Every SendQueue call takes its mutex for a single list operation. Frames and command
 * bytes are kept in two lists that are popped together, but only the frame list decides emptiness
 * and size. The report buffers carry a holder count: a clear asked for while they are held is
 * deferred to the last release, and the destructor waits for the count to reach zero.
 */
#include "device/link/LinkState.h"

#include <algorithm>
#include <chrono>
#include <cstring>

void SendQueue::append(const QByteArray& frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.append(frame);
}

// The head command byte belongs to the head frame only while every frame queued since the last
// clear came with its command byte.
void SendQueue::append(const QByteArray& frame, int commandId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.append(frame);
    m_commandIds.append(commandId);
}

void SendQueue::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.clear();
    m_commandIds.clear();
}

void SendQueue::popFront() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_frames.isEmpty())
        m_frames.removeFirst();
    if (!m_commandIds.isEmpty())
        m_commandIds.removeFirst();
}

bool SendQueue::isEmpty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.isEmpty();
}

int SendQueue::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
}

QByteArray SendQueue::head() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.isEmpty() ? QByteArray() : m_frames.first();
}

// Returns none (-1 by default) when no command byte is queued.
int SendQueue::commandIdHead(int none) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commandIds.isEmpty() ? none : m_commandIds.first();
}

QList<int> SendQueue::commandIds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commandIds;
}

namespace {
// Far beyond a prompt stop; only a thread stuck where nothing can reach it runs into it.
constexpr auto runningLinksWait = std::chrono::seconds(5);
} // namespace

LinkState::~LinkState() {
    closeHandles();
    std::unique_lock<std::mutex> lock(m_reportHoldersLock);
    // The wait gives up after five seconds even if holders remain, and destruction then goes on.
    m_reportsReleased.wait_for(lock, runningLinksWait, [this] { return m_reportHolders == 0; });
}

void LinkState::closeHandles() {
    // Taking empties each slot before closing, so a second call finds nothing to close.
    const hid::HidHandlePtr r = readHandle.take();
    const hid::HidHandlePtr w = writeHandle.take();
    if (r)
        r->close();
    if (w)
        w->close();
}

void LinkState::zeroReports() {
    std::memset(inputReport, 0, sizeof inputReport);
    std::memset(outputReport, 0, sizeof outputReport);
}

void LinkState::holdReportBuffers() {
    std::lock_guard<std::mutex> lock(m_reportHoldersLock);
    ++m_reportHolders;
}

void LinkState::releaseReportBuffers() {
    std::lock_guard<std::mutex> lock(m_reportHoldersLock);
    // The last holder to let go carries out a clear asked for while it held the buffers, under the
    // same lock, and then wakes the waiting destructor.
    if (--m_reportHolders == 0) {
        if (m_reportsClearDue)
            zeroReports();
        m_reportsClearDue = false;
        m_reportsReleased.notify_all();
    }
}

// Never blocks: with any holder present it only marks the clear as due.
void LinkState::clearReportBuffers() {
    std::lock_guard<std::mutex> lock(m_reportHoldersLock);
    if (m_reportHolders == 0)
        zeroReports();
    else
        m_reportsClearDue = true;
}

QString LinkState::SerialNumberText() const {
    constexpr int first = 8;
    const auto* text = reinterpret_cast<const char*>(serialData.data()) + first;
    const auto* end = reinterpret_cast<const char*>(serialData.data()) + serialDataLength;
    // The text is cut at the first zero or at byte 48. For example, "AB" followed by a zero gives
    // "AB", and all-zero data gives an empty string.
    return QString::fromUtf8(text, int(std::find(text, end, '\0') - text));
}
