#pragma once

#include "core/AppContext.h"
#include "core/MainWindowPort.h"
#include "core/PromptTypes.h"
#include "device/firmware/FirmwareImage.h"
#include "device/link/HID_UsbTool.h"
#include "device/link/LinkState.h"
#include "flows/AppFlow.h"
#include "flows/DeviceIdentity.h"
#include "flows/FirmwareUpdateFlow.h"
#include "flows/IdentificationFlow.h"

#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class MainWindow;
}
class CheckUpgrade;
class DataCommunication;
class NetFailure;
class QTimer;
class ServerRetry;
class ServerSettings;
class myPushButton;

// The program's only window: frameless, fixed size, laid out by its form. It drives detection,
// the model list and the firmware update, and is what the server client reports back to.
class MainWindow : public QMainWindow, public MainWindowPort {
    Q_OBJECT
public:
    // The three owners outlive the window. server: the program's server settings, as start-up
    // loads them (the window's requests wait until they are in force).
    MainWindow(AppContext& app, LinkState& link, FirmwareTransfer& firmware, const ServerSettings& server,
               QWidget* parent = nullptr);
    // With the server settings the environment gives, as they are in force already (tests, the
    // form's preview).
    MainWindow(AppContext& app, LinkState& link, FirmwareTransfer& firmware, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Reads what the first frame shows and needs no fonts before the window is built: the title
    // bar's pictures, and the image readers its background needs. For start-up, while the font
    // configuration is still being read.
    static void readFirstPicturesAhead();

    // MainWindowPort: what the server client asks of the window.
    void SetUIState(int state) override;
    void setFirmwareNotes(const QString& notes) override { firmwareFlow->setOfferNotes(notes); }
    void setSoftwareUpdating(bool updating) override { softwareUpdating = updating; }
    void AutoConnectDevice(bool delayed) override;
    void StartFirmwareUpdate(const QString& path) override;

    void ConnectDevice();
    void SetModelButtonsDisabled(bool disabled);
    // From the server's model list, or the cached one when the server gave none.
    void BuildModelList(const QJsonArray& macList);

    struct CoverImages {
        QString normal;
        QString hover;
        bool found = false;
    };
    CoverImages ResolveCoverImages(const QJsonObject& object);

    // Model applications: the current model's application is installed, updated, started and
    // watched by the application flow; these are the window's side of it.
    void LaunchModelApp(bool autolink);
    // Shows a package download that starts.
    void DownloadModelApp(const QString& url, const QString& folder);
    QString FindRunningApp(const QString& name);
    QString AppUpdateNotes(const QJsonObject& object) const;

    // The prompts are handed in so that tests can answer them; by default the standard boxes. The
    // one function answers every question, the one about quitting during a firmware update too
    // (which by default opens with No as its default button).
    void setQuestionBox(QuestionFunc question) {
        askQuestion = question;
        askQuitQuestion = std::move(question);
    }
    void setNoticeBox(NoticeFunc notice) { showNotice = std::move(notice); }

    CheckUpgrade* upgradeClient() const { return checkUpgrade; }
    const QList<myPushButton*>& modelButtonList() const { return modelButtons; }
    QString applicationFolder() const { return appFlow->folder(); }

Q_SIGNALS:
    // Re-emitted for the window by the package downloader.
    void sigProgress(qreal progress);
    void sigDownloadFinished();

public Q_SLOTS:
    void RefreshUI();
    void on_QBtn_RetryLink_clicked();
    // The window's side of the application flow: its download, the download's record, a failed
    // download, and the end of the unpacking (installed, or the package refused).
    void sltProgress(qreal progress);
    void sltDownloadFinished();
    void SlotDownload_Failed();
    void Extrall_ZIPFile();
    // Stops the package download under way; the window goes back to what it showed before it.
    void on_QBtn_CancelDownload_clicked();
    void on_QBtn_upgrade_clicked();
    void on_QBtn_Cancel_clicked();
    void SLOT_SetHexPersent(int n);
    void SLOT_SetHexProcess(const QString& text);
    void SLOT_UpData_ReOpenUSB();
    void SLOT_Close_UpdateHex_Func();
    void SLOT_RestartWait(qint64 remainingMs);
    void on_QBtn_about_clicked();
    void on_QBtn_mini_clicked();
    void on_QBtn_Close_clicked();
    void SLOT_USB_UnLink();
    void SLOT_ReSystemOver();
    void Slot_DemoList_Clicked();
    void Slot_CheckThisHideShow();

protected:
    // The window has no system title bar, so it is dragged by any free spot.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Alt+F4 and the window manager's close: asked first during a firmware update, as the button is.
    void closeEvent(QCloseEvent* event) override;

private:
    // Anything that would start an application, a download or another transfer waits while the
    // firmware flow runs.
    bool firmwareFlowRunning() const { return firmwareFlow->running(); }
    // The firmware flow shown: its steps as the numbered states, its end as the state that follows.
    void onFirmwareState(FirmwareUpdateFlow::State state);
    void onFirmwareFinished(FlowResult result, const QString& reason);
    // How an identification ended, as the status panel says it.
    void onIdentificationFinished(FlowResult result, const QString& reason);
    // A detection asked for during an install, once the install has ended.
    void runPendingDetection();
    void showAccessNotice();
    void forgetAccessNotice();
    // The model list's query failed and no list was kept: the state that says why, when nothing
    // else is shown meanwhile.
    void showServerFailure(const NetFailure& failure);
    bool showsServerState() const;
    // True when detection must wait for a model list, which has then been asked for.
    bool holdDetectionForList();

    // Hot-plug, as the HID tool reports it.
    void onDeviceArrived(const QString& path);
    void onDeviceRemoved(const QString& path);
    void onCloseApp();
    // False when a firmware update runs and the user, asked, keeps it running.
    bool mayQuit();
    QString modelName() const;
    // Model applications: the window's side of their flow.
    void setUpAppFlow(const QString& appFolder);
    void onAppFlowState(AppFlow::State state);
    void onAppFlowFinished(FlowResult result, const QString& reason);
    void onAppMessage(AppFlow::Message message, bool fromOwnLaunch);
    void bringBack();
    // The download's own controls (its Cancel and its size line) beside a narrower bar, or the
    // bar as designed without them; every state change takes them away.
    void showDownloadControls(bool shown);
    void showTransfer(qint64 received, qint64 total, qint64 secondsLeft);
    void showUnpacking();
    // The retry of a failed package download; false when the state shown is not one.
    bool retryAppDownload();

    AppContext& app;
    LinkState& link;
    FirmwareTransfer& firmware;
    std::unique_ptr<Ui::MainWindow> ui;
    HID_UsbTool hidTool;
    CheckUpgrade* checkUpgrade = nullptr;
    bool softwareUpdating = false;
    // A link matches against the model list as it is when the link starts, so no detection starts
    // while the list is missing or being rebuilt (cover downloads run nested event loops in which
    // hot-plug and timers still fire).
    bool modelListComplete = false;
    // Where the press fell inside the window, while the left button drags it.
    std::optional<QPoint> dragOffset;
    QString imagePrefix;
    QList<myPushButton*> modelButtons;
    int shownState = -1;
    IdentificationFlow* identification = nullptr;
    FirmwareUpdateFlow* firmwareFlow = nullptr;
    // The fix for a device without access is told once per arrival, and one notice at a time.
    enum class AccessNotice { NotTold, Showing, Told };
    AccessNotice accessNotice = AccessNotice::NotTold;
    // The version a device came back with from its update, until its detection has shown it.
    QString updatedFirmwareVersion;
    QTimer* detectTimer = nullptr;
    // Asks again for a model list that could not be had.
    ServerRetry* serverRetry = nullptr;
    QString imageFolder;
    // Installs, updates, starts and watches the model applications, and takes their messages.
    AppFlow* appFlow = nullptr;
    // What the window showed when a package download began, to go back to when it is cancelled.
    int stateBeforeDownload = -1;
    QuestionFunc askQuestion;
    QuestionFunc askQuitQuestion;
    NoticeFunc showNotice;
    bool quitQuestionOpen = false;
};
