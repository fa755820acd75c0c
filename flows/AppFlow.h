#pragma once

#include "FlowResult.h"
#include "TransferEstimate.h"
#include "core/AppContext.h"
#include "net/NetFailure.h"
#include "platform/ZipExtractor.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

class AppMessageChannel;
class CallHandOver;
class DownLoadFileHttps;
class FolderLock;
class QTimer;

// A model's own application: installed (downloaded and unpacked) when missing or when the user
// accepts an update, started with the launch token, then watched until no model application runs.
// One run starts with launch() and ends with one finished(): Done once the application has been
// started, Failed (failure() says which way, the reason says why) or Cancelled when a newer launch
// took the place of one that had not started its application yet. A started application is then
// watched (Watching, the last state) until applicationsEnded(), or until the front end stops it.
// A package download can be cancelled (cancelDownload()): the run then ends Cancelled with nothing
// of the package left and the installed application as it was.
// Questions to the user go out through the callbacks the front end sets; the flow opens nothing.
// The messages the applications send come in on the channel the flow listens on.
class AppFlow : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,
        Asking,            // the update question is out
        Downloading,       // the package comes in; progress() follows it
        Downloaded,        // the package is complete; unpacked after a pause
        WaitingForOldCopy, // the copy to be replaced still runs; unpacking is tried again
        Unpacking,         // the package is being unpacked, away from this thread
        Starting,          // the pause before the application is started
        Watching,          // a model application runs and is looked for every little while
    };
    Q_ENUM(State)

    // How a run failed, for what the front end shows; the reason carries the details.
    enum class Failure {
        None,
        NotAFileName,   // the model or package name could lead out of the folder
        DownloadFailed, // no package URL, or the download did not start or failed
        DownloadNoRoom, // the disk filled up while the package came in
        BadPackage,     // the package could not be unpacked, or holds no executable of the model
        InstallNoRoom,  // the disk filled up while the package was unpacked
        AlreadyRunning, // a model application runs already (runningApp()); nothing started
        StartFailed,    // the executable could not be started
    };
    Q_ENUM(Failure)

    // What a model application says by message.
    enum class Message { Close, NotSupportModel, RecheckSn };
    Q_ENUM(Message)

    // Answers "update this application?" for the record whose package differs from the installed one.
    using UpdateQuestion = std::function<bool(const ModelInfo& record)>;
    // Tells the user that the copy about to be replaced (its name given) runs; returns when seen.
    using RunningNotice = std::function<void(const QString& runningApp)>;

    // models: the supported models (names of running applications, executables no package may
    // write); the list outlives the flow. folder: where applications are installed, ending in "/".
    // The pauses between the steps are the timing table's.
    AppFlow(const QList<ModelInfo>& models, const QString& folder, QObject* parent = nullptr);
    ~AppFlow() override;

    void setUpdateQuestion(UpdateQuestion question) { m_askUpdate = std::move(question); }
    void setRunningNotice(RunningNotice notice) { m_tellRunning = std::move(notice); }

    // Listens for the messages of the applications started with this title as first argument.
    bool listen(const QString& title);

    // Installs, updates or starts record's application, in "autolink" or "demo" mode. False, and
    // nothing done, while an install runs or the update question is out.
    bool launch(const ModelInfo& record, bool autolink);

    // Stops the package download under way: the run ends Cancelled at once. False, and nothing
    // done, when no package is downloading.
    bool cancelDownload();
    // The run ended because its download was cancelled (until the next run starts).
    bool downloadCancelled() const { return m_downloadCancelled; }
    // Downloads the package of the last run again, without a question, when that run's download
    // failed (not when its package was unusable). False, and nothing done, otherwise.
    bool retryDownload();

    // Watches the model applications: applicationsEnded() once none runs. A run that started one
    // watches by itself.
    void watch();
    void stopWatching();

    // The device the window works with left (noneLeft: no supported device is left), or one arrived:
    // a "close" message counts as this launch's only while its device stayed.
    void deviceLeft(bool noneLeft);
    void deviceArrived();

    // The first model (in list order) whose executable name runs, ".exe" taken off, with an empty
    // name; otherwise name when it runs. Empty when none does. A substring test, as the task list
    // gives it.
    QString findRunningApp(const QString& name) const;

    State state() const { return m_state; }
    // From the start of a package download until the run has finished.
    bool installing() const { return m_installing; }
    Failure failure() const { return m_failure; }
    // With DownloadFailed: what the network and the server had to do with it (None when they had
    // no part, as for a package URL that was never asked for).
    NetFailure downloadNetFailure() const { return m_downloadNetFailure; }
    // The running application the last start or unpacking found.
    QString runningApp() const { return m_runningApp; }
    QString launchToken() const { return m_token; }
    // The model whose package is being installed (empty outside an install).
    const ModelInfo& installRecord() const { return m_installRecord; }
    QString folder() const { return m_folder; }
    bool noDeviceAfterRemoval() const { return m_noDeviceAfterRemoval; }

    // 32 lower-case hex digits: MD5 of macName followed by the first 7 characters of mcuVersion.
    static QString launchTokenFor(const ModelInfo& record);

signals:
    void stateChanged(AppFlow::State state);
    // The package download, 0 to 1.
    void progress(qreal fraction);
    // The same in bytes of the announced size, with the whole seconds the rest will take (-1 while
    // the rate is not known); see TransferEstimate.
    void transferred(qint64 received, qint64 total, qint64 secondsLeft);
    void finished(FlowResult result, const QString& reason);
    // While watching: no model application runs any more.
    void applicationsEnded();
    // fromOwnLaunch: the token is this launch's and its device has not left since.
    void messageReceived(AppFlow::Message message, bool fromOwnLaunch);

private:
    void setState(State state);
    QString executableOf(const QString& macName) const;
    void startDownload();
    void onDownloadFailed(int failure, const NetFailure& net);
    void onDownloaded();
    void unpack();
    void onUnpacked(const ZipExtractor::Result& result);
    void startApplication();
    void finish(FlowResult result, Failure failure, const QString& reason);
    void startWatching();
    void onWatchTick();
    void onChannelMessage(const QString& text);

    const QList<ModelInfo>& m_models;
    const QString m_folder;
    UpdateQuestion m_askUpdate;
    RunningNotice m_tellRunning;
    AppMessageChannel* m_channel = nullptr;
    CallHandOver* m_handOver = nullptr;     // the unpacker's result back on this thread
    std::thread m_unpacker;                 // Unpacking; joined before the flow goes
    QPointer<DownLoadFileHttps> m_download; // Downloading
    TransferEstimate m_estimate;
    QElapsedTimer m_clock;
    bool m_downloadCancelled = false;
    QTimer* m_stepTimer = nullptr;  // the pause before the next step: unpack or start
    QTimer* m_watchTimer = nullptr; // Watching
    State m_state = State::Idle;
    bool m_active = false; // a run has not finished yet
    bool m_installing = false;
    bool m_autolink = false;
    Failure m_failure = Failure::None;
    NetFailure m_downloadNetFailure;
    ModelInfo m_record;        // the run's model
    ModelInfo m_installRecord; // the model whose package is being installed
    QString m_packageName;     // the package's file name in the folder, of our making
    QString m_runningApp;
    QString m_token;
    QStringList m_declined; // updates declined: not offered again in this run of the program
    bool m_removedSinceLaunch = false;
    bool m_noDeviceAfterRemoval = false;
    // Held while an install works in the folder, so that another copy of the program never takes
    // its files for leftovers.
    std::unique_ptr<FolderLock> m_folderLock;
};
