// Renders the main window and the About dialog offscreen in each interface language, with a few
// sample model buttons in the column, so the artwork and the texts can be checked by eye.
//
//   korvane_form_preview <output folder>

#include "app/Startup.h"
#include "core/AppContext.h"
#include "device/firmware/FirmwareImage.h"
#include "device/link/LinkState.h"
#include "ui/MainWindow.h"
#include "widgets/AboutDlg.h"
#include "widgets/Fonts.h"
#include "widgets/SetLanguage.h"
#include "widgets/myPushButton.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTextStream>
#include <QVBoxLayout>

namespace {

bool save(QWidget& widget, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    if (!widget.grab().save(path)) {
        QTextStream(stderr) << "cannot write " << path << '\n';
        return false;
    }
    QTextStream(stdout) << path << '\n';
    return true;
}

// The column as the model list fills it: built-in frames with the names drawn on top.
void addSampleModels(MainWindow& window) {
    auto* contents = window.findChild<QWidget*>(QStringLiteral("scrollAreaWidgetContents"));
    window.findChild<QLabel*>(QStringLiteral("label_nodata"))->hide();
    auto* layout = new QVBoxLayout;
    layout->setSpacing(12);
    layout->setContentsMargins(0, 0, 0, 10);
    const QStringList names = {QStringLiteral("DSP-480"), QStringLiteral("DSP-860"), QStringLiteral("AMP-4X"),
                               QStringLiteral("MIX-12")};
    for (int i = 0; i < names.size(); ++i) {
        auto* button = new myPushButton(&window);
        button->setStatePixmaps(QStringLiteral(":/Images/BTN_Normal"), QStringLiteral(":/Images/BTN_Focus"));
        button->setStateTextColors(QColor(QStringLiteral("#ffffff")), QColor(QStringLiteral("#000")));
        button->setButtonText(names.at(i));
        button->setTextPixelSize(20);
        button->itemData = i;
        layout->addWidget(button);
    }
    contents->setLayout(layout);
    // Show the second entry as hovered.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(layout->itemAt(1)->widget(), &enter);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: korvane_form_preview <output folder>\n";
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    dir.mkpath(QStringLiteral("."));
    installFontSubstitutes();
    app.setStyleSheet(readStyleSheet(QStringLiteral(":/Images/MainStyle.qss")));

    bool ok = true;
    const struct {
        int code;
        const char* suffix;
    } languages[] = {{LanguageChinese, "zh"}, {LanguageEnglish, "en"}, {LanguageSpanish, "es"}};
    for (const auto& language : languages) {
        SetLanguage::instance()->setLanguage(language.code);
        const QString suffix = QString::fromLatin1(language.suffix);
        {
            AppContext context;
            LinkState link;
            FirmwareTransfer firmware;
            MainWindow window(context, link, firmware);
            addSampleModels(window);
            // The no-device look: title, detail line and the retry button.
            window.findChild<QProgressBar*>(QStringLiteral("QCheck_Bar"))->hide();
            window.findChild<QWidget*>(QStringLiteral("widget_fireware"))->hide();
            window.show();
            ok &= save(window, dir, QStringLiteral("main_nodevice_%1.png").arg(suffix));
            // The firmware offer look.
            window.findChild<QWidget*>(QStringLiteral("QBtn_RetryLink"))->hide();
            window.findChild<QWidget*>(QStringLiteral("widget_fireware"))->show();
            ok &= save(window, dir, QStringLiteral("main_offer_%1.png").arg(suffix));
            // Detecting: a busy bar.
            auto* bar = window.findChild<QProgressBar*>(QStringLiteral("QCheck_Bar"));
            window.findChild<QWidget*>(QStringLiteral("widget_fireware"))->hide();
            window.findChild<QWidget*>(QStringLiteral("label_nodevice_ties"))->hide();
            bar->show();
            ok &= save(window, dir, QStringLiteral("main_progress_%1.png").arg(suffix));
        }
        AboutDlg about;
        about.show();
        ok &= save(about, dir, QStringLiteral("about_%1.png").arg(suffix));
    }
    return ok ? 0 : 1;
}
