// Coverage-guided fuzzing of the server's collection reply, through the real client: the reply is
// served from a file: URL, so the client reads it as it reads a server's body. Whatever the reply,
// the client reports a model list once, and keeps it and the update notes within their caps.

#include "RecordingWindow.h"

#include "net/CheckUpgrade.h"
#include "net/NetLimits.h"
#include "net/ServerSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdlib>

namespace {
void check(bool ok) {
    if (!ok)
        std::abort();
}

QTemporaryDir* root = nullptr;
QString replyFile;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.net*=false"));
    root = new QTemporaryDir;
    check(root->isValid());
    // No dpkg-query to find: the package check of an update offer would start a process per input.
    qputenv("PATH", QFile::encodeName(root->path()));
    qputenv("KORVANE_SERVER_URL", QUrl::fromLocalFile(root->path() + '/').toEncoded());
    loadServerSettings();
    check(QDir(root->path()).mkpath(QStringLiteral("api/v1/machine")));
    replyFile = root->filePath(QStringLiteral("api/v1/machine/collectionInfo"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const quint8* data, size_t size) {
    QFile file(replyFile);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();

    AppContext app;
    app.languageCode = size % 4; // every interface language and none
    RecordingWindow window;
    CheckUpgrade client(app, ServerSettings(), window);
    QStringList questions;
    client.setQuestionBox([&questions](const QString&, const QString& text) {
        questions << text;
        return false;
    });
    int lists = 0;
    QEventLoop loop;
    QObject::connect(&client, &CheckUpgrade::loadOver, &loop, [&] {
        ++lists;
        loop.quit();
    });
    client.queryCollectionInfo();
    if (lists == 0)
        loop.exec();
    // The reply and what it leaves behind are deleted later: they must be gone before the input
    // ends, or the fuzzer's leak check takes them for leaks.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const NetLimits& limits = netLimits();
    check(lists == 1);
    int models = 0;
    for (const QJsonValue& element : client.macList()) {
        if (!element.isObject())
            continue;
        ++models;
        const QJsonObject model = element.toObject();
        check(model.value(QLatin1String("macName")).toString().size() <= limits.nameChars);
        for (const QJsonValue& notes : model.value(QLatin1String("updateLog")).toArray())
            check(notes.toObject().value(QLatin1String("log")).toString().size() <= limits.notesChars);
    }
    check(models <= limits.modelCount);
    check(questions.size() <= 1);
    for (const QString& text : questions)
        check(text.size() <= limits.notesChars);
    return 0;
}
