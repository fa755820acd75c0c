#include "MainWindow.h"

#include "app/AppGlobals.h"
#include "ui_MainWindow.h"
#include "widgets/AboutDlg.h"

#include <QApplication>
#include <QMouseEvent>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow) {
    ui->setupUi(this);
    setFixedSize(1085, 700);

    setWindowTitle(appTitle);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);

    ui->label_waiting->hide();
    // Picture names carry no extension: the image loader finds the file by its known formats.
    imagePrefix = QStringLiteral(":/Images/");
    ui->QBtn_Close->setStatePixmaps(imagePrefix + QStringLiteral("close_normal"),
                                    imagePrefix + QStringLiteral("close_focus"));
    ui->QBtn_mini->setStatePixmaps(imagePrefix + QStringLiteral("Min_Normal"),
                                   imagePrefix + QStringLiteral("Min_Focus"));
    ui->QBtn_about->setStatePixmaps(imagePrefix + QStringLiteral("OptionMenu_Normal"),
                                    imagePrefix + QStringLiteral("OptionMenu_Focus"));
}

MainWindow::~MainWindow() = default;

void MainWindow::on_QBtn_about_clicked() {
    AboutDlg dialog;
    dialog.exec();
}

void MainWindow::on_QBtn_mini_clicked() {
    showMinimized();
}

void MainWindow::on_QBtn_Close_clicked() {
    // No question and no clean-up: the link, downloads and transfers end with the process.
    QApplication::exit(0);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    dragOffset = event->globalPos() - pos();
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragging && event->buttons() == Qt::LeftButton) {
        move(event->globalPos() - dragOffset);
        event->accept();
    }
}

void MainWindow::mouseReleaseEvent(QMouseEvent* /*event*/) {
    dragging = false;
}
