#include "AboutDlg.h"

#include "KeyboardFocusFrame.h"
#include "core/AppContext.h"
#include "ui_AboutDlg.h"

#include <QMouseEvent>

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent), ui(new Ui::AboutDlg) {
    ui->setupUi(this);
    KeyboardFocusFrame::install();
    // The holder's name is a product setting of the build, not a translatable text.
    ui->QLabel_About_copyright->setText(QStringLiteral(KORVANE_COPYRIGHT));

    // No system frame or title bar, so the mouse handlers below are what moves the window.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);

    ui->QWidget_Title_Label->setStyleSheet(QStringLiteral("color:#a9a9a9;font-size:12px;"));
    ui->QLabel_About_softwareTitle->setStyleSheet(QStringLiteral("color:#fff;"));
    ui->QLabel_About_softwareVersion->setStyleSheet(QStringLiteral("color:#848484;"));
    ui->QLabel_About_softwareVersion->setText(appVersion);
    setStyleSheet(QStringLiteral("#AboutDlg{background:url(:/Images/About_BG.bmp) no-repeat;}"
                                 "                    "
                                 "*{font-family: 'Arial';font-size:12px;}"));
    ui->QLabel_About_copyright->setStyleSheet(QStringLiteral("color:#848484;"));
    ui->QB_CloseDlg->setStyleSheet(
        QStringLiteral("#QB_CloseDlg{background:url(:/Images/MsgCLose.bmp) no-repeat;border:none;}"
                       "                    "
                       "#QB_CloseDlg:hover{background:url(:/Images/MsgCLose_H.bmp) no-repeat;}"));
}

AboutDlg::~AboutDlg() = default;

void AboutDlg::on_QB_CloseDlg_clicked() {
    close();
}

void AboutDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    // Cursor offset from the window's corner, kept while dragging: a press at (500,300) on a
    // window at (400,250) stores (100,50), so a cursor at (520,310) moves the window to (420,260).
    m_dragOffset = event->globalPos() - pos();
    event->accept();
}

void AboutDlg::mouseMoveEvent(QMouseEvent* event) {
    // Only the left button, alone, moves it; another button held as well pauses the drag.
    if (m_dragging && event->buttons() == Qt::LeftButton) {
        move(event->globalPos() - m_dragOffset);
        event->accept();
    }
}

void AboutDlg::mouseReleaseEvent(QMouseEvent* /*event*/) {
    // Any button's release ends the drag.
    m_dragging = false;
}
