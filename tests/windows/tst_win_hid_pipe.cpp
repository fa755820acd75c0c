// The overlapped read/write/cancel core of the Windows HID backend, against a named pipe that
// plays the device: 65-byte messages each way, opened through the same exclusive overlapped
// CreateFileW a device gets.
#include "device/hid/HidDevice.h"

#include <QElapsedTimer>
#include <QUuid>
#include <QtTest>

#include <windows.h>

#include <atomic>
#include <future>
#include <thread>

using namespace hid;

namespace {

// The device's end: one pipe instance, blocking calls from the test's own thread or a helper.
class PipeDevice {
public:
    PipeDevice()
        : m_name(QStringLiteral("\\\\.\\pipe\\korvane-hid-") + QUuid::createUuid().toString(QUuid::Id128)) {
        m_pipe = ::CreateNamedPipeW(
            reinterpret_cast<const wchar_t*>(m_name.utf16()), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        m_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~PipeDevice() {
        if (m_pipe != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_pipe);
        ::CloseHandle(m_event);
    }
    bool isValid() const { return m_pipe != INVALID_HANDLE_VALUE; }
    QString path() const { return m_name; }

    // Puts the pipe in the listening state: an open that comes before this fails as busy, as
    // after a disconnect the instance takes no client until it listens again.
    bool listen() {
        m_connect = OVERLAPPED{};
        m_connect.hEvent = m_event;
        ::ResetEvent(m_event);
        // Overlapped, the call returns at once; a client already there shows as PIPE_CONNECTED.
        const DWORD e = ::ConnectNamedPipe(m_pipe, &m_connect) ? ERROR_SUCCESS : ::GetLastError();
        m_connected = e == ERROR_SUCCESS || e == ERROR_PIPE_CONNECTED;
        return m_connected || e == ERROR_IO_PENDING;
    }
    // Waits (up to timeoutMs) for the program's end to open the pipe.
    bool accept(int timeoutMs = 5000) {
        if (m_connected)
            return true;
        return finish(&m_connect, timeoutMs) >= 0;
    }
    void disconnect() { ::DisconnectNamedPipe(m_pipe); }

    bool send(const QByteArray& bytes) {
        OVERLAPPED ov{};
        ov.hEvent = m_event;
        ::ResetEvent(m_event);
        if (!::WriteFile(m_pipe, bytes.constData(), DWORD(bytes.size()), nullptr, &ov) &&
            ::GetLastError() != ERROR_IO_PENDING)
            return false;
        return finish(&ov, 5000) == bytes.size();
    }

    // One message as the program wrote it; empty on time-out.
    QByteArray receive(int timeoutMs = 5000) {
        QByteArray buffer(256, '\0');
        OVERLAPPED ov{};
        ov.hEvent = m_event;
        ::ResetEvent(m_event);
        if (!::ReadFile(m_pipe, buffer.data(), DWORD(buffer.size()), nullptr, &ov) &&
            ::GetLastError() != ERROR_IO_PENDING)
            return QByteArray();
        const int n = finish(&ov, timeoutMs);
        return n > 0 ? buffer.left(n) : QByteArray();
    }

private:
    int finish(OVERLAPPED* ov, int timeoutMs) {
        if (::WaitForSingleObject(m_event, DWORD(timeoutMs)) != WAIT_OBJECT_0)
            ::CancelIoEx(m_pipe, ov);
        DWORD n = 0;
        return ::GetOverlappedResult(m_pipe, ov, &n, TRUE) ? int(n) : -1;
    }

    QString m_name;
    OVERLAPPED m_connect{};
    bool m_connected = false;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    HANDLE m_event = nullptr;
};

// A report as the device sends it: report ID 0, then 64 data bytes.
QByteArray report(char seed) {
    QByteArray r(reportLength, '\0');
    for (int i = 1; i < reportLength; ++i)
        r[i] = char(seed + i);
    return r;
}

QByteArray dataOf(const quint8* buffer) {
    return QByteArray(reinterpret_cast<const char*>(buffer), reportLength);
}

// The device sends the report of seed; returns what the program's next read gets, or what went
// wrong instead.
QByteArray sentAndRead(PipeDevice& device, const HidHandlePtr& h, char seed) {
    if (!device.send(report(seed)))
        return "<the device could not send>";
    quint8 in[reportLength] = {};
    if (h->readReport(in, 2000) == HidReadStatus::TimedOut)
        return "<the read timed out>";
    return dataOf(in);
}

// A read of up to 20 s on another thread, begun when this returns; the result is its status and how
// long it took. A close or a device leaving ends it the same way whether it is waiting yet or about
// to; a cancel only ends a read that waits (see cancelUntilEnded). The caller keeps the handle until
// it has the result.
std::future<QPair<HidReadStatus, qint64>> waitingRead(const HidHandlePtr& handle) {
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> begun = started->get_future();
    auto reader = std::async(std::launch::async, [h = handle.get(), started] {
        quint8 buffer[reportLength];
        QElapsedTimer t;
        t.start();
        started->set_value();
        const HidReadStatus s = h->readReport(buffer, 20000);
        return qMakePair(s, t.elapsed());
    });
    begun.wait();
    return reader;
}

// Cancels until the reader has ended: a cancel that comes before the read waits does nothing (by
// design), so the first one after the read began to wait is the one that ends it.
QPair<HidReadStatus, qint64> cancelUntilEnded(const HidHandlePtr& handle,
                                              std::future<QPair<HidReadStatus, qint64>>& reader) {
    while (reader.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        handle->cancelRead();
    return reader.get();
}

// A warning that must come before the case ends (QtTest fails the case otherwise).
void expectWarning(const QString& pattern) {
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(pattern));
}

} // namespace

class TestWinHidPipe : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void writesWholeReports();
    void readsReportsWaitingOrArriving();
    void assemblesReportSplitInTwo();
    void timeOutLosesNothing();
    void cancelEndsOnlyTheWaitingRead();
    void abandonFlagBeforeTheWait();
    void closeWakesReaderAndFreesTheDevice();
    void peerGoneIsReported();
    void purgeDropsWaitingInput();
    void openErrors();

private:
    HidHandlePtr openConnected();

    std::unique_ptr<PipeDevice> m_device;
};

void TestWinHidPipe::init() {
    m_device = std::make_unique<PipeDevice>();
    QVERIFY(m_device->isValid());
}

void TestWinHidPipe::cleanup() {
    m_device.reset();
}

HidHandlePtr TestWinHidPipe::openConnected() {
    if (!m_device->listen())
        return HidHandlePtr();
    HidOpenError error = HidOpenError::Failed;
    HidHandlePtr handle = openHidDevice(m_device->path(), &error);
    if (!m_device->accept() || !handle || error != HidOpenError::None)
        return HidHandlePtr();
    return handle;
}

void TestWinHidPipe::writesWholeReports() {
    const HidHandlePtr h = openConnected();
    QVERIFY(h);
    for (char seed : {char(1), char(100)}) {
        const QByteArray out = report(seed);
        QVERIFY(h->writeReport(reinterpret_cast<const quint8*>(out.constData())));
        QCOMPARE(m_device->receive(), out);
    }
    h->close();
    QVERIFY(!h->writeReport(reinterpret_cast<const quint8*>(report(3).constData())));
}

void TestWinHidPipe::readsReportsWaitingOrArriving() {
    const HidHandlePtr h = openConnected();
    QVERIFY(h);
    quint8 in[reportLength] = {};

    // Already there when the read starts (the pipe holds the message once the write completes).
    QVERIFY(m_device->send(report(7)));
    QCOMPARE(h->readReport(in, 1000), HidReadStatus::Ready);
    QCOMPARE(dataOf(in), report(7));

    // Arrives while the read waits.
    auto later = std::async(std::launch::async, [this] {
        QThread::msleep(200);
        return m_device->send(report(9));
    });
    QElapsedTimer t;
    t.start();
    QCOMPARE(h->readReport(in, 5000), HidReadStatus::Completed);
    QVERIFY(later.get());
    QCOMPARE(dataOf(in), report(9));
    QVERIFY(t.elapsed() < 4000);
}

void TestWinHidPipe::assemblesReportSplitInTwo() {
    const HidHandlePtr h = openConnected();
    QVERIFY(h);
    const QByteArray whole = report(20);
    auto sender = std::async(std::launch::async, [&] {
        const bool first = m_device->send(whole.left(30));
        QThread::msleep(100);
        return first && m_device->send(whole.mid(30));
    });
    quint8 in[reportLength] = {};
    QCOMPARE(h->readReport(in, 5000), HidReadStatus::Completed);
    QVERIFY(sender.get());
    QCOMPARE(dataOf(in), whole);
}

void TestWinHidPipe::timeOutLosesNothing() {
    const HidHandlePtr h = openConnected();
    QVERIFY(h);
    quint8 in[reportLength] = {};
    QElapsedTimer t;
    t.start();
    QCOMPARE(h->readReport(in, 300), HidReadStatus::TimedOut);
    QVERIFY2(t.elapsed() >= 250 && t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    // The read that timed out was called off; the next report goes to the next read whole.
    QCOMPARE(sentAndRead(*m_device, h, 40), report(40));
}

void TestWinHidPipe::cancelEndsOnlyTheWaitingRead() {
    const HidHandlePtr h = openConnected();
    QVERIFY(h);
    // A cancel with no read waiting does nothing to the next read.
    h->cancelRead();
    quint8 in[reportLength] = {};
    QCOMPARE(h->readReport(in, 200), HidReadStatus::TimedOut);

    auto reader = waitingRead(h);
    const auto result = cancelUntilEnded(h, reader);
    QCOMPARE(result.first, HidReadStatus::Cancelled);
    QVERIFY(result.second < 5000);
    // The handle still works.
    QCOMPARE(sentAndRead(*m_device, h, 50), report(50));
}

void TestWinHidPipe::abandonFlagBeforeTheWait() {
    const HidHandlePtr h = openConnected();
    QVERIFY(h);
    std::atomic<bool> stop{true};
    quint8 in[reportLength] = {};
    QElapsedTimer t;
    t.start();
    QCOMPARE(h->readReport(in, 20000, &stop), HidReadStatus::Cancelled);
    QVERIFY(t.elapsed() < 2000);
}

void TestWinHidPipe::closeWakesReaderAndFreesTheDevice() {
    const HidHandlePtr h = openConnected();
    QVERIFY(h);
    auto reader = waitingRead(h);
    QElapsedTimer t;
    t.start();
    h->close();
    QCOMPARE(reader.get().first, HidReadStatus::Closed);
    QVERIFY(t.elapsed() < 5000);
    QVERIFY(h->isClosed());
    quint8 in[reportLength] = {};
    QCOMPARE(h->readReport(in, 100), HidReadStatus::Closed);

    // The system handle is gone: the device can be opened again at once.
    m_device->disconnect();
    const HidHandlePtr again = openConnected();
    QVERIFY(again);
    QCOMPARE(sentAndRead(*m_device, again, 60), report(60));
}

void TestWinHidPipe::peerGoneIsReported() {
    const HidHandlePtr h = openConnected();
    QVERIFY(h);
    // Each failure is warned about with the path and the system's reason.
    const QString path = QRegularExpression::escape(m_device->path());
    expectWarning(QStringLiteral("^cannot read from %1 - .+ \\(error \\d+\\)$").arg(path));
    expectWarning(QStringLiteral("^cannot write to %1 - .+ \\(error \\d+\\)$").arg(path));
    auto reader = waitingRead(h);
    m_device.reset(); // the device leaves
    QCOMPARE(reader.get().first, HidReadStatus::Gone);
    QVERIFY(!h->writeReport(reinterpret_cast<const quint8*>(report(1).constData())));
}

void TestWinHidPipe::purgeDropsWaitingInput() {
    const HidHandlePtr h = openConnected();
    QVERIFY(h);
    // A write to the pipe completes once the pipe holds the message: both wait for the program.
    QVERIFY(m_device->send(report(70)));
    QVERIFY(m_device->send(report(71)));
    h->purge();
    quint8 in[reportLength] = {};
    QCOMPARE(h->readReport(in, 300), HidReadStatus::TimedOut);
    QCOMPARE(sentAndRead(*m_device, h, 72), report(72));
}

// Each refused open is warned about with the path and the system's reason and error number.
void TestWinHidPipe::openErrors() {
    HidOpenError error = HidOpenError::None;
    expectWarning(QStringLiteral("^cannot open  - no path$"));
    QVERIFY(!openHidDevice(QString(), &error));
    QCOMPARE(error, HidOpenError::NotFound);
    const QString missing = QStringLiteral("\\\\.\\pipe\\korvane-no-such-device");
    expectWarning(
        QStringLiteral("^cannot open %1 - .+ \\(error 2\\)$").arg(QRegularExpression::escape(missing)));
    QVERIFY(!openHidDevice(missing, &error));
    QCOMPARE(error, HidOpenError::NotFound);

    // Held by someone else: the one instance is taken.
    const HidHandlePtr first = openConnected();
    QVERIFY(first);
    expectWarning(QStringLiteral("^cannot open %1 - .+ \\(error (231|32)\\)$")
                      .arg(QRegularExpression::escape(m_device->path())));
    QVERIFY(!openHidDevice(m_device->path(), &error));
    QCOMPARE(error, HidOpenError::Busy);
}

QTEST_GUILESS_MAIN(TestWinHidPipe)
#include "tst_win_hid_pipe.moc"
