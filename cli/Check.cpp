// korvane-cli check: whether the server offers newer firmware for a device, with its notes.
#include "Cli.h"
#include "CliParser.h"
#include "Session.h"

#include <QJsonArray>

// Chooses the exit code from how identification ended. Any end state other than Opening means a
// device was reached but is not supported (ExitFailed). An Opening end is sorted by its open
// error: AccessDenied prints the udev hint before its message, and any error other than
// AccessDenied or Busy is reported as no device.
int identificationFailure(CliSession& session, CliRun& run) {
    if (session.identification.endedIn() != IdentificationFlow::State::Opening)
        return run.finish(ExitFailed, windowText("设备不支持"));
    switch (session.identification.openError()) {
    case hid::HidOpenError::AccessDenied:
        printError(udevHint() + QLatin1Char('\n'));
        return run.finish(ExitNoAccess, windowText("无法打开设备") + QStringLiteral(": ") +
                                            windowText("没有读写设备的权限，请按提示安装设备规则"));
    case hid::HidOpenError::Busy:
        return run.finish(ExitNoAccess, windowText("设备被占用") + QStringLiteral(": ") +
                                            windowText("另一个程序正在使用设备，请关闭该程序后重试"));
    default:
        return run.finish(ExitNoDevice, noDeviceText());
    }
}

namespace {
QJsonObject deviceObject(const CliSession& session, const DeviceIdentity& device) {
    return QJsonObject{{QStringLiteral("path"), device.path},
                       {QStringLiteral("location"), device.location},
                       {QStringLiteral("version"), device.version},
                       {QStringLiteral("model"), session.app.modelList.value(device.model).macName}};
}

} // namespace

// The order of checks decides the exit code: usage mistakes first, then a missing supported device
// before any server call, then the model list, then identification. The offer is reported only
// after all of these have passed.
int runCheck(const QStringList& arguments) {
    CliParser parser(QStringLiteral("check"), CliRun::tr("向服务器查询设备是否有更新的固件"));
    parser.addDeviceOption();
    parser.addJsonOption();
    const int parsed = parser.parse(arguments);
    if (parsed >= 0)
        return parsed;
    CliRun run(QStringLiteral("check"), parser.isSet(QStringLiteral("json")));

    CliSession session;
    if (HID_UsbTool::SupportedDevices().isEmpty())
        return run.finish(ExitNoDevice, noDeviceText());
    bool serverAnswered = false;
    // serverAnswered splits the failure. A server that answered but gave no usable list ends as
    // ExitFailed with the window's no-application text; a server that never answered ends as
    // ExitServer.
    if (!session.loadModels(false, &serverAnswered))
        return run.finish(serverAnswered ? ExitFailed : ExitServer,
                          serverAnswered ? windowText("无应用") : serverFailedText());
    // Without --device the value is empty, as QCommandLineParser returns for an option that was
    // not given.
    if (session.identify(parser.value(QStringLiteral("device")), true) != FlowResult::Done)
        return identificationFailure(session, run);

    const DeviceIdentity device = session.identification.device();
    const QString model = session.app.modelList.value(device.model).macName;
    run.data().insert(QStringLiteral("device"), deviceObject(session, device));
    run.say(device.path + QStringLiteral("  ") + device.version + QStringLiteral("  ") + model);
    // No offer still counts as success. The --json output then carries "offer": null, so a script
    // tells the two cases apart by that field, not by the exit code.
    if (!session.firmwareOffered) {
        run.data().insert(QStringLiteral("offer"), QJsonValue::Null);
        run.say(CliRun::tr("没有更新的固件"));
        return run.finish(ExitDone);
    }
    run.data().insert(QStringLiteral("offer"),
                      QJsonObject{{QStringLiteral("notes"), session.firmwareNotes},
                                  {QStringLiteral("url"), session.client.firmwareUrl()}});
    run.say(windowText("发现%1设备固件").arg(model));
    run.say(session.firmwareNotes);
    return run.finish(ExitDone);
}
