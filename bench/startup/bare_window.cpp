// The smallest Qt widgets program that shows a window, built like korvane: the yardstick
// for korvane's own start-up cost.
#include <QApplication>
#include <QDebug>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QMainWindow window;
    window.setFixedSize(1085, 700);
    window.show();
    qDebug() << "main window shown";
    return app.exec();
}
