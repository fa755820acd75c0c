#include "MainWindow.h"

#include "UiLogging.h"
#include "core/AppContext.h"
#include "device/link/DataCommunication.h"
#include "device/link/LinkState.h"
#include "flows/ServerRetry.h"
#include "flows/WindowTimings.h"
#include "net/CheckUpgrade.h"
#include "net/ServerSettings.h"
#include "ui_MainWindow.h"
#include "widgets/AboutDlg.h"
#include "widgets/FirstFrame.h"
#include "widgets/KeyboardFocusFrame.h"
#include "widgets/Pictures.h"
#include "widgets/Prompts.h"
#include "widgets/SetLanguage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QImageReader>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QTimer>

Q_LOGGING_CATEGORY(lcUi, "korvane.ui")

namespace {
// Built-in picture names carry no extension: the image loader finds the file by its known formats.
const char* const kImagePrefix = ":/Images/";

// The title bar's buttons' pictures, normal and hover: close, minimise, about.
struct TitleBarPictures {
    QString closeNormal, closeHover, miniNormal, miniHover, aboutNormal, aboutHover;
};

TitleBarPictures titleBarPictures() {
    const QString prefix = QLatin1String(kImagePrefix);
    return {prefix + QStringLiteral("close_normal"),      prefix + QStringLiteral("close_focus"),
            prefix + QStringLiteral("Min_Normal"),        prefix + QStringLiteral("Min_Focus"),
            prefix + QStringLiteral("OptionMenu_Normal"), prefix + QStringLiteral("OptionMenu_Focus")};
}
} // namespace

void MainWindow::readFirstPicturesAhead() {
    const TitleBarPictures bar = titleBarPictures();
    readPicturesAhead(
        {bar.closeNormal, bar.closeHover, bar.miniNormal, bar.miniHover, bar.aboutNormal, bar.aboutHover});
    // The style sheet names the background without an extension. Resolving such a name loads the
    // image-format plugins, which then stay loaded for the style sheet's own read.
    QImageReader(QLatin1String(kImagePrefix) + QStringLiteral("CH_Main")).canRead();
}

MainWindow::MainWindow(AppContext& appContext, LinkState& linkState, FirmwareTransfer& transfer,
                       QWidget* parent)
    : MainWindow(appContext, linkState, transfer, ServerSettings(), parent) {}

MainWindow::MainWindow(AppContext& appContext, LinkState& linkState, FirmwareTransfer& transfer,
                       const ServerSettings& server, QWidget* parent)
    : QMainWindow(parent), app(appContext), link(linkState), firmware(transfer), ui(new Ui::MainWindow),
      hidTool(linkState) {
    ui->setupUi(this);
    setFixedSize(size()); // as the form lays it out
    KeyboardFocusFrame::install();
    // The window opens with About focused: the first tab stop would be close, which Space would
    // press. The tab order itself runs About, status panel, model list, minimise, close.
    ui->QBtn_about->setFocus();

    app.mainWindowHandle = quintptr(winId());
    hidTool.RegisterHidNotify(app.mainWindowHandle);
    connect(&hidTool, &HID_UsbTool::hidDeviceArrived, this, &MainWindow::onDeviceArrived);
    connect(&hidTool, &HID_UsbTool::hidDeviceRemoved, this, &MainWindow::onDeviceRemoved);

    setWindowTitle(appTitle);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);

    ui->label_waiting->hide();
    imagePrefix = QLatin1String(kImagePrefix);
    const TitleBarPictures bar = titleBarPictures();
    ui->QBtn_Close->setStatePixmaps(bar.closeNormal, bar.closeHover);
    ui->QBtn_mini->setStatePixmaps(bar.miniNormal, bar.miniHover);
    ui->QBtn_about->setStatePixmaps(bar.aboutNormal, bar.aboutHover);

    const QString appFolder =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/VEX_DSP_APP/");
    imageFolder = appFolder + QStringLiteral("image/");
    if (!QDir(appFolder).exists()) {
        const bool appMade = QDir().mkdir(appFolder);
        const bool imageMade = QDir().mkpath(imageFolder);
        qCDebug(lcUi) << "新建目录是否成功" << (appMade ? "true" : "false") << (imageMade ? "true" : "false");
    }

    connect(this, &MainWindow::sigProgress, this, &MainWindow::sltProgress);
    connect(this, &MainWindow::sigDownloadFinished, this, &MainWindow::sltDownloadFinished);
    connect(SetLanguage::instance(), &SetLanguage::LanguageChaned, this, &MainWindow::RefreshUI);
    askQuestion = questionBox;
    askQuitQuestion = cautiousQuestionBox;
    showNotice = noticeBox;

    checkUpgrade = new CheckUpgrade(app, server, *this, this);
    checkUpgrade->setQuestionBox(questionBox);
    checkUpgrade->setNoticeBox(noticeBox);
    connect(checkUpgrade, &CheckUpgrade::closeapp, this, &MainWindow::onCloseApp);
    connect(checkUpgrade, &CheckUpgrade::loadOver, this, &MainWindow::BuildModelList);
    serverRetry = new ServerRetry(*checkUpgrade, this);
    identification = new IdentificationFlow(app, link, firmware, hidTool, *checkUpgrade, this);
    // A device opened: the fix for one that could not be is told again at its next failure.
    connect(identification, &IdentificationFlow::stateChanged, this, [this](IdentificationFlow::State state) {
        if (state == IdentificationFlow::State::Reading)
            forgetAccessNotice();
    });
    firmwareFlow = new FirmwareUpdateFlow(app, link, firmware, hidTool, *checkUpgrade, *identification, this);
    connect(firmwareFlow, &FirmwareUpdateFlow::stateChanged, this, &MainWindow::onFirmwareState);
    connect(firmwareFlow, &FirmwareUpdateFlow::progress, this, &MainWindow::SLOT_SetHexPersent);
    connect(firmwareFlow, &FirmwareUpdateFlow::stepText, this, &MainWindow::SLOT_SetHexProcess);
    connect(firmwareFlow, &FirmwareUpdateFlow::restartWait, this, &MainWindow::SLOT_RestartWait);
    connect(firmwareFlow, &FirmwareUpdateFlow::finished, this, &MainWindow::onFirmwareFinished);
    // After the firmware flow's own: a device back from its update is known as such when its
    // identification ends here.
    connect(identification, &IdentificationFlow::finished, this, &MainWindow::onIdentificationFinished);
    firmwareFlow->setSessionHoldReason(tr("正在更新设备固件，请勿关机或注销"));
    // Sent once the window has been drawn: setting up the network and TLS costs more than the
    // whole first frame, and nothing on it waits for the answer. One more turn of the event loop
    // lets start-up's own after-the-frame calls run first; the request also waits until the server
    // settings are in force, which start-up may still be preparing.
    afterFirstFrame(this, windowTimings().firstFrameLatestMs, [this, server](bool) {
        QTimer::singleShot(0, checkUpgrade, [this, server] {
            server.after(checkUpgrade, [this] { checkUpgrade->queryCollectionInfo(); });
        });
    });

    SetUIState(StateDetecting);
    hidTool.ReleasePath();
    ui->QCheck_Bar->setRange(0, 0);

    detectTimer = new QTimer(this);
    detectTimer->setInterval(windowTimings().connectDelayMs);
    connect(detectTimer, &QTimer::timeout, this, [this] {
        detectTimer->stop();
        ConnectDevice();
    });
    setUpAppFlow(appFolder);
}

MainWindow::~MainWindow() = default;

QString MainWindow::modelName() const {
    const int index = app.modelIndex;
    return index >= 0 && index < app.modelList.size() ? app.modelList.at(index).macName : QString();
}

void MainWindow::RefreshUI() {
    // The language is fixed before the window exists, so shown texts never need re-translating.
}

void MainWindow::onCloseApp() {
    hide();
    qCDebug(lcUi) << "close windows~~~~~~~~~~~~";
    QTimer::singleShot(windowTimings().quitAfterUpdaterMs, qApp, &QCoreApplication::quit);
}

void MainWindow::on_QBtn_about_clicked() {
    AboutDlg dialog;
    dialog.exec();
}

void MainWindow::on_QBtn_mini_clicked() {
    showMinimized();
}

void MainWindow::on_QBtn_Close_clicked() {
    // No clean-up: the link and downloads end with the process.
    if (mayQuit())
        QApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (mayQuit())
        QMainWindow::closeEvent(event);
    else
        event->ignore();
}

bool MainWindow::mayQuit() {
    if (!firmwareFlowRunning())
        return true;
    // A transfer cut short can leave the device without working firmware: the user decides, and
    // the default answer keeps it running.
    if (quitQuestionOpen)
        return false;
    quitQuestionOpen = true;
    const QString question =
        tr("设备固件正在更新，现在退出会中断更新，设备可能因此无法正常工作。仍要退出吗？");
    const bool quit = askQuitQuestion && askQuitQuestion(tr("提示"), question);
    quitQuestionOpen = false;
    if (quit)
        qCWarning(lcUi) << "quitting during the firmware update, as the user confirmed";
    else
        qCInfo(lcUi) << "quit declined; the firmware update goes on";
    return quit;
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    dragOffset = event->globalPos() - pos();
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragOffset && event->buttons() == Qt::LeftButton) {
        move(event->globalPos() - *dragOffset);
        event->accept();
    }
}

void MainWindow::mouseReleaseEvent(QMouseEvent* /*event*/) {
    dragOffset.reset();
}
