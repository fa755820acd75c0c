// The supported-model column and the demo launch.
#include "MainWindow.h"

#include "UiLogging.h"
#include "core/AppContext.h"
#include "core/FileNames.h"
#include "device/link/LinkState.h"
#include "flows/ModelListCache.h"
#include "flows/ServerRetry.h"
#include "flows/WindowTimings.h"
#include "net/CheckUpgrade.h"
#include "net/NetFailure.h"
#include "ui_MainWindow.h"
#include "widgets/myPushButton.h"

#include <QFile>
#include <QJsonArray>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {
// Pictures are cached under the file name that ends the URL's path. A name that would leave the
// cache folder ("..") is not used: the caller falls back to the built-in picture.
QString cachedName(const QString& url) {
    const QString name = urlFileName(QUrl(url));
    return isPlainFileName(name) ? name : QString();
}
} // namespace

void MainWindow::BuildModelList(const QJsonArray& macList) {
    modelListComplete = false;
    const QJsonArray list = ModelListCache::resolve(macList, checkUpgrade->collectionReceived());

    if (list.isEmpty()) {
        modelListComplete = true;
        ui->label_nodata->show();
        detectTimer->stop();
        // Without a list the window can do nothing but say why and ask again; a server that
        // answered with no models has said all there is.
        const NetFailure failure = checkUpgrade->collectionFailure();
        if (failure.failed()) {
            showServerFailure(failure);
            serverRetry->failed();
        } else {
            serverRetry->answered();
            SetUIState(StateNoApplication);
        }
        return;
    }

    ui->label_nodata->hide();
    serverRetry->answered();
    // The list is here after a failure: detection follows once it is built.
    if (showsServerState())
        SetUIState(StateDetecting);

    // A later reply (the server answering after the cached list was shown, or a retry) replaces the
    // set: the old buttons go, and with them the old layout, which would otherwise keep the new
    // one from being set and leave the new buttons loose on the window.
    for (myPushButton* button : qAsConst(modelButtons)) {
        button->hide();
        button->deleteLater();
    }
    modelButtons.clear();
    delete ui->scrollAreaWidgetContents->layout();

    auto* layout = new QVBoxLayout;
    layout->setMargin(0);
    layout->setSpacing(12);
    layout->setContentsMargins(0, 0, 0, 10);

    // Appended one by one as the buttons are made: the link reads the list, and detection waits
    // until it is whole (modelListComplete).
    app.modelList.clear();
    for (const ModelInfo& record : ModelListCache::records(list)) {
        app.modelList.append(record);
        const int index = app.modelList.size() - 1;
        const ModelInfo info = record;
        const QJsonObject object = info.modelObject;
        const CoverImages covers = ResolveCoverImages(object);
        auto* button = new myPushButton(this);
        button->setStatePixmaps(covers.normal, covers.hover);
        button->itemData = index;
        if (!covers.found) {
            button->setStateTextColors(QColor(QStringLiteral("#ffffff")), QColor(QStringLiteral("#000")));
            button->setButtonText(info.macName);
            button->setTextPixelSize(20);
        }
        // The name is painted, not the button's text: say it, and that a click starts a demo.
        button->setAccessibleName(tr("%1（演示）").arg(info.macName));
        button->setAccessibleDescription(tr("启动%1应用的演示，无需连接设备").arg(info.macName));
        button->show();
        modelButtons.append(button);
        connect(button, &QPushButton::clicked, this, &MainWindow::Slot_DemoList_Clicked);
        layout->addWidget(button);
    }
    ui->scrollAreaWidgetContents->setLayout(layout);
    // Tab goes through the list after the scroll area; minimise and close stay last.
    QWidget* previous = ui->scrollArea;
    for (myPushButton* button : qAsConst(modelButtons)) {
        QWidget::setTabOrder(previous, button);
        previous = button;
    }
    QWidget::setTabOrder(previous, ui->QBtn_mini);
    QWidget::setTabOrder(ui->QBtn_mini, ui->QBtn_Close);
    qCDebug(lcUi) << "model list built:" << app.modelList.size() << "models";
    modelListComplete = true;

    // Each link matches against a copy of the model list, so detection starts only now that it is complete.
    QTimer::singleShot(windowTimings().listBuiltDelayMs, this, [this] { AutoConnectDevice(false); });
}

MainWindow::CoverImages MainWindow::ResolveCoverImages(const QJsonObject& object) {
    const QString builtInNormal = imagePrefix + QStringLiteral("BTN_Normal");
    const QString builtInHover = imagePrefix + QStringLiteral("BTN_Focus");
    const QJsonValue covers = object.value(QStringLiteral("pcCoverUrl"));
    if (object.isEmpty() || !covers.isArray() || covers.toArray().isEmpty())
        return {builtInNormal, builtInHover, false};

    const QJsonArray urls = covers.toArray();
    auto resolve = [this](const QString& url, const QString& fallback) {
        const QString name = cachedName(url);
        if (name.isEmpty())
            return fallback;
        const QString path = imageFolder + name;
        if (QFile::exists(path))
            return path;
        return checkUpgrade->downloadToFile(url, path) == 0 ? path : fallback;
    };
    CoverImages images;
    images.normal = resolve(urls.at(0).toString(), builtInNormal);
    images.hover = urls.size() < 2 ? images.normal : resolve(urls.at(1).toString(), builtInHover);
    images.found = true;
    return images;
}

void MainWindow::showServerFailure(const NetFailure& failure) {
    // An automatic retry that fails again says nothing over a device the user plugged in meanwhile.
    const bool idle =
        !isHidden() && !identification->running() &&
        (shownState == StateDetecting || shownState == StateNoApplication || showsServerState());
    if (!idle)
        return;
    switch (failure.kind()) {
    case NetFailure::Kind::NoNetwork:
        SetUIState(StateNoNetwork);
        break;
    case NetFailure::Kind::ServerUnreachable:
        SetUIState(StateServerUnreachable);
        break;
    default:
        SetUIState(StateServerError);
        break;
    }
}

bool MainWindow::showsServerState() const {
    return shownState == StateNoNetwork || shownState == StateServerUnreachable ||
           shownState == StateServerError || shownState == StateServerConnecting;
}

bool MainWindow::holdDetectionForList() {
    // Against no list at all every device is unsupported: the server is asked (one question at
    // most), and the list's arrival starts the detection. A list the server sent empty is its
    // answer, and stands.
    if (!app.modelList.isEmpty() || !checkUpgrade->collectionFailure().failed())
        return false;
    qCDebug(lcUi) << "detection waits for the model list";
    SetUIState(StateServerConnecting);
    serverRetry->retryNow();
    return true;
}

void MainWindow::Slot_DemoList_Clicked() {
    auto* button = qobject_cast<myPushButton*>(sender());
    // Starting an application hides the window, which must stay with a firmware transfer.
    if (!button || firmwareFlowRunning())
        return;
    button->setDisabled(true);
    app.modelIndex = button->itemData.toInt();
    QTimer::singleShot(windowTimings().demoClickDelayMs, this, [this] { LaunchModelApp(false); });
}

void MainWindow::wheelEvent(QWheelEvent* event) {
    if (!ui->scrollArea->hasFocus())
        return;
    QScrollBar* bar = ui->scrollArea->verticalScrollBar();
    const int delta = event->angleDelta().y();
    if (delta < 0 && bar->value() < bar->maximum())
        bar->setSliderPosition(bar->value() + 50);
    else if (delta >= 0 && bar->value() > bar->minimum())
        bar->setSliderPosition(bar->value() - 50);
}
