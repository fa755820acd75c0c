#pragma once

#include "core/TsanHandOver.h"
#include "device/hid/HidDevice.h"
#include "device/link/LinkProtocol.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

// The thread of one device link: it sends the frame at the head of the send queue
// and reads reports until the reply is accepted, the time is up or the link is lost.
// Created without a parent on the GUI thread; reports back only through signals.
class DataCommunication : public QThread, public LinkProtocol {
    Q_OBJECT
public:
    // The link works on the shared link state and firmware transfer, which outlive it, and matches
    // version replies against its own copy of the supported models.
    DataCommunication(LinkState& link, FirmwareTransfer& firmware, QList<ModelInfo> models);
    ~DataCommunication() override;

    // GUI thread: no further transaction starts, and a waiting read ends at once.
    void stopThread();

    void Transact();
    bool WriteData();
    void ReadData();

signals:
    void USB_Closed();
    void showProcessBar();
    void submitPersent(int value);
    // The version the device reported and the position of its model in the supported models.
    void readSysDataOver(const QString& deviceVersion, int modelIndex);
    // The version a device reported that matched no model; USB_Closed follows.
    void versionUnmatched(const QString& deviceVersion);
    void readOutDataOver();
    void readOutAllData();
    void reLampDataOver();
    void reDataOver();
    void sendDownPresetFile(bool value);
    void showHexProcess(const QString& text);
    void ReOpenUSB();
    // The device has left to restart; ReOpenUSB follows once waitMs have passed.
    void sigRestartWait(int waitMs);
    void closeUpDateHex();
    void updateEffName();

public slots:
    void SendSYSID(int mID);

protected:
    void run() override;

    void onReadSysDataOver(const QString& version, int modelIndex) override {
        tsan::handOver();
        emit readSysDataOver(version, modelIndex);
    }
    void onVersionUnmatched(const QString& version) override {
        tsan::handOver();
        emit versionUnmatched(version);
    }
    void onUsbClosed() override {
        tsan::handOver();
        emit USB_Closed();
    }
    void onSubmitPersent(int value) override {
        tsan::handOver();
        emit submitPersent(value);
    }
    void onCloseUpDateHex() override {
        // The final acknowledgement: nothing more may be written after it.
        m_paused = true;
        tsan::handOver();
        emit closeUpDateHex();
    }

    // Waits ms, or less when the thread is asked to stop; false once it has been.
    bool pause(int ms);
    // Seconds since the current transaction began.
    double elapsedSeconds() const { return double(m_startTime.nsecsElapsed()) / 1e9; }
    // The link is lost: tell the window, unless it has already dropped the link. A failure of the
    // device (not a stop or a close of ours, not a departure the update waits for) gives its reason,
    // logged as a warning with the device's path.
    void reportLinkLost(const hid::HidHandlePtr& handle = nullptr, const QString& reason = QString());
    // Reads one report into inputReport through a handle that a stop can cancel.
    hid::HidReadStatus readOneReport(const hid::HidHandlePtr& handle, int timeoutMs);

    std::atomic<bool> m_paused{false};
    QElapsedTimer m_startTime;
    double m_elapsed = 0;
    QMutex m_mutex;
    int currentCommand = 0;

private:
    // Firmware-update mode: one update frame and its acknowledgement per step.
    void UpdateStep();
    bool SendNextUpdatePacket();
    bool WaitUpdateReply();
    void QueueConnectStep();
    void QueuePanelSequence();
    void QueueDspSequence();
    void QueueMcuSequence();

    void wakeUp();

    std::mutex m_wakeLock;
    std::condition_variable m_wakeCondition;
    std::atomic<bool> m_abandonRead{false}; // set once, when the thread is asked to stop
    std::mutex m_readingLock;
    hid::HidHandlePtr m_readingHandle;
    // Set by the thread when its body ends; read by the destructor after wait().
    bool m_reportsReleased = false;
};
