#include "device/hid/HidDevice.h"
#include "device/hid/HidLogging.h"

#include <windows.h>

#include <cfgmgr32.h>
// mingw-w64's hid.dll header declares its functions without C linkage.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <condition_variable>
#include <cstring>
#include <vector>

namespace hid {

namespace {

// Device paths are not case-sensitive, and the system spells one path differently in different
// places (enumeration gives lower case, device-change messages often upper case): one spelling here.
QString normalisedPath(const wchar_t* path) {
    return QString::fromWCharArray(path).toLower();
}

std::wstring nativePath(const QString& path) {
    return path.toStdWString();
}

// The system's words for an error, with its number: Wine words some differently and gives other
// numbers than Windows for the same event, so the number is what to compare.
QString systemError(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString words = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    if (text)
        ::LocalFree(text);
    return words.isEmpty() ? QStringLiteral("error %1").arg(error)
                           : QStringLiteral("%1 (error %2)").arg(words).arg(error);
}

HANDLE newEvent() {
    return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); // manual reset, not signalled
}

class WinHidHandle final : public HidHandle {
public:
    WinHidHandle(QString path, HANDLE handle)
        : m_path(std::move(path)), m_handle(handle), m_readEvent(newEvent()), m_writeEvent(newEvent()),
          m_cancelEvent(newEvent()), m_closedEvent(newEvent()) {}

    ~WinHidHandle() override {
        close();
        for (HANDLE e : {m_readEvent, m_writeEvent, m_cancelEvent, m_closedEvent})
            if (e)
                ::CloseHandle(e);
    }

    bool valid() const { return m_readEvent && m_writeEvent && m_cancelEvent && m_closedEvent; }

    QString path() const override { return m_path; }
    bool isClosed() const override { return m_closed.load(); }

    bool writeReport(const quint8* report) override {
        std::lock_guard<std::mutex> writer(m_writeMutex);
        IoUse use(this);
        if (!use)
            return false;
        OVERLAPPED ov{};
        ov.hEvent = m_writeEvent;
        ::ResetEvent(m_writeEvent);
        DWORD done = 0;
        if (!::WriteFile(m_handle, report, reportLength, nullptr, &ov)) {
            const DWORD e = ::GetLastError();
            if (e != ERROR_IO_PENDING)
                return writeFailed(systemError(e));
            // The write waits for the device to take the report, or for the handle to be closed.
            const HANDLE waits[2] = {m_writeEvent, m_closedEvent};
            if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
                ::CancelIoEx(m_handle, &ov);
        }
        if (!::GetOverlappedResult(m_handle, &ov, &done, TRUE))
            return writeFailed(systemError(::GetLastError()));
        if (done != DWORD(reportLength))
            return writeFailed(QStringLiteral("%1 of %2 bytes written").arg(done).arg(reportLength));
        return !m_closed.load();
    }

    HidReadStatus readReport(quint8* report, int timeoutMs, const std::atomic<bool>* abandon) override {
        if (m_closed.load())
            return HidReadStatus::Closed;
        std::unique_lock<std::mutex> reader(m_readMutex);
        IoUse use(this);
        if (!use)
            return HidReadStatus::Closed;
        if (abandon && abandon->load())
            return HidReadStatus::Cancelled;

        // A report the system has already buffered completes the read at once: "satisfied at once".
        bool waited = false;
        quint64 generation = 0;
        const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(qMax(0, timeoutMs));
        HidReadStatus status = HidReadStatus::TimedOut;
        for (;;) {
            OVERLAPPED ov{};
            ov.hEvent = m_readEvent;
            ::ResetEvent(m_readEvent);
            if (::ReadFile(m_handle, m_partial + m_partialLength, DWORD(reportLength - m_partialLength),
                           nullptr, &ov) ||
                ::GetLastError() == ERROR_MORE_DATA) {
                status = take(&ov);
                if (status == HidReadStatus::Ready)
                    break;
                if (status != HidReadStatus::TimedOut)
                    break;
                continue; // part of a report: read on
            }
            const DWORD e = ::GetLastError();
            if (e != ERROR_IO_PENDING) {
                status = m_closed.load() ? HidReadStatus::Closed : readFailed(systemError(e));
                break;
            }

            if (!waited) {
                waited = true;
                std::lock_guard<std::mutex> g(m_wakeMutex);
                generation = m_cancelGeneration;
                ++m_waiters;
            }
            // The stop flag is read after registering as a waiter: a cancel that came before the
            // registration is seen here, one that comes after bumps the generation.
            if (abandon && abandon->load()) {
                ::CancelIoEx(m_handle, &ov);
                status = take(&ov) == HidReadStatus::Ready ? HidReadStatus::Ready : HidReadStatus::Cancelled;
                break;
            }
            const ULONGLONG now = ::GetTickCount64();
            const DWORD left = now >= deadline ? 0 : DWORD(deadline - now);
            const HANDLE waits[3] = {m_readEvent, m_cancelEvent, m_closedEvent};
            const DWORD w = ::WaitForMultipleObjects(3, waits, FALSE, left);
            if (w == WAIT_OBJECT_0) {
                status = take(&ov);
                if (status == HidReadStatus::TimedOut)
                    continue;
                break;
            }
            // Timed out, cancelled or closed: the read in flight is called off, and whatever it
            // still brought in stays for the next read instead of being lost.
            ::CancelIoEx(m_handle, &ov);
            status = take(&ov);
            if (status == HidReadStatus::Ready)
                break; // a whole report came in just in time
            if (status == HidReadStatus::Gone && !m_closed.load())
                break;
            if (m_closed.load() || w == WAIT_OBJECT_0 + 2)
                status = HidReadStatus::Closed;
            else if (w == WAIT_OBJECT_0 + 1) {
                std::lock_guard<std::mutex> g(m_wakeMutex);
                status = m_cancelGeneration != generation || (abandon && abandon->load())
                             ? HidReadStatus::Cancelled
                             : HidReadStatus::TimedOut;
                if (status == HidReadStatus::TimedOut && ::GetTickCount64() < deadline)
                    continue; // a cancel meant for no one
            } else
                status = HidReadStatus::TimedOut;
            break;
        }
        if (waited) {
            std::lock_guard<std::mutex> g(m_wakeMutex);
            if (--m_waiters == 0)
                ::ResetEvent(m_cancelEvent);
        }
        if (status == HidReadStatus::Ready) {
            deliver(report);
            return waited ? HidReadStatus::Completed : HidReadStatus::Ready;
        }
        if (abandon && abandon->load() && status == HidReadStatus::TimedOut)
            return HidReadStatus::Cancelled;
        return status;
    }

    void cancelRead() override {
        std::lock_guard<std::mutex> g(m_wakeMutex);
        if (m_waiters == 0)
            return;
        ++m_cancelGeneration;
        ::SetEvent(m_cancelEvent);
    }

    void purge() override {
        if (m_closed.load())
            return;
        std::unique_lock<std::mutex> reader(m_readMutex, std::try_to_lock);
        // A reader in progress owns the partial report; purging under it would tear the report.
        if (!reader.owns_lock())
            return;
        IoUse use(this);
        if (!use)
            return;
        m_partialLength = 0;
        // The HID driver's own queue first; then whatever input can be read without waiting.
        ::HidD_FlushQueue(m_handle);
        quint8 sink[reportLength];
        for (int i = 0; i < 256; ++i) {
            OVERLAPPED ov{};
            ov.hEvent = m_readEvent;
            ::ResetEvent(m_readEvent);
            DWORD got = 0;
            if (!::ReadFile(m_handle, sink, sizeof sink, nullptr, &ov)) {
                const DWORD e = ::GetLastError();
                if (e == ERROR_IO_PENDING) {
                    ::CancelIoEx(m_handle, &ov);
                    ::GetOverlappedResult(m_handle, &ov, &got, TRUE);
                    break;
                }
                if (e != ERROR_MORE_DATA)
                    break;
            }
            ::GetOverlappedResult(m_handle, &ov, &got, TRUE);
        }
    }

    void close() override {
        if (m_closed.exchange(true))
            return;
        ::SetEvent(m_closedEvent);
        // Calls off every read and write in flight, in any thread; they return promptly.
        ::CancelIoEx(m_handle, nullptr);
        {
            // The handle is closed only once no call uses it, so its number is never reused under
            // a reader. Another open of the device may follow as soon as this returns.
            std::unique_lock<std::mutex> lock(m_ioMutex);
            m_ioDone.wait_for(lock, std::chrono::seconds(5), [this] { return m_inFlight == 0; });
        }
        ::CloseHandle(m_handle);
    }

private:
    // Marks a call that uses the system handle; false once the handle is closed.
    class IoUse {
    public:
        explicit IoUse(WinHidHandle* h) : m_h(h) {
            std::lock_guard<std::mutex> lock(h->m_ioMutex);
            m_ok = !h->m_closed.load();
            if (m_ok)
                ++h->m_inFlight;
        }
        ~IoUse() {
            if (!m_ok)
                return;
            std::lock_guard<std::mutex> lock(m_h->m_ioMutex);
            if (--m_h->m_inFlight == 0)
                m_h->m_ioDone.notify_all();
        }
        explicit operator bool() const { return m_ok; }

    private:
        WinHidHandle* m_h;
        bool m_ok = false;
    };

    // A handle closed meanwhile fails by design, not by the device: no warning then.
    bool writeFailed(const QString& reason) {
        if (!m_closed.load())
            qCWarning(lcHid).noquote() << "cannot write to" << m_path << "-" << reason;
        return false;
    }

    HidReadStatus readFailed(const QString& reason) {
        if (!m_closed.load())
            qCWarning(lcHid).noquote() << "cannot read from" << m_path << "-" << reason;
        return HidReadStatus::Gone;
    }

    // Result of a read that has ended: Ready once a whole report is in, TimedOut when more is
    // needed, Gone when the device failed it.
    HidReadStatus take(OVERLAPPED* ov) {
        DWORD got = 0;
        if (!::GetOverlappedResult(m_handle, ov, &got, TRUE)) {
            const DWORD e = ::GetLastError();
            if (e == ERROR_MORE_DATA) {
                // A message longer than a report: what fits was taken, the rest follows.
            } else if (e == ERROR_OPERATION_ABORTED) {
                return HidReadStatus::TimedOut;
            } else {
                return readFailed(systemError(e));
            }
        }
        m_partialLength += int(got);
        return m_partialLength >= reportLength ? HidReadStatus::Ready : HidReadStatus::TimedOut;
    }

    void deliver(quint8* report) {
        // The system gives the report ID in byte 0; ours is always 0.
        report[0] = 0;
        std::memcpy(report + 1, m_partial + 1, reportDataLength);
        m_partialLength = 0;
    }

    const QString m_path;
    const HANDLE m_handle;
    const HANDLE m_readEvent;
    const HANDLE m_writeEvent;
    const HANDLE m_cancelEvent;
    const HANDLE m_closedEvent;
    std::atomic<bool> m_closed{false};

    std::mutex m_readMutex; // one reader at a time owns m_partial
    quint8 m_partial[reportLength] = {};
    int m_partialLength = 0;
    std::mutex m_writeMutex;

    std::mutex m_wakeMutex;
    quint64 m_cancelGeneration = 0;
    int m_waiters = 0;

    std::mutex m_ioMutex;
    std::condition_variable m_ioDone;
    int m_inFlight = 0;
};

QString instanceId(DEVINST instance) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return QString();
    return QString::fromWCharArray(id);
}

// The USB device the HID interface belongs to: its instance ID stays the same when the device
// comes back on the same port (or anywhere, when it has a serial number). Where the system cannot
// name the parent (Wine's CM_Get_Parent is a stub), the HID device's own instance ID, which the
// system derives from the parent's and so keeps for the same port too.
QString parentInstance(DEVINST instance) {
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, instance, 0) == CR_SUCCESS) {
        const QString id = instanceId(parent);
        if (!id.isEmpty())
            return id;
    }
    return instanceId(instance);
}

} // namespace

QList<HidDeviceInfo> enumerateHidDevices() {
    QList<HidDeviceInfo> result;
    GUID hidClass;
    ::HidD_GetHidGuid(&hidClass);
    const HDEVINFO set =
        ::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return result;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA itf{};
        itf.cbSize = sizeof itf;
        if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &itf))
            break;
        DWORD size = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set, &itf, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            continue;
        std::vector<char> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!::SetupDiGetDeviceInterfaceDetailW(set, &itf, detail, size, nullptr, &device))
            continue;
        // No access rights and shared: enough for the attributes, and works while another
        // program holds the device.
        const HANDLE h = ::CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        const bool ok = ::HidD_GetAttributes(h, &attributes);
        ::CloseHandle(h);
        if (!ok)
            continue;
        HidDeviceInfo info;
        info.path = normalisedPath(detail->DevicePath);
        info.vendorId = attributes.VendorID;
        info.productId = attributes.ProductID;
        info.versionNumber = attributes.VersionNumber;
        info.location = parentInstance(device.DevInst);
        result.append(info);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return result;
}

HidHandlePtr openHidDevice(const QString& path, HidOpenError* error) {
    auto fail = [error, &path](HidOpenError e, const QString& reason) {
        qCWarning(lcHid).noquote() << "cannot open" << path << "-" << reason;
        if (error)
            *error = e;
        return HidHandlePtr();
    };
    if (path.isEmpty())
        return fail(HidOpenError::NotFound, QStringLiteral("no path"));
    // Share mode 0: nobody else may open the device while we hold it.
    const HANDLE h = ::CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_INVALID_NAME:
            return fail(HidOpenError::NotFound, systemError(e));
        case ERROR_ACCESS_DENIED:
            return fail(HidOpenError::AccessDenied, systemError(e));
        case ERROR_SHARING_VIOLATION:
        case ERROR_PIPE_BUSY:
            return fail(HidOpenError::Busy, systemError(e));
        default:
            return fail(HidOpenError::Failed, systemError(e));
        }
    }
    auto handle = std::make_shared<WinHidHandle>(path, h);
    if (!handle->valid()) // closes h with the handle
        return fail(HidOpenError::Failed,
                    QStringLiteral("no event objects: ") + systemError(::GetLastError()));
    if (error)
        *error = HidOpenError::None;
    return handle;
}

} // namespace hid
