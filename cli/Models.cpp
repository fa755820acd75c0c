// korvane-cli models: the supported models, from the server or from the list the window keeps.
#include "Cli.h"
#include "CliParser.h"

#include "core/AppContext.h"
#include "core/MainWindowPort.h"
#include "flows/ModelListCache.h"
#include "net/CheckUpgrade.h"

#include <QEventLoop>
#include <QJsonArray>

namespace {
// Only the list is wanted: what the client would tell a window (a newer program, say) goes nowhere.
class NoWindow : public MainWindowPort {
public:
    void SetUIState(int) override {}
    void setFirmwareNotes(const QString&) override {}
    void setSoftwareUpdating(bool) override {}
    void AutoConnectDevice(bool) override {}
    void StartFirmwareUpdate(const QString&) override {}
};

// The model list as the window would build it: false when the server gave none.
bool serverModels(QJsonArray* list) {
    AppContext app;
    NoWindow window;
    CheckUpgrade client(app, ServerSettings(), window);
    QEventLoop wait;
    QObject::connect(&client, &CheckUpgrade::loadOver, &wait, &QEventLoop::quit);
    client.queryCollectionInfo();
    wait.exec();
    if (!client.collectionReceived())
        return false;
    *list = ModelListCache::resolve(client.macList(), true);
    return true;
}
} // namespace

int runModels(const QStringList& arguments) {
    CliParser parser(QStringLiteral("models"), CliRun::tr("列出支持的型号"));
    parser.addJsonOption();
    parser.addOfflineOption();
    const int parsed = parser.parse(arguments);
    if (parsed >= 0)
        return parsed;
    CliRun run(QStringLiteral("models"), parser.isSet(QStringLiteral("json")));

    const bool offline = parser.isSet(QStringLiteral("offline"));
    QJsonArray list;
    if (offline) {
        list = ModelListCache::cached();
        if (list.isEmpty())
            return run.finish(ExitFailed, CliRun::tr("没有保存的型号列表"));
    } else if (!serverModels(&list)) {
        return run.finish(ExitServer, serverFailedText());
    }
    run.data().insert(QStringLiteral("source"), offline ? QStringLiteral("cache") : QStringLiteral("server"));

    const QList<ModelInfo> models = ModelListCache::records(list);
    QJsonArray entries;
    if (offline)
        run.say(CliRun::tr("型号列表来自上次保存的副本"));
    run.say(CliRun::tr("型号").leftJustified(16) + QLatin1Char(' ') + CliRun::tr("版本前缀"));
    for (const ModelInfo& model : models) {
        run.say(model.macName.leftJustified(16) + QLatin1Char(' ') + model.mcuVersion);
        entries.append(QJsonObject{{QStringLiteral("name"), model.macName},
                                   {QStringLiteral("versionPrefix"), model.mcuVersion},
                                   {QStringLiteral("appUrl"), model.pcUrl}});
    }
    run.data().insert(QStringLiteral("models"), entries);
    // A server that lists no model: the window's "no application" state.
    if (models.isEmpty())
        return run.finish(ExitFailed, windowText("无应用"));
    return run.finish(ExitDone);
}
