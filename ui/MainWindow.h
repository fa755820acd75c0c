#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QString>

#include <memory>

namespace Ui {
class MainWindow;
}

// The program's only window: frameless, fixed size, laid out by its form.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

private Q_SLOTS:
    // Joined by name when the form is set up.
    void on_QBtn_about_clicked();
    void on_QBtn_mini_clicked();
    void on_QBtn_Close_clicked();

protected:
    // The window has no system title bar, so it is dragged by any free spot.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::MainWindow> ui;
    bool dragging = false;
    QPoint dragOffset;
    QString imagePrefix;
};
