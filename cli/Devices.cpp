// korvane-cli devices: every attached supported device and whether it can be opened.
#include "Cli.h"
#include "CliParser.h"

#include "Session.h"
#include "device/hid/HidDevice.h"
#include "device/link/HID_UsbTool.h"

#include <QJsonArray>

namespace {
// Fixed words for the JSON "access" field. NotFound is reported as "gone", and Failed, like any
// value not listed, as "failed".
QString accessName(hid::HidOpenError error) {
    switch (error) {
    case hid::HidOpenError::None:
        return QStringLiteral("ok");
    case hid::HidOpenError::AccessDenied:
        return QStringLiteral("denied");
    case hid::HidOpenError::Busy:
        return QStringLiteral("busy");
    case hid::HidOpenError::NotFound:
        return QStringLiteral("gone");
    case hid::HidOpenError::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// What the window says of the same result.
QString accessText(hid::HidOpenError error) {
    // Only denied and busy carry a reason after a colon; NotFound and Failed share the general
    // message.
    switch (error) {
    case hid::HidOpenError::None:
        return CliRun::tr("可以打开");
    case hid::HidOpenError::AccessDenied:
        return windowText("无法打开设备") + QStringLiteral(": ") +
               windowText("没有读写设备的权限，请按提示安装设备规则");
    case hid::HidOpenError::Busy:
        return windowText("设备被占用") + QStringLiteral(": ") +
               windowText("另一个程序正在使用设备，请关闭该程序后重试");
    case hid::HidOpenError::NotFound:
    case hid::HidOpenError::Failed:
        break;
    }
    return windowText("无法打开设备");
}
} // namespace

QString udevHint() {
    // runDevices prints this once, after the list, when any device was refused access.
    return windowText("没有打开设备的权限：设备的 udev 规则尚未安装。\n"
                      "请将 packaging/69-korvane.rules 复制到 /etc/udev/rules.d/，运行 sudo udevadm control "
                      "--reload，然后拔下设备并重新插入。\n"
                      "详见 README 的“Device access”一节。");
}

QString noDeviceText() {
    return windowText("未检测到设备！") + QLatin1Char(' ') + windowText("请确保设备已经使用USB线连接到电脑");
}

DeviceProbe probeDevice(CliSession& session, const hid::HidDeviceInfo& info) {
    // Opened, read and let go at once: the window may want it next.
    DeviceProbe probe;
    // askFirmware is false, so no firmware query goes to the server. The open error is taken only
    // when identification stopped in the Opening state without Done; a device that opened and then
    // failed keeps error None.
    const FlowResult result = session.identify(info.path, false);
    if (session.identification.endedIn() == IdentificationFlow::State::Opening && result != FlowResult::Done)
        probe.error = session.identification.openError();
    // version and model start as null, so a probe that failed still has all five keys.
    probe.entry = QJsonObject{{QStringLiteral("path"), info.path},
                              {QStringLiteral("location"), info.location},
                              {QStringLiteral("access"), accessName(probe.error)},
                              {QStringLiteral("version"), QJsonValue::Null},
                              {QStringLiteral("model"), QJsonValue::Null}};
    QString state = accessText(probe.error);
    if (result == FlowResult::Done) {
        const DeviceIdentity& device = session.identification.device();
        probe.entry.insert(QStringLiteral("version"), device.version);
        probe.entry.insert(QStringLiteral("model"), session.app.modelList.value(device.model).macName);
        state = device.version + QStringLiteral("  ") + session.app.modelList.value(device.model).macName;
    } else if (probe.error == hid::HidOpenError::None) {
        state = windowText("设备不支持");
    }
    probe.line = info.path + QStringLiteral("  ") + info.location + QStringLiteral("  ") + state;
    return probe;
}

int runDevices(const QStringList& arguments) {
    CliParser parser(QStringLiteral("devices"), CliRun::tr("列出连接的设备"));
    parser.addJsonOption();
    parser.addOfflineOption();
    const int parsed = parser.parse(arguments);
    // A non-negative result is an exit code to end with at once.
    if (parsed >= 0)
        return parsed;
    CliRun run(QStringLiteral("devices"), parser.isSet(QStringLiteral("json")));

    CliSession session;
    const QList<hid::HidDeviceInfo> found = HID_UsbTool::SupportedDevices();
    // With no supported device the JSON still gets an empty devices array, and the model list is
    // never loaded.
    if (found.isEmpty()) {
        run.data().insert(QStringLiteral("devices"), QJsonArray());
        return run.finish(ExitNoDevice, noDeviceText());
    }
    bool serverAnswered = false;
    const bool offline = parser.isSet(QStringLiteral("offline"));
    // offline is passed both as allowCache and as offline. Offline reads only the saved list;
    // online the server must answer, with no fallback to the saved copy.
    if (!session.loadModels(offline, &serverAnswered, offline))
        return run.finish(offline ? ExitFailed : ExitServer,
                          offline ? CliRun::tr("没有保存的型号列表") : serverFailedText());
    QJsonArray entries;
    int usable = 0;
    bool denied = false;
    for (const hid::HidDeviceInfo& info : found) {
        const DeviceProbe probe = probeDevice(session, info);
        // The bool adds 1 for each device that opened without error.
        usable += probe.error == hid::HidOpenError::None;
        denied = denied || probe.error == hid::HidOpenError::AccessDenied;
        run.say(probe.line);
        entries.append(probe.entry);
    }
    run.data().insert(QStringLiteral("devices"), entries);
    if (denied)
        printError(udevHint() + QLatin1Char('\n'));
    // When no device is usable, the denied text is chosen if any device was denied; otherwise the
    // busy text is used, even when the devices were gone or failed.
    if (usable == 0)
        return run.finish(ExitNoAccess,
                          accessText(denied ? hid::HidOpenError::AccessDenied : hid::HidOpenError::Busy));
    return run.finish(ExitDone);
}
