#pragma once

#include <QDialog>
#include <QPoint>

#include <memory>

namespace Ui {
class AboutDlg;
}

// Frameless dialog with the program version and the copyright line, dragged by any free spot.
class AboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit AboutDlg(QWidget* parent = nullptr);
    ~AboutDlg() override;

private Q_SLOTS:
    void on_QB_CloseDlg_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::AboutDlg> ui;
    bool m_dragging = false;
    QPoint m_dragOffset;
};
