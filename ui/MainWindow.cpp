#include "MainWindow.h"

#include "app/AppGlobals.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    setFixedSize(1085, 700);
    setWindowTitle(appTitle);
}
