#pragma once

#include "UpdaterArguments.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

class DownLoadFileHttps;
class FolderLock;
class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryDir;

// Replaces the program with the version the server offers: waits until the program has ended,
// downloads the new version over verified HTTPS into a private folder beside the program, installs
// it with one rename (so the program file is always either the old or the new one), and posts the
// download record. The download is either the program itself or a ZIP package holding it, at its
// root or in one top folder, under the program's file name. Only a program for this machine is
// installed.
class SelfUpdate : public QObject {
    Q_OBJECT
public:
    enum class Stage { Idle, Waiting, Downloading, Installing, Reporting, Done, Failed };
    Q_ENUM(Stage)

    enum class Failure {
        None,
        NoDownload,       // the server named no download
        InsecureDownload, // not an https address: code must not arrive unauthenticated
        PackageManaged,   // the program belongs to a package: the package manager updates it
        NotWritable,      // this user may not replace the program file
        DownloadFailed,
        NoProgram, // the download holds no program for this machine
        InstallFailed,
        Cancelled,
        NoRoom, // the disk is full: downloading or unpacking found no room
    };
    Q_ENUM(Failure)

    struct Timings {
        int pollMs = 250;                // how often the process table is read while waiting
        int stillRunningAfterMs = 15000; // waiting this long, the user is asked to close the program
        int recordTimeoutMs = 15000;     // the download record gives up after this
    };

    explicit SelfUpdate(const UpdaterArguments& arguments, QObject* parent = nullptr);
    ~SelfUpdate() override;

    void setTimings(const Timings& timings) { m_timings = timings; }

    void start();
    // Stops waiting or downloading; the program stays as it was. Ignored once installing began.
    void cancel();

    Stage stage() const { return m_stage; }
    Failure failure() const { return m_failure; }
    QString detail() const { return m_detail; } // technical reason of a failure, for the log
    QString targetPath() const { return m_target; }

signals:
    void stageChanged(SelfUpdate::Stage stage);
    void progress(qreal fraction);
    void programStillRunning();
    void finished(bool ok);

private:
    void setStage(Stage stage);
    void fail(Failure failure, const QString& detail);
    void poll();
    void beginDownload();
    void onDownloaded();
    bool install(const QString& downloaded, QString* error);
    QString findProgram(const QString& downloaded, QString* error);
    void postRecord();
    void onRecordDone();
    void cleanUp();

    UpdaterArguments m_arguments;
    Timings m_timings;
    Stage m_stage = Stage::Idle;
    Failure m_failure = Failure::None;
    QString m_detail;
    QString m_target;
    QTimer m_poll;
    QElapsedTimer m_waited;
    bool m_askedToClose = false;
    std::unique_ptr<QTemporaryDir> m_staging;
    std::unique_ptr<FolderLock> m_stagingLock; // held while the staging folder is in use
    QPointer<DownLoadFileHttps> m_download;
    QNetworkAccessManager* m_network = nullptr;
    QPointer<QNetworkReply> m_record;
    QTimer m_recordTimeout;
    bool m_installed = false;
};
