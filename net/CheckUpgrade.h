#pragma once

#include "core/AppContext.h"
#include "core/PromptTypes.h"
#include "net/NetFailure.h"
#include "net/ServerSettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

class MainWindowPort;
class QNetworkAccessManager;

// The program's client of the maker's server: model list and newest program version at start-up,
// firmware offers for the connected device, firmware and picture downloads, download records.
// Reaches the window through the port it is made with. Runs on the GUI thread.
class CheckUpgrade : public QObject {
    Q_OBJECT
public:
    // Request tags: what a reply handler does with the reply.
    enum RequestTag { TagDownloadLog = 0, TagCollectionInfo = 1, TagFirmwareInfo = 2 };

    using FormFields = QList<QPair<QString, QString>>;

    // app and window outlive the client; window is what it reports back to. server: the program's
    // settings, shared with their owner.
    CheckUpgrade(AppContext& app, const ServerSettings& server, MainWindowPort& window,
                 QObject* parent = nullptr);

    // The prompts live in the widget layer; the window hands them in (questionBox, noticeBox).
    // Without a question callable every question counts as declined; without a notice callable
    // notices only reach the debug output.
    void setQuestionBox(QuestionFunc question) { m_question = std::move(question); }
    void setNoticeBox(NoticeFunc notice) { m_notice = std::move(notice); }

    // Asks for the model list and the newest program version; loadOver follows. Asked again while
    // a query is on its way, it sends nothing more: that query's answer serves both.
    void queryCollectionInfo();
    bool collectionPending() const { return !m_collectionQuery.isNull(); }
    // Why the last collection query failed; None once one has been answered with data.
    NetFailure collectionFailure() const { return m_collectionFailure; }
    // Asks for the newest firmware of the device as it answered.
    void queryFirmwareInfo(const DeviceReport& device);
    // Blocking: returns when the firmware has been fetched, recorded for the device and handed on,
    // or the failure shown.
    void downloadFirmware(const DeviceReport& device);
    // Blocking fetch of url into path: 0 done, -1 refused (not https), failed, over its cap or
    // HTTP status not 200, -2 file not writable. Never blocks longer than the stall time-out;
    // right after a fetch that ran out of time, fails at once.
    int downloadToFile(const QString& url, const QString& path);
    // Same into the firmware folder under the URL's file name, which is returned in path. With a
    // digest (see vouchedSha256), a body whose SHA-256 differs is a failed download (-1, no file).
    int downloadToDocuments(const QString& url, QString& path, const QByteArray& sha256 = QByteArray());
    // Where firmware files are downloaded: a folder of ours below the documents folder.
    static QString firmwareFolder();

    // Nothing is recorded for a device that named no version.
    void saveFirmwareDownloadLog(const DeviceReport& device);
    // Blocking until the server has answered or the request failed.
    void saveAppDownloadLog(const QString& macName, const QString& version);

    QJsonArray macList() const { return m_macList; }
    bool collectionReceived() const { return m_collectionReceived; }
    QString firmwareUrl() const { return m_firmwareUrl; }
    // The version the last firmware offer names ("version"); empty when it names none.
    QString firmwareVersion() const { return m_firmwareVersion; }
    QString updaterPath() const { return m_updaterPath; }

    // Text of an update question: the notes of the interface language, or the default question.
    QString updateNotes(const QJsonObject& object, bool isFirmware) const;

    // Form body in field order, percent-encoded UTF-8 (a space as %20, never "+").
    static QByteArray encodeForm(const FormFields& fields);

signals:
    void closeapp();
    // The server's model list has been received (possibly empty); the same as macList().
    void loadOver(const QJsonArray& macList);

public slots:
    void Upgrade_Software_Func(const QJsonObject& m_dataObj);
    void onRequestError(QNetworkReply::NetworkError error);

private:
    // Kept for the client's life: the collection query and the model pictures reuse its connections.
    QNetworkAccessManager* sharedManager();
    QNetworkReply* getRequest(const QString& path, int tag);
    void postRequest(const QString& path, const FormFields& fields, int tag);
    void handleGetReply(QNetworkReply* reply, int tag);
    void handlePostReply(QNetworkReply* reply, int tag);
    void parseCollectionInfo();
    void handleFirmwareInfo(const QJsonObject& reply);
    void launchUpdater(const QJsonObject& dataObj);
    void resumeAfterFailedUpdate();
    // On the GUI thread, once the pool's start of the updater has returned.
    void updaterStartEnded(bool started, const QString& program);

    AppContext& m_app;
    const ServerSettings m_server;
    MainWindowPort& m_window;
    bool m_collectionReceived = false;
    QJsonObject m_collectionReply;
    QJsonArray m_macList;
    QString m_updaterPath;
    QString m_firmwareUrl;
    QString m_firmwareVersion;
    QByteArray m_firmwareSha256;      // what the offer vouched for; empty: nothing
    bool m_picturesOutOfTime = false; // a picture just ran out of time; see downloadToFile
    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_collectionQuery; // the collection query on its way
    NetFailure m_collectionFailure;

    QuestionFunc m_question;
    NoticeFunc m_notice;
};
