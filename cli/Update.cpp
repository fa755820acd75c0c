// korvane-cli update: firmware from the server's offer or from a file on disk, written to a device
// by the same firmware flow the window runs; with --all, to every device the server has newer
// firmware for.
#include "Cli.h"
#include "CliParser.h"
#include "Console.h"
#include "Session.h"

#include "device/link/HID_UsbTool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>

namespace {
using State = FirmwareUpdateFlow::State;

// The images a firmware file holds, as they would be sent; read before the device is touched.
struct FileSections {
    bool usable = false;
    QString reason;
    qint64 size = 0;
    int dsp = 0;
    int mcu = 0;
    int panel = 0;
};

FileSections inspect(const QString& path) {
    FirmwareTransfer scratch;
    FirmwareLoader loader(scratch);
    FileSections sections;
    sections.size = QFileInfo(path).size();
    sections.usable = loader.LoadFirmwareImage(path);
    sections.reason = loader.failureReason();
    sections.dsp = scratch.dspImage.size();
    sections.mcu = scratch.mcuImage.size();
    sections.panel = scratch.panelImage.size();
    return sections;
}

QString duration(qint64 ms) {
    const qint64 seconds = (ms + 999) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

bool saysYes(const QString& answer) {
    static const QStringList yes{QStringLiteral("y"),  QStringLiteral("yes"), QStringLiteral("s"),
                                 QStringLiteral("si"), QStringLiteral("sí"),  QStringLiteral("是"),
                                 QStringLiteral("好")};
    return yes.contains(answer.trimmed().toLower());
}

// How one device's update ended, for its exit code and the summary of --all.
struct Outcome {
    QString path;
    QString model;
    QString oldVersion;
    QString newVersion;
    int exitCode = ExitFailed;
    QString result; // for the summary
    QString error;  // for standard error; empty when done
};

// The progress of a transfer: a bar with the percentage and the time left on a terminal, one line a
// step otherwise (a log or a pipe reads it line by line).
class ProgressView {
public:
    explicit ProgressView(bool terminal) : m_terminal(terminal) {}

    void state(State state) {
        switch (state) {
        case State::CheckingTarget:
            line(CliRun::tr("正在确认设备……"));
            break;
        case State::Transferring:
            // Also after each restart: the pace is measured anew, without the time away.
            if (!m_writing)
                line(CliRun::tr("正在写入固件"));
            m_writing = true;
            m_paceFrom = m_step;
            m_pace.start();
            m_restartShown = false;
            break;
        case State::Restarting:
        case State::Ending:
            m_restartShown = false;
            break;
        case State::AwaitingReturn:
            line(CliRun::tr("等待设备重新连接……"));
            break;
        case State::Reidentifying:
            line(CliRun::tr("设备已重新连接，正在读取版本……"));
            break;
        default:
            break;
        }
    }

    void progress(int step, int total, double percent) {
        m_step = step;
        if (m_terminal) {
            drawBar(step, total, percent);
        } else if (step == total) {
            line(windowText("设备固件更新完成，请稍后"));
        } else if (int(percent / 10) > m_lastTenth) {
            m_lastTenth = int(percent / 10);
            line(windowText("固件更新进度：") + QString::number(percent, 'f', 2) + QLatin1Char('%'));
        }
    }

    void restartWait(qint64 remainingMs) {
        const qint64 seconds = remainingMs <= 0 ? 0 : (remainingMs + 999) / 1000;
        const QString text = windowText("设备正在重启，最多还需%1秒").arg(seconds);
        if (m_terminal)
            draw(text);
        else if (!m_restartShown)
            line(text);
        m_restartShown = true;
    }

    // The link thread says its status again and again (each connect report): once is enough.
    void text(const QString& text) {
        if (text != m_lastText)
            line(text);
        m_lastText = text;
    }

    // Anything else printed goes on a line of its own below the bar.
    void line(const QString& text) {
        endBar();
        printOut(text + QLatin1Char('\n'));
    }

    void endBar() {
        if (m_barShown)
            printOut(QStringLiteral("\n"));
        m_barShown = false;
    }

private:
    void drawBar(int step, int total, double percent) {
        QString left;
        const int done = step - m_paceFrom;
        if (done > 0 && step < total && m_pace.isValid())
            left = QStringLiteral("  ") +
                   CliRun::tr("剩余约%1").arg(duration(m_pace.elapsed() * (total - step) / done));
        const QString figure = QString::number(percent, 'f', 2) + QLatin1Char('%');
        const int width = qBound(10, console::outputColumns() - 1 - 3 - figure.size() - left.size() - 2, 50);
        const int filled = qBound(0, int(width * percent / 100.0), width);
        draw(QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
             QString(width - filled, QLatin1Char('-')) + QStringLiteral("] ") + figure + left);
    }

    void draw(const QString& text) {
        // Rewritten in place; the tail of a longer line before it is blanked.
        const int columns = console::outputColumns() - 1;
        printOut(QLatin1Char('\r') + text.leftJustified(columns, QLatin1Char(' '), true));
        m_barShown = true;
    }

    bool m_terminal;
    bool m_barShown = false;
    bool m_writing = false;
    bool m_restartShown = false;
    int m_lastTenth = -1;
    int m_step = 0;
    int m_paceFrom = 0;
    QElapsedTimer m_pace;
    QString m_lastText;
};

// One update command: the session, the user's answers and Ctrl-C, the device or devices.
class UpdateRun {
public:
    UpdateRun(CliSession& session, bool yes) : m_session(session), m_yes(yes) {
        QObject::connect(&m_watch, &InterruptWatch::interrupted, [this] { onInterrupt(); });
        m_session.firmware.setSessionHoldReason(CliRun::tr("正在写入固件"));
    }

    bool interrupted() const { return m_watch.count() > 0; }

    // Asked on a terminal, or answered by --yes (which the caller has required without one).
    bool confirm(const QString& question) {
        if (m_yes)
            return true;
        printOut(question);
        QString answer;
        const bool read = console::readLine(&answer);
        if (!read)
            printOut(QStringLiteral("\n"));
        return read && !interrupted() && saysYes(answer);
    }

    // The sections of the file; false (with the reason on standard error) when it is unusable.
    static bool showFile(const QString& path, Outcome* outcome) {
        const FileSections sections = inspect(path);
        if (!sections.usable) {
            outcome->error = CliRun::tr("不是可用的固件文件：%1").arg(QDir::toNativeSeparators(path));
            outcome->result = windowText("固件更新失败");
            qWarning("%s: %s", qPrintable(path), qPrintable(sections.reason));
            return false;
        }
        printOut(
            CliRun::tr("固件文件：%1（%2 字节）").arg(QDir::toNativeSeparators(path)).arg(sections.size) +
            QLatin1Char('\n'));
        const QList<QPair<QString, int>> images{{QStringLiteral("DSP"), sections.dsp},
                                                {QStringLiteral("MCU"), sections.mcu},
                                                {CliRun::tr("前面板"), sections.panel}};
        for (const auto& image : images)
            if (image.second > 0)
                printOut(CliRun::tr("  %1 映像：%2 字节").arg(image.first).arg(image.second) +
                         QLatin1Char('\n'));
        return true;
    }

    // Updates the identified device: from file when given (already shown), else from the offer the
    // last identification received. confirmHere: the question is asked for this device.
    Outcome update(const DeviceIdentity& device, const QString& file, bool confirmHere) {
        Outcome outcome;
        outcome.path = device.path;
        outcome.model = m_session.app.modelList.value(device.model).macName;
        outcome.oldVersion = device.version;
        m_device = device;
        m_outcome = &outcome;
        m_lastState = State::Idle;
        m_handedOver = false;
        m_heldOff = false;
        m_ended = false;
        m_progress = std::make_unique<ProgressView>(console::outputIsTerminal());

        QObject guard;
        FirmwareUpdateFlow& flow = m_session.firmware;
        QObject::connect(&flow, &FirmwareUpdateFlow::stateChanged, &guard, [this](State s) { onState(s); });
        QObject::connect(&flow, &FirmwareUpdateFlow::progress, &guard,
                         [this, &flow](int step, double percent) {
                             m_progress->progress(step, flow.totalSteps(), percent);
                         });
        QObject::connect(&flow, &FirmwareUpdateFlow::restartWait, &guard,
                         [this](qint64 ms) { m_progress->restartWait(ms); });
        QObject::connect(&flow, &FirmwareUpdateFlow::stepText, &guard,
                         [this](const QString& text) { m_progress->text(text); });
        QObject::connect(&flow, &FirmwareUpdateFlow::finished, &guard,
                         [this](FlowResult result, const QString& reason) { onFinished(result, reason); });

        auto take = [this, confirmHere](const QString& path) {
            if (!m_fromFile && !showFile(path, m_outcome))
                return;
            const QString question = CliRun::tr("将固件写入 %1（%2，版本 %3）？[y/N] ")
                                         .arg(m_device.path, m_outcome->model, m_device.version);
            if ((confirmHere && !confirm(question)) || interrupted()) {
                cancelled();
                return;
            }
            m_handedOver = true;
            m_session.firmware.firmwareDownloaded(path);
        };
        m_fromFile = !file.isEmpty();
        if (m_fromFile) {
            flow.offer(device);
            take(file);
        } else {
            m_session.takeFirmware = take;
            flow.start();
            m_session.takeFirmware = nullptr;
        }
        if (!m_handedOver) {
            // Nothing reached the flow: declined, an unusable file, or the download failed.
            flow.withdrawOffer();
            if (outcome.error.isEmpty() && outcome.exitCode != ExitDeclined) {
                outcome.exitCode = ExitServer;
                outcome.result = windowText("固件更新失败");
                outcome.error = outcome.result + QStringLiteral(": ") + CliRun::tr("固件下载失败");
            }
        } else if (!m_ended) {
            m_loop.exec();
        }
        m_progress->endBar();
        m_outcome = nullptr;
        return outcome;
    }

private:
    void cancelled() {
        m_outcome->exitCode = ExitDeclined;
        m_outcome->result = CliRun::tr("已取消");
        m_outcome->error = CliRun::tr("已取消：没有向设备发送任何数据");
    }

    void onState(State state) {
        const State before = m_lastState;
        m_lastState = state;
        if (!m_outcome)
            return;
        if (state == State::Reidentifying)
            m_session.firmwareAnswered = false; // its own firmware query follows
        if (state == State::Offered && before == State::Loading && m_handedOver && !m_ended) {
            // The device could not be opened: the flow is back at the offer, as the window is.
            const hid::HidOpenError error = m_session.hidTool.lastOpenError();
            m_outcome->exitCode = ExitNoAccess;
            m_outcome->result = windowText("无法打开设备");
            m_outcome->error = m_outcome->result + QStringLiteral(": ") + HID_UsbTool::openErrorText(error);
            m_session.firmware.withdrawOffer();
            end();
            return;
        }
        m_progress->state(state);
        if (state == State::Ending && m_heldOff)
            writtenButInterrupted();
    }

    void onInterrupt() {
        if (!m_outcome || !m_handedOver || m_ended)
            return; // before the file is handed over, the answer, the download or the flow looks
        switch (m_session.firmware.state()) {
        case State::Loading:
        case State::CheckingTarget:
            // No update frame yet: the check's link goes, and the flow ends before the transfer.
            m_session.hidTool.CloseUSB();
            break;
        case State::Transferring:
        case State::Restarting:
            m_heldOff = true;
            m_progress->line(
                CliRun::tr("正在写入固件，现在中断可能使设备没有可用的固件：写入结束后程序才会退出。"));
            break;
        case State::Ending:
        case State::AwaitingReturn:
        case State::Reidentifying:
            writtenButInterrupted();
            break;
        default:
            break;
        }
    }

    // The whole firmware is on the device, and the user has not waited for its return.
    void writtenButInterrupted() {
        m_outcome->exitCode = ExitFailed;
        m_outcome->result = CliRun::tr("已写入，未确认");
        m_outcome->error =
            CliRun::tr("固件已完整写入，设备正在重启。请稍后用“%1 devices”查看它的版本。").arg(cliProgram);
        end();
    }

    void onFinished(FlowResult result, const QString& reason) {
        // A flow that never got the file ends as a failed download: the outcome is said already.
        if (!m_outcome || !m_handedOver || m_ended)
            return;
        m_ended = true;
        if (result == FlowResult::Done) {
            m_progress->endBar();
            m_outcome->newVersion = returnedVersion();
            m_outcome->exitCode = ExitDone;
            m_outcome->result = CliRun::tr("已更新");
            printOut(CliRun::tr("固件已更新：%1 → %2").arg(m_outcome->oldVersion, m_outcome->newVersion) +
                     QLatin1Char('\n'));
            end();
            return;
        }
        qWarning("firmware update of %s: %s", qPrintable(m_device.path), qPrintable(reason));
        switch (m_session.firmware.endedIn()) {
        case State::Loading:
            // The file was read before: the device has gone since it was identified.
            m_outcome->exitCode = ExitNoDevice;
            m_outcome->result = windowText("固件更新失败");
            m_outcome->error = noDeviceText();
            break;
        case State::CheckingTarget:
            if (interrupted()) {
                cancelled();
            } else {
                m_outcome->result = windowText("固件更新失败");
                m_outcome->error = CliRun::tr("设备的回答与识别时不同，没有发送固件");
            }
            break;
        case State::Transferring:
        case State::Restarting:
            // The window's words for a device that may hold half a firmware.
            m_outcome->result = windowText("固件更新失败");
            m_outcome->error =
                m_outcome->result + QStringLiteral(": ") + windowText("固件更新未完成，请重新连接设备后重试");
            break;
        case State::Ending:
        case State::AwaitingReturn:
            m_outcome->result = windowText("设备未重新连接");
            m_outcome->error =
                m_outcome->result + QStringLiteral(": ") + windowText("请检查设备的USB连接后重试");
            break;
        default:
            m_outcome->result = windowText("固件更新失败");
            m_outcome->error = CliRun::tr("设备已重新连接，但无法识别");
            break;
        }
        end();
    }

    // The restarted device's version, as the flow read it from the device on the flashed one's port.
    QString returnedVersion() {
        m_session.awaitFirmwareAnswer();
        return m_session.identification.device().version;
    }

    void end() {
        m_ended = true;
        m_loop.quit();
    }

    CliSession& m_session;
    bool m_yes;
    InterruptWatch m_watch;
    QEventLoop m_loop;
    std::unique_ptr<ProgressView> m_progress;
    DeviceIdentity m_device;
    Outcome* m_outcome = nullptr;
    bool m_fromFile = false;
    bool m_handedOver = false;
    State m_lastState = State::Idle;
    bool m_heldOff = false;
    bool m_ended = false;
};

QString summaryTable(const QList<Outcome>& outcomes) {
    QStringList header{CliRun::tr("设备"), CliRun::tr("原版本"), CliRun::tr("新版本"), CliRun::tr("结果")};
    QList<QStringList> rows{header};
    for (const Outcome& outcome : outcomes)
        rows << QStringList{outcome.path, outcome.oldVersion,
                            outcome.newVersion.isEmpty() ? QStringLiteral("-") : outcome.newVersion,
                            outcome.result};
    QVector<int> widths(header.size(), 0);
    for (const QStringList& row : rows)
        for (int i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], row.at(i).size());
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths.at(i) + 2) : row.at(i);
        text += line + QLatin1Char('\n');
    }
    return text;
}

int updateAll(CliSession& session, UpdateRun& update, CliRun& run) {
    // First which devices have an offer, then (after one question for all of them) one after the
    // other; each is asked for again right before its update, as the server keeps one offer at a time.
    QList<Outcome> outcomes;
    QStringList offered;
    for (const hid::HidDeviceInfo& info : HID_UsbTool::SupportedDevices()) {
        if (update.interrupted())
            break;
        Outcome outcome;
        outcome.path = info.path;
        const FlowResult result = session.identify(info.path, true);
        if (result != FlowResult::Done) {
            if (session.identification.endedIn() != IdentificationFlow::State::Opening)
                continue; // no supported model: nothing for this command to do
            outcome.exitCode = ExitNoAccess;
            outcome.result = windowText("无法打开设备");
            outcomes << outcome;
            continue;
        }
        const DeviceIdentity device = session.identification.device();
        outcome.oldVersion = device.version;
        if (!session.firmwareOffered) {
            outcome.exitCode = ExitDone;
            outcome.result = CliRun::tr("已是最新");
            outcomes << outcome;
            continue;
        }
        const QString model = session.app.modelList.value(device.model).macName;
        run.say(device.path + QStringLiteral("  ") + device.version + QStringLiteral("  ") + model);
        run.say(QStringLiteral("  ") + windowText("发现%1设备固件").arg(model) + QStringLiteral(": ") +
                session.firmwareNotes);
        offered << info.path;
    }
    if (update.interrupted())
        return run.finish(ExitDeclined, CliRun::tr("已取消：没有向设备发送任何数据"));
    if (!offered.isEmpty() && !update.confirm(CliRun::tr("要更新以上设备的固件吗？[y/N] ")))
        return run.finish(ExitDeclined, CliRun::tr("已取消：没有向设备发送任何数据"));

    for (const QString& path : qAsConst(offered)) {
        if (update.interrupted())
            break;
        Outcome outcome;
        if (session.identify(path, true) != FlowResult::Done || !session.firmwareOffered) {
            outcome.path = path;
            outcome.result = windowText("固件更新失败");
            outcome.error = CliRun::tr("设备的回答与识别时不同，没有发送固件");
        } else {
            run.say(QString());
            run.say(path);
            outcome = update.update(session.identification.device(), QString(), false);
        }
        if (!outcome.error.isEmpty())
            printError(cliProgram + QStringLiteral(": ") + path + QStringLiteral(": ") + outcome.error +
                       QLatin1Char('\n'));
        outcomes << outcome;
    }
    run.say(QString());
    printOut(summaryTable(outcomes));
    if (update.interrupted() && offered.size() > 0)
        return run.finish(ExitFailed, CliRun::tr("有设备没有更新成功"));
    for (const Outcome& outcome : qAsConst(outcomes))
        if (outcome.exitCode != ExitDone)
            return run.finish(ExitFailed, CliRun::tr("有设备没有更新成功"));
    if (offered.isEmpty())
        run.say(CliRun::tr("没有更新的固件"));
    return run.finish(ExitDone);
}
} // namespace

int runUpdate(const QStringList& arguments) {
    CliParser parser(QStringLiteral("update"), CliRun::tr("更新设备的固件"));
    parser.addDeviceOption();
    parser.addOption({QStringLiteral("file")}, CliRun::tr("从这个文件更新固件，而不是从服务器"),
                     CliRun::tr("文件"));
    parser.addOption({QStringLiteral("yes")}, CliRun::tr("不再询问，直接更新"));
    parser.addOption({QStringLiteral("all")}, CliRun::tr("更新所有有新固件的设备"));
    const int parsed = parser.parse(arguments);
    if (parsed >= 0)
        return parsed;
    CliRun run(QStringLiteral("update"), false);
    const bool all = parser.isSet(QStringLiteral("all"));
    const QString file = parser.value(QStringLiteral("file"));
    for (const QString& other : {QStringLiteral("device"), QStringLiteral("file")}) {
        if (all && parser.isSet(other)) {
            printError(cliProgram + QStringLiteral(": ") +
                       CliRun::tr("--all 不能与 %1 一起使用").arg(QStringLiteral("--") + other) +
                       QLatin1Char('\n') + CliParser::tryHelp(QStringLiteral("update")) + QLatin1Char('\n'));
            return ExitUsage;
        }
    }
    const bool yes = parser.isSet(QStringLiteral("yes"));
    if (!yes && !console::inputIsTerminal()) {
        printError(cliProgram + QStringLiteral(": ") + CliRun::tr("无法在终端上确认：请加上 --yes") +
                   QLatin1Char('\n'));
        return ExitUsage;
    }

    CliSession session;
    UpdateRun update(session, yes);
    // The file first: one that is no firmware is refused before any device is touched.
    Outcome fileCheck;
    if (!file.isEmpty() && !UpdateRun::showFile(file, &fileCheck))
        return run.finish(ExitFailed, fileCheck.error);
    if (HID_UsbTool::SupportedDevices().isEmpty())
        return run.finish(ExitNoDevice, noDeviceText());
    // A file needs no server: the model list kept from an earlier run identifies the device.
    bool serverAnswered = false;
    if (!session.loadModels(!file.isEmpty(), &serverAnswered))
        return run.finish(serverAnswered ? ExitFailed : ExitServer,
                          serverAnswered ? windowText("无应用") : serverFailedText());
    if (update.interrupted())
        return run.finish(ExitDeclined, CliRun::tr("已取消：没有向设备发送任何数据"));
    if (all)
        return updateAll(session, update, run);

    if (session.identify(parser.value(QStringLiteral("device")), file.isEmpty()) != FlowResult::Done)
        return identificationFailure(session, run);
    const DeviceIdentity device = session.identification.device();
    const QString model = session.app.modelList.value(device.model).macName;
    run.say(device.path + QStringLiteral("  ") + device.version + QStringLiteral("  ") + model);
    if (update.interrupted())
        return run.finish(ExitDeclined, CliRun::tr("已取消：没有向设备发送任何数据"));
    if (file.isEmpty()) {
        if (!session.firmwareOffered) {
            run.say(CliRun::tr("没有更新的固件"));
            return run.finish(ExitDone);
        }
        run.say(windowText("发现%1设备固件").arg(model));
        run.say(session.firmwareNotes);
    }
    const Outcome outcome = update.update(device, file, true);
    return run.finish(outcome.exitCode, outcome.error);
}
