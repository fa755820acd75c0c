// The smallest Qt widgets program that shows a window, built like korvane: the yardstick
// for korvane's own start-up cost. It marks the same two moments: show() returned, and the first
// frame painted.
#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

namespace {
class FirstFrameWatch : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, [] { qDebug() << "first frame painted"; });
        }
        return false;
    }

private:
    bool m_seen = false;
};
} // namespace

int main(int argc, char* argv[]) {
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QMainWindow window;
    window.setFixedSize(1085, 700);
    FirstFrameWatch watch;
    window.installEventFilter(&watch);
    window.show();
    qDebug() << "main window shown";
    return app.exec();
}
