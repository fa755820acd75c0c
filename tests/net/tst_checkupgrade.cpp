#include "NetFixture.h"
#include "RecordingWindow.h"

#include "core/AppContext.h"
#include "net/CheckUpgrade.h"
#include "net/ComputerId.h"
#include "net/ServerSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

const QString firmwareApi = QStringLiteral("api/v2/machine/pcFirmwareInfo");
const QString collectionApi = QStringLiteral("api/v1/machine/collectionInfo");
const QString recordApi = QStringLiteral("api/v1/machine/saveDownloadLog");

QJsonArray notes(std::initializer_list<std::pair<const char*, const char*>> entries) {
    QJsonArray array;
    for (const auto& e : entries)
        array.append(QJsonObject{{"lang", e.first}, {"log", e.second}});
    return array;
}

QString documentsDir() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

struct Question {
    QString title;
    QString text;
};

} // namespace

class TestCheckUpgrade : public QObject {
    Q_OBJECT

    NetFixture sample; // the sample catalogue, for everything but the collection replies
    std::unique_ptr<AppContext> app;
    ServerSettings settings; // the program's, as the clients below share them
    RecordingWindow* window = nullptr;
    QList<Question> questions;
    bool answerYes = false;

    // A client wired as the window wires it: questions recorded and answered as the test says.
    CheckUpgrade* newClient() {
        auto* client = new CheckUpgrade(*app, settings, *window, this);
        client->setQuestionBox([this](const QString& title, const QString& text) {
            questions.append({title, text});
            return answerYes;
        });
        return client;
    }

    // The client lets go of every reply once it has been handled.
    static bool repliesHandled(CheckUpgrade* client) {
        return client->findChildren<QNetworkReply*>().isEmpty();
    }

    // How many connections the sample server has served; each call counts its own.
    int serverConnections() {
        QNetworkAccessManager manager;
        const std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(QUrl(sample.server().origin().toString() + "/_connections"))));
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished() && !done.wait(20000))
            return -1;
        return reply->readAll().trimmed().toInt();
    }

    // Sends the collection query to a server on a catalogue with this appList.
    CheckUpgrade* queryCollection(NetFixture& server, const QJsonArray& appList,
                                  const QJsonObject& dataFields = {}) {
        if (!server.startWith(appList, NetFixture::sampleOffers(), dataFields))
            return nullptr;
        server.use(settings);
        CheckUpgrade* client = newClient();
        client->queryCollectionInfo();
        return client;
    }

private slots:
    void initTestCase() { QVERIFY(sample.start()); }

    void init() {
        app = std::make_unique<AppContext>();
        window = new RecordingWindow;
        questions.clear();
        answerYes = false;
        sample.use(settings);
        QVERIFY(sample.fault("clear"));
    }

    void cleanup() {
        qDeleteAll(findChildren<CheckUpgrade*>());
        delete window;
        window = nullptr;
        app.reset();
    }

    // The model list is stored and announced before the version is looked at; only the exact
    // application version asks nothing. Declining clears the flag and lets detection go on.
    void collectionVersion_data() {
        QTest::addColumn<QJsonValue>("version");
        QTest::addColumn<bool>("asks");
        QTest::newRow("same") << QJsonValue("V1.0.0") << false;
        QTest::newRow("higher") << QJsonValue("V1.0.1") << true;
        QTest::newRow("lower") << QJsonValue("V0.9.9") << true;
        QTest::newRow("other case") << QJsonValue("v1.0.0") << true;
        QTest::newRow("empty") << QJsonValue("") << true;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << true;
    }
    void collectionVersion() {
        QFETCH(QJsonValue, version);
        QFETCH(bool, asks);
        QJsonObject app{{"url", "@ORIGIN@/files/korvane/KORVANE-V1.0.0.zip"}};
        if (!version.isUndefined())
            app.insert("version", version);

        NetFixture server;
        QVERIFY(server.startWith(QJsonArray{app}, {}));
        server.use(settings);
        CheckUpgrade* client = newClient();
        int modelsAtLoadOver = -1;
        int questionsAtLoadOver = -1;
        connect(client, &CheckUpgrade::loadOver, this, [&] {
            modelsAtLoadOver = client->macList().size();
            questionsAtLoadOver = questions.size();
        });
        QSignalSpy loadOver(client, &CheckUpgrade::loadOver);
        client->queryCollectionInfo();
        QVERIFY(loadOver.wait(20000));

        QCOMPARE(modelsAtLoadOver, 3);
        QCOMPARE(questionsAtLoadOver, 0);
        QVERIFY(client->collectionReceived());
        QCOMPARE(client->macList().at(0).toObject().value("macName").toString(), QStringLiteral("AUREL-200"));
        QCOMPARE(questions.size(), asks ? 1 : 0);
        if (asks) {
            QCOMPARE(questions.first().title, QStringLiteral("KORVANE软件更新"));
            QCOMPARE(questions.first().text, QStringLiteral("检测到有新版本软件，是否更新？"));
            QCOMPARE(window->calls, (QStringList{"setSoftwareUpdating(true)", "setSoftwareUpdating(false)",
                                                 "AutoConnectDevice(true)"}));
        } else {
            QVERIFY(window->calls.isEmpty());
        }
        QCOMPARE(loadOver.size(), 1);
    }

    // Yes hands the update object to the updater, which starts with its four arguments.
    void collectionAcceptedStartsUpdater_data() {
        QTest::addColumn<QJsonArray>("appList");
        QTest::addColumn<QString>("updateObject");
        QTest::newRow("with url") << QJsonArray{QJsonObject{{"version", "V2.0.0"},
                                                            {"url", "https://h.example/K 2.zip"}}}
                                  << R"({"macName":"KORVANE","pcUrl":"https://h.example/K 2.zip"})";
        QTest::newRow("without url") << QJsonArray{QJsonObject{{"version", "V2.0.0"}}}
                                     << R"({"macName":"KORVANE"})";
        // The digest the server vouches for the download by travels with it to the updater.
        QTest::newRow("with url and sha256")
            << QJsonArray{QJsonObject{
                   {"version", "V2.0.0"}, {"url", "https://h.example/K.zip"}, {"sha256", "AB12"}}}
            << R"({"macName":"KORVANE","pcUrl":"https://h.example/K.zip","sha256":"AB12"})";
    }
    void collectionAcceptedStartsUpdater() {
        QFETCH(QJsonArray, appList);
        QFETCH(QString, updateObject);
        answerYes = true;
        NetFixture server;
        CheckUpgrade* client = queryCollection(server, appList);
        QVERIFY(client);
        QSignalSpy closeapp(client, &CheckUpgrade::closeapp);
        QVERIFY(closeapp.wait(20000));

        QCOMPARE(questions.size(), 1);
        QCOMPARE(window->calls, QStringList{"setSoftwareUpdating(true)"});
        const QString argsFile = client->updaterPath() + ".args";
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argsFile), 20000);
        const QStringList args = QString::fromUtf8(readAll(argsFile)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(args, (QStringList{updateObject, QCoreApplication::applicationFilePath(),
                                    server.baseUrl() + "api/v1/machine/saveCollectionDownloadLog",
                                    "type=2&collectionName=KORVANE&originVersion=V1.0.0&equipmentId=" +
                                        computerId()}));
        QFile::remove(argsFile);
    }

    // An old updater copy, even a read-only one, is replaced without a prompt; without an updater
    // to write out the user is told and the program keeps running.
    void updaterWrittenOut() {
        QList<Question> notices;
        CheckUpgrade* client = newClient();
        client->setNoticeBox([&notices](const QString& title, const QString& text) {
            notices.append({title, text});
        });
        QSignalSpy closeapp(client, &CheckUpgrade::closeapp);
        const QJsonObject update{{"macName", "KORVANE"}};

        client->Upgrade_Software_Func(update);
        QVERIFY(closeapp.wait(20000));
        const QString path = client->updaterPath();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path + ".args"), 20000);
        QFile::remove(path + ".args");
        QVERIFY(QFileInfo(path).isExecutable());

#ifndef Q_OS_UNIX
        QSKIP("the stand-in updater is a shell script: under Wine it runs as a Linux process whose "
              "file stays held, so it can be neither replaced nor removed here");
#endif
        writeFile(path, "#!/bin/sh\nexit 0\n");
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner));
        client->Upgrade_Software_Func(update);
        QVERIFY(closeapp.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path + ".args"), 20000);
        QFile::remove(path + ".args");
        QVERIFY(notices.isEmpty());

        QFile::remove(path);
        Q_CLEANUP_RESOURCE(updater);
        client->Upgrade_Software_Func(update);
        Q_INIT_RESOURCE(updater);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().title, QStringLiteral("提示"));
        QCOMPARE(notices.first().text, QStringLiteral("无法运行更新程序"));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(closeapp.size(), 2);
    }

    // The updater starts on a pool thread; the client may be gone before that start returns (the
    // window closed meanwhile). The start still happens and nothing touches the deleted client.
    void clientDeletedWhileUpdaterStarts() {
        CheckUpgrade* client = newClient();
        client->Upgrade_Software_Func(QJsonObject{{"macName", "KORVANE"}});
        const QString path = client->updaterPath();
        delete client;
        QVERIFY(QThreadPool::globalInstance()->waitForDone(20000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path + ".args"), 20000);
        QFile::remove(path + ".args");
    }

    // A first element that is no object leaves the version check to "data"'s own fields.
    void collectionAppListNotObjects_data() {
        QTest::addColumn<QJsonObject>("dataFields");
        QTest::addColumn<int>("questions");
        QTest::newRow("data names our version") << QJsonObject{{"version", "V1.0.0"}, {"url", "x"}} << 0;
        QTest::newRow("data names another version") << QJsonObject{{"version", "V2.0.0"}, {"url", "x"}} << 1;
        QTest::newRow("data names no version") << QJsonObject() << 1;
    }
    void collectionAppListNotObjects() {
        QFETCH(QJsonObject, dataFields);
        QFETCH(int, questions);
        NetFixture server;
        // The element after the first is an object naming our version: it must not be read.
        CheckUpgrade* client =
            queryCollection(server, QJsonArray{42, QJsonObject{{"version", "V1.0.0"}}}, dataFields);
        QVERIFY(client);
        QSignalSpy loadOver(client, &CheckUpgrade::loadOver);
        QVERIFY(loadOver.wait(20000));
        QCOMPARE(this->questions.size(), questions);
    }

    // Notes are picked in the interface language; the first match wins.
    void collectionNotesLanguage_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("English: first of two en") << int(LanguageEnglish) << "first en";
        QTest::newRow("Spanish shows es") << int(LanguageSpanish) << "notas";
        QTest::newRow("Chinese") << int(LanguageChinese) << "中文说明";
        QTest::newRow("unset language reads en") << int(LanguageUnset) << "first en";
    }
    void collectionNotesLanguage() {
        QFETCH(int, language);
        QFETCH(QString, text);
        app->languageCode = language;
        NetFixture server;
        // The server refuses a langMark other than "zh" or "en": the reply itself proves the mark.
        CheckUpgrade* client = queryCollection(
            server,
            QJsonArray{QJsonObject{
                {"version", "V1.1.0"},
                {"updateLog",
                 notes({{"zh", "中文说明"}, {"en", "first en"}, {"es", "notas"}, {"en", "second en"}})}}});
        QVERIFY(client);
        QSignalSpy loadOver(client, &CheckUpgrade::loadOver);
        QVERIFY(loadOver.wait(20000));
        QVERIFY(client->collectionReceived());
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions.first().text, text);
    }

    // Whatever goes wrong, the window's wait ends with nothing received, so it takes its cached
    // list: a failed GET and an answer that is not the expected JSON alike. No version question.
    void collectionFailures_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("status 500") << "status PATH 500";
        QTest::newRow("invalid JSON") << "invalid-json PATH";
        QTest::newRow("no data") << "no-data PATH";
        QTest::newRow("HTML page") << "html PATH";
        QTest::newRow("nested 100000 deep") << "deep-json PATH 100000";
        QTest::newRow("body that never ends") << "endless PATH";
        QTest::newRow("valid JSON over the cap") << "pad PATH 5000000";
        QTest::newRow("stalled before the headers") << "stall PATH";
        QTest::newRow("stalled mid-body") << "stall PATH 10";
    }
    void collectionFailures() {
        QFETCH(QString, fault);
        const ScopedNetLimits limits(0.1);
        // Asks for a new version, so a question would show if the reply were used.
        QVERIFY(sample.server().setAppVersion("V9.9.9"));
        QVERIFY(sample.fault(QString(fault).replace("PATH", sample.apiPath(collectionApi))));
        CheckUpgrade* client = newClient();
        QSignalSpy spy(client, &CheckUpgrade::loadOver);
        QElapsedTimer timer;
        timer.start();
        client->queryCollectionInfo();
        QTRY_VERIFY_WITH_TIMEOUT(repliesHandled(client), 20000);
        QCOMPARE(spy.size(), 1);
        QVERIFY(!client->collectionReceived());
        QVERIFY(client->macList().isEmpty());
        QVERIFY(questions.isEmpty());
        QVERIFY(window->calls.isEmpty());
        qInfo() << "collection query ended after" << timer.elapsed() << "ms";
        QVERIFY(sample.fault("clear"));
        QVERIFY(sample.server().setAppVersion("V1.0.0"));
    }

    // The list the window gets is bounded: the model cap, no model with an overlong name, notes
    // cut to their cap; what is kept stays in order.
    void collectionBounded() {
        NetLimits caps;
        caps.modelCount = 5;
        caps.nameChars = 10;
        caps.notesChars = 8;
        const ScopedNetLimits limits(1.0, caps);
        QJsonArray models;
        models.append(QJsonObject{{"macName", QString(11, 'L')}});
        models.append(7);
        for (int i = 0; i < 8; ++i)
            models.append(QJsonObject{{"macName", QString("M%1").arg(i)},
                                      {"updateLog", notes({{"en", "0123456789abc"}})}});
        NetFixture server;
        QVERIFY(server.startWith({}, {}));
        QVERIFY(server.server().setCollection(
            QJsonDocument(QJsonObject{{"product", "KORVANE"}, {"macList", models}}).toJson()));
        server.use(settings);
        CheckUpgrade* client = newClient();
        QSignalSpy loadOver(client, &CheckUpgrade::loadOver);
        client->queryCollectionInfo();
        QVERIFY(loadOver.wait(20000));
        const QJsonArray list = client->macList();
        QCOMPARE(list.size(), 6);
        QCOMPARE(list.at(0).toInt(), 7);
        for (int i = 0; i < 5; ++i) {
            const QJsonObject model = list.at(i + 1).toObject();
            QCOMPARE(model.value("macName").toString(), QString("M%1").arg(i));
            QCOMPARE(model.value("updateLog").toArray().at(0).toObject().value("log").toString(),
                     QStringLiteral("01234567"));
        }
    }

    // The body goes out percent-encoded in field order, with the form headers.
    void firmwareQueryBody() {
        window->modelName = "DSP 100&B=#+";
        window->deviceVersion = "V1.2 ü";
        CheckUpgrade* client = newClient();
        client->queryFirmwareInfo(window->device());
        QTRY_VERIFY_WITH_TIMEOUT(repliesHandled(client), 20000);
        QCOMPARE(window->states, QList<int>{2});
        const QList<RefServer::Post> posts = sample.posts(firmwareApi);
        QVERIFY(!posts.isEmpty());
        QCOMPARE(posts.last().body,
                 QByteArray("macName=DSP%20100%26B%3D%23%2B&firmwareVersion=V1.2%20%C3%BC&type=1"));
        QCOMPARE(posts.last().contentType, QStringLiteral("application/x-www-form-urlencoded"));
    }

    void firmwareReply_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("firmwareFile");
        QTest::newRow("offer") << "AUREL-200"
                               << "AUR2001V100"
                               << "" << QList<int>{21} << "Firmware AUR2001V110: smoother volume control."
                               << "firmware/AUREL-200_V110.bin";
        QTest::newRow("data as an array")
            << "AUREL-200"
            << "AUR2001V100"
            << "data-array" << QList<int>{21} << "Firmware AUR2001V110: smoother volume control."
            << "firmware/AUREL-200_V110.bin";
        QTest::newRow("no offer: empty data") << "AUREL-200"
                                              << "AUR2001V110"
                                              << "" << QList<int>{2} << ""
                                              << "";
        QTest::newRow("no data") << "AUREL-200"
                                 << "AUR2001V100"
                                 << "no-data" << QList<int>{2} << ""
                                 << "";
        QTest::newRow("POST fails") << "AUREL-200"
                                    << "AUR2001V100"
                                    << "status 503" << QList<int>{2} << ""
                                    << "";
        // An answer that is not the expected JSON is a failed request: no offer.
        for (const char* fault : {"invalid-json", "html", "deep-json 100000", "endless", "stall", "stall 5"})
            QTest::newRow(fault) << "AUREL-200"
                                 << "AUR2001V100" << fault << QList<int>{2} << ""
                                 << "";
    }
    void firmwareReply() {
        QFETCH(QString, model);
        QFETCH(QString, version);
        QFETCH(QString, fault);
        QFETCH(QList<int>, states);
        QFETCH(QString, notes);
        QFETCH(QString, firmwareFile);
        const ScopedNetLimits limits(0.1);
        app->languageCode = LanguageEnglish;
        if (!fault.isEmpty()) {
            QStringList words = fault.split(' ');
            words.insert(1, sample.apiPath(firmwareApi));
            QVERIFY(sample.fault(words.join(' ')));
        }
        window->modelName = model;
        window->deviceVersion = version;
        CheckUpgrade* client = newClient();
        client->queryFirmwareInfo(window->device());
        QTRY_VERIFY_WITH_TIMEOUT(repliesHandled(client), 20000);
        QCOMPARE(window->states, states);
        QCOMPARE(window->notes, notes);
        QCOMPARE(client->firmwareUrl(), firmwareFile.isEmpty() ? QString() : sample.fileUrl(firmwareFile));
    }

    // An offer without notes in the interface language shows the default question; the client
    // compares no versions: any offer is one.
    void firmwareOfferDefaultNotes() {
        app->languageCode = LanguageSpanish;
        QJsonArray offers = NetFixture::sampleOffers();
        QJsonObject offer = offers.at(0).toObject();
        offer.insert("updateLog", notes({{"en", "english only"}}));
        offers.replace(0, offer);
        NetFixture server;
        QVERIFY(server.startWith({}, offers));
        server.use(settings);
        window->modelName = "AUREL-200";
        window->deviceVersion = "AUR2001V100";
        CheckUpgrade* client = newClient();
        client->queryFirmwareInfo(window->device());
        QTRY_VERIFY_WITH_TIMEOUT(repliesHandled(client), 20000);
        QCOMPARE(window->states, QList<int>{21});
        QCOMPARE(window->notes, QStringLiteral("检测到有新固件，是否更新？"));
    }

    // downloadToFile: 0 written, -1 status not 200, -2 not writable or not written whole; an
    // existing file stays untouched unless the new one came whole.
    void downloadToFile_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<int>("result");
        QTest::newRow("200") << "covers/cassia-8.png"
                             << "" << true << 0;
        QTest::newRow("404") << "covers/none.png"
                             << "" << true << -1;
        QTest::newRow("500") << "covers/cassia-8.png"
                             << "status" << true << -1;
        QTest::newRow("redirect is not followed") << "covers/cassia-8.png"
                                                  << "redirect" << true << -1;
        QTest::newRow("folder missing") << "covers/cassia-8.png"
                                        << "" << false << -2;
        QTest::newRow("disk full") << "covers/cassia-8.png"
                                   << "disk full" << true << -2;
    }
    void downloadToFile() {
        QFETCH(QString, file);
        QFETCH(QString, fault);
        QFETCH(bool, folderExists);
        QFETCH(int, result);
        if (fault == "status")
            QVERIFY(sample.fault("status /files/" + file + " 500"));
        else if (fault == "redirect")
            QVERIFY(sample.fault("redirect /files/" + file + " 1"));
        else if (fault == "truncate")
            QVERIFY(sample.fault("truncate /files/" + file + " 100"));
        QTemporaryDir dir;
        const QString target = folderExists ? dir.filePath("cover.png") : dir.filePath("no/such/cover.png");
        if (folderExists)
            writeFile(target, "old picture");
        CheckUpgrade* client = newClient();
#ifndef Q_OS_UNIX
        if (fault == "disk full")
            QSKIP("no per-process file size limit here to play a full disk");
#else
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (fault == "disk full") {
            struct rlimit small = saved;
            small.rlim_cur = 64; // bytes a file may grow to: less than the picture
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        }
#endif
        const int returned = client->downloadToFile(sample.fileUrl(file), target);
#ifdef Q_OS_UNIX
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
#endif
        QCOMPARE(returned, result);
        // A failure never leaves a shortened file: an older one stays as it was.
        if (result == 0)
            QCOMPARE(readAll(target), NetFixture::sampleFile(file));
        else if (folderExists)
            QCOMPARE(readAll(target), QByteArray("old picture"));
    }

    // The collection query and the pictures asked for after it go over one kept-alive connection,
    // not a TLS handshake each.
    void listRequestsShareOneConnection() {
        const int before = serverConnections();
        QVERIFY(before > 0);
        CheckUpgrade* client = newClient();
        QSignalSpy loaded(client, &CheckUpgrade::loadOver);
        client->queryCollectionInfo();
        QVERIFY(loaded.wait(20000));
        QTemporaryDir dir;
        for (const QString file :
             {"covers/aurel-200-normal.png", "covers/cassia-8.png", "covers/borin-410-hover.png"})
            QCOMPARE(client->downloadToFile(sample.fileUrl(file), dir.filePath(QFileInfo(file).fileName())),
                     0);
        // Its own connection and this count's. The server tells connections apart by the client's
        // port, which the system may hand out again once an earlier connection has closed, so the
        // count can come out low, never high; a handshake per request would make it five.
        const int opened = serverConnections() - before;
        QVERIFY2(opened <= 2, qPrintable(QString::number(opened)));
    }

    // A picture that runs out of time ends within the stall time-out; the pictures asked for
    // straight after it fail at once, and once the event loop has run they are fetched again.
    void stalledPictureCostsOneTimeOut() {
        const ScopedNetLimits limits(0.05);
        QVERIFY(sample.fault("stall /files/covers/aurel-200-normal.png 100"));
        QTemporaryDir dir;
        CheckUpgrade* client = newClient();
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(client->downloadToFile(sample.fileUrl("covers/aurel-200-normal.png"), dir.filePath("a.png")),
                 -1);
        const qint64 stalled = timer.elapsed();
        QCOMPARE(client->downloadToFile(sample.fileUrl("covers/cassia-8.png"), dir.filePath("c.png")), -1);
        QCOMPARE(client->downloadToFile(sample.fileUrl("covers/borin-410-normal.png"), dir.filePath("b.png")),
                 -1);
        qInfo() << "stalled picture ended after" << stalled << "ms, the two after it after"
                << timer.elapsed() - stalled << "ms";
        QVERIFY(!QFile::exists(dir.filePath("a.png")) && !QFile::exists(dir.filePath("c.png")));
        QCoreApplication::processEvents();
        QCOMPARE(client->downloadToFile(sample.fileUrl("covers/cassia-8.png"), dir.filePath("c.png")), 0);
        QCOMPARE(readAll(dir.filePath("c.png")), NetFixture::sampleFile("covers/cassia-8.png"));
        QVERIFY(sample.fault("clear"));
    }

    // The firmware goes to a folder of ours, replacing an older download there but never a file
    // of the user's with that name; it is reported percent-encoded, then handed to the update.
    void downloadFirmwareStartsUpdate() {
        const QString target = CheckUpgrade::firmwareFolder() + "/AUREL-200_V110.bin";
        QVERIFY(QDir().mkpath(CheckUpgrade::firmwareFolder()));
        QCOMPARE(CheckUpgrade::firmwareFolder(), documentsDir() + "/KORVANE/firmware");
        writeFile(target, "previous firmware");
        const QString usersOwn = documentsDir() + "/AUREL-200_V110.bin";
        writeFile(usersOwn, "the user's own file");
        window->modelName = "AUREL-200";
        window->deviceVersion = "AUR2001V100";
        window->serialNumber = "SN 7&8";
        CheckUpgrade* client = newClient();
        client->queryFirmwareInfo(window->device());
        QTRY_COMPARE_WITH_TIMEOUT(window->states, QList<int>{21}, 20000);
        const int recordsBefore = sample.posts(recordApi).size();

        client->downloadFirmware(window->device());
        QCOMPARE(window->firmwarePath, target);
        QCOMPARE(readAll(target), NetFixture::sampleFile("firmware/AUREL-200_V110.bin"));
        QCOMPARE(window->states, QList<int>{21});

        QTRY_COMPARE_WITH_TIMEOUT(sample.posts(recordApi).size(), recordsBefore + 1, 20000);
        const RefServer::Post record = sample.posts(recordApi).last();
        QCOMPARE(record.body,
                 "type=1&macName=AUREL-200&additional=V1.0.0&originVersion=AUR2001V100&equipmentId=" +
                     computerId().toLatin1() + "&serialNo=SN%207%268");
        QCOMPARE(record.contentType, QStringLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(readAll(usersOwn), QByteArray("the user's own file"));
        QCOMPARE(QDir(CheckUpgrade::firmwareFolder()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"AUREL-200_V110.bin"});
        QFile::remove(target);
        QFile::remove(usersOwn);
    }

    void downloadFirmwareFails_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kept");
        QTest::newRow("URL ends in /: names no file") << "firmware/"
                                                      << "";
        QTest::newRow("404 leaves an older file") << "firmware/gone.bin"
                                                  << "gone.bin";
    }
    void downloadFirmwareFails() {
        QFETCH(QString, file);
        QFETCH(QString, kept);
        QVERIFY(QDir().mkpath(CheckUpgrade::firmwareFolder()));
        if (!kept.isEmpty())
            writeFile(CheckUpgrade::firmwareFolder() + "/" + kept, "kept");
        QJsonArray offers = NetFixture::sampleOffers();
        QJsonObject offer = offers.at(0).toObject();
        offer.insert("firmwareUrl", QString("@ORIGIN@/files/" + file));
        offers.replace(0, offer);
        NetFixture server;
        QVERIFY(server.startWith({}, offers));
        server.use(settings);
        window->modelName = "AUREL-200";
        window->deviceVersion = "AUR2001V100";
        CheckUpgrade* client = newClient();
        client->queryFirmwareInfo(window->device());
        QTRY_COMPARE_WITH_TIMEOUT(window->states, QList<int>{21}, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(repliesHandled(client), 20000);

        client->downloadFirmware(window->device());
        QCOMPARE(window->states, (QList<int>{21, 22}));
        QVERIFY(window->firmwarePath.isEmpty());
        // No record for a failed download: no request is under way.
        QVERIFY(repliesHandled(client));
        if (!kept.isEmpty()) {
            QCOMPARE(readAll(CheckUpgrade::firmwareFolder() + "/" + kept), QByteArray("kept"));
            QFile::remove(CheckUpgrade::firmwareFolder() + "/" + kept);
        }
    }

    void firmwareRecordSkippedWithoutDeviceVersion() {
        window->deviceVersion.clear();
        CheckUpgrade* client = newClient();
        client->saveFirmwareDownloadLog(window->device());
        QVERIFY(repliesHandled(client));
        window->deviceVersion = "AUR2001V100";
        client->saveFirmwareDownloadLog(window->device());
        QVERIFY(!repliesHandled(client));
    }

    // The application record goes out as plain text, as the server expects it; an unreachable
    // server only lets the caller go on.
    void appRecordPlain() {
        CheckUpgrade* client = newClient();
        const int before = sample.posts(recordApi).size();
        client->saveAppDownloadLog("DSP 100&B", "V2.1.0");
        QCOMPARE(sample.posts(recordApi).size(), before + 1);
        const RefServer::Post record = sample.posts(recordApi).last();
        QCOMPARE(record.body,
                 "type=2&macName=DSP 100&B&originVersion=V2.1.0&equipmentId=" + computerId().toUtf8());
        QCOMPARE(record.contentType, QStringLiteral("application/x-www-form-urlencoded"));

        NetFixture gone;
        QVERIFY(gone.start());
        gone.use(settings);
        gone.server().stop();
        client->saveAppDownloadLog("AUREL-200", "V2.1.0");
        QCOMPARE(sample.posts(recordApi).size(), before + 1);
    }

    // A record the server never answers holds the caller no longer than the stall time-out.
    void appRecordStalled() {
        const ScopedNetLimits limits(0.05);
        QVERIFY(sample.fault("stall " + sample.apiPath(recordApi)));
        CheckUpgrade* client = newClient();
        QElapsedTimer timer;
        timer.start();
        client->saveAppDownloadLog("AUREL-200", "V2.1.0");
        const qint64 elapsed = timer.elapsed();
        qInfo() << "stalled download record returned after" << elapsed << "ms";
        QVERIFY2(elapsed < 20000, qPrintable(QString::number(elapsed)));
        QVERIFY(sample.fault("clear"));
    }

    void computerIdStableAndHashed() {
        QCOMPARE(computerId(), computerId());
        QCOMPARE(computerId().size(), 32);
        QFile file("/etc/machine-id");
        if (file.open(QIODevice::ReadOnly)) {
            const QString raw = QString::fromLatin1(file.readAll().trimmed());
            QVERIFY(!computerId().contains(raw, Qt::CaseInsensitive));
            QCOMPARE(computerId(), computerIdFrom(raw.toLatin1()));
        }
        QVERIFY(computerIdFrom("a") != computerIdFrom("b"));
        // Worked out with openssl: the first 16 bytes of HMAC-SHA256 of "KORVANE computer id" keyed by
        // the machine id.
        QCOMPARE(computerIdFrom("0123456789abcdef0123456789abcdef"),
                 QStringLiteral("42bedd612268ebedb217f572b5dd8295"));
        QCOMPARE(computerIdFrom("a"), QStringLiteral("c43235b5b6b506263ff9de5c72bfb7be"));
    }
};

QTEST_GUILESS_MAIN(TestCheckUpgrade)
#include "tst_checkupgrade.moc"
