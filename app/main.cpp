#include "CommandLine.h"
#include "FontConfig.h"
#include "LogFile.h"
#include "Logging.h"
#include "Startup.h"
#include "core/AppContext.h"
#include "core/CallHandOver.h"
#include "device/firmware/FirmwareImage.h"
#include "device/link/LinkState.h"

#include "flows/WindowTimings.h"
#include "net/ServerSettings.h"
#include "ui/MainWindow.h"
#include "widgets/FirstFrame.h"
#include "widgets/Fonts.h"
#include "widgets/Prompts.h"
#include "widgets/SetLanguage.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmapCache>

#include <cstdio>
#include <functional>
#include <memory>

Q_LOGGING_CATEGORY(lcApp, "korvane.app")

namespace {
// The decoded background: 1085 x 700 pixels of 4 bytes, and a margin.
constexpr int backgroundCacheKb = 4096;

// The command line is read under a bare core application, which needs no display: --help,
// --version and a mistyped option are answered even where no window could open.
CommandLine readCommandLine(int argc, char* argv[]) {
    QCoreApplication probe(argc, argv);
    return parseCommandLine(probe.arguments());
}

// The pictures of the icon the desktop entry names, one for each size it is installed in. Any
// thread may read them: the PNG reader is the toolkit's own, named, so no format plugin is asked.
QVector<QImage> applicationIconPictures() {
    QVector<QImage> pictures;
    for (int size : {KORVANE_ICON_SIZES}) {
        QImageReader reader(QStringLiteral(":/icons/korvane-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        pictures << reader.read();
    }
    return pictures;
}

// The icon of those pictures, so the window, its dialogs and the task bar show the same one.
QIcon applicationIcon(const QVector<QImage>& pictures = applicationIconPictures()) {
    QIcon icon;
    for (const QImage& picture : pictures)
        if (!picture.isNull())
            icon.addPixmap(QPixmap::fromImage(picture));
    return icon;
}

// Calls call() once the event loop has delivered the events queued at normal priority, also those
// they queue in turn before it is reached: it is posted at low priority, and Qt delivers posted
// events by priority.
void afterQueuedWork(std::function<void()> call) {
    class Call : public QObject {
    public:
        explicit Call(std::function<void()> call) : m_call(std::move(call)) {}

    protected:
        void customEvent(QEvent*) override {
            m_call();
            deleteLater();
        }

    private:
        std::function<void()> m_call;
    };
    QCoreApplication::postEvent(new Call(std::move(call)), new QEvent(QEvent::User), Qt::LowEventPriority);
}

// The application icon from pictures decoded on another thread, set once they have arrived and
// the window wants it (whichever comes last). Touched on the event loop's thread only.
class DecodedIcon {
public:
    void arrived(const QVector<QImage>& pictures) {
        m_pictures = pictures;
        m_arrived = true;
        setIfDue();
    }
    void wanted() {
        m_wanted = true;
        setIfDue();
    }

private:
    void setIfDue() {
        if (m_arrived && m_wanted)
            QApplication::setWindowIcon(applicationIcon(m_pictures));
    }

    QVector<QImage> m_pictures;
    bool m_arrived = false;
    bool m_wanted = false;
};

} // namespace

int main(int argc, char* argv[]) {
    // Must precede the application objects.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    const CommandLine options = readCommandLine(argc, argv);
    if (options.action == CommandLine::Exit) {
        std::fputs(options.standardOutput.toLocal8Bit().constData(), stdout);
        std::fputs(options.standardError.toLocal8Bit().constData(), stderr);
        return options.exitCode;
    }
    // From here to the first widget the window's thread has other work; the font configuration is
    // read beside it.
    FontConfigWarmUp fontConfig;
    const LogFileGuard log(QStringLiteral("korvane"), options.verbose);

    QApplication app(argc, argv);
    // The window class (WM_CLASS) and the Wayland application id the desktop entry refers to.
    QApplication::setApplicationName(QStringLiteral("korvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral(KORVANE_APP_ID));
    installFontSubstitutes();
    qCDebug(lcApp) << "log file" << log.filePath();

    const QString sheet = readStyleSheet(QStringLiteral(":/Images/MainStyle.qss"));
    if (!sheet.isNull())
        app.setStyleSheet(sheet);

    // The owners of what the window, the device link and the server client share; they outlive the
    // window and every link thread it starts.
    AppContext context;
    LinkState link;
    FirmwareTransfer firmware;
    context.languageCode = languageCodeForLocale(QLocale::system());
    SetLanguage* language = SetLanguage::instance();
    if (context.languageCode != LanguageChinese)
        language->setLanguage(context.languageCode);

    SingleInstanceGuard guard;
    const bool firstCopy = guard.tryCreate();
    if (firstCopy && !fontConfig.done())
        MainWindow::readFirstPicturesAhead();
    fontConfig.wait();
    followFontConfigHinting(windowFontFamily());
    if (!firstCopy) {
        const SecondCopyNotice notice = secondCopyNotice(context.languageCode);
        QApplication::setWindowIcon(applicationIcon());
        noticeBox(notice.title, notice.text);
        guard.releaseLock();
        return 0;
    }

    // The window's first request waits for the server settings, which need the TLS library's and
    // the network stack's set-up and the extra CA. That work runs on a thread of its own once the
    // first frame is painted (started beside the frame, it slowed the frame by about a tenth on two
    // cores and brought the model list only a few milliseconds sooner); the same thread then
    // decodes the icon's eight pictures. The icon (the task bar's, not part of the window's
    // picture) follows once the request is on its way and its pictures are decoded.
    ServerSettings server;
    server.hold();
    auto icon = std::make_shared<DecodedIcon>();
    // The pictures come back through a call built whole before it is posted, so that a
    // ThreadSanitizer build can see the hand-over (CallHandOver.h).
    auto* iconHandOver = new CallHandOver(&app);
    MainWindow window(context, link, firmware, server);
    afterFirstFrame(&window, windowTimings().firstFrameLatestMs,
                    [server, icon, iconHandOver](bool painted) mutable {
                        if (painted)
                            qCDebug(lcApp) << "first frame painted";
                        server.loadInBackground([icon, iconHandOver] {
                            const QVector<QImage> pictures = applicationIconPictures();
                            iconHandOver->post([icon, pictures] { icon->arrived(pictures); });
                        });
                        afterQueuedWork([icon] { icon->wanted(); });
                    });
    // The style sheet asks for the window's background more than once while the window is first
    // polished, and the model buttons keep the pixmap cache at 1 KB so that changed cover files are
    // read again: the background would be read each time. Room for it while the window is shown,
    // then the buttons' limit again (which also empties the cache).
    const int buttonCacheLimit = QPixmapCache::cacheLimit();
    QPixmapCache::setCacheLimit(qMax(buttonCacheLimit, backgroundCacheKb));
    window.show();
    QPixmapCache::setCacheLimit(buttonCacheLimit);
    qCDebug(lcApp) << "main window shown";
    return app.exec();
}
