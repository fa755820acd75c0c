#include "KeyboardFocusFrame.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>

namespace {

// Drawn as a sibling above the focused widget, so it works the same for picture buttons, styled
// push buttons and the scroll area, and never takes a click, the focus or a place in the layout.
class FocusRing : public QWidget {
public:
    explicit FocusRing(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("keyboardFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const int w = KeyboardFocusFrame::kRingWidth;
        QPainter painter(this);
        painter.setClipRegion(QRegion(rect()) - QRegion(rect().adjusted(w, w, -w, -w)));
        painter.fillRect(rect(), KeyboardFocusFrame::ringColour());
    }
};

bool keyboardReason(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

} // namespace

KeyboardFocusFrame::KeyboardFocusFrame(QObject* parent) : QObject(parent) {}

void KeyboardFocusFrame::install() {
    static QPointer<KeyboardFocusFrame> instance;
    if (instance || !qApp)
        return;
    instance = new KeyboardFocusFrame(qApp);
    qApp->installEventFilter(instance);
}

QColor KeyboardFocusFrame::ringColour() {
    // The accent of the progress bar: visible on the dark panel, the background and light boxes.
    return QColor(0xf2, 0x4f, 0x00);
}

bool KeyboardFocusFrame::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            break;
        // Qt marks the window when Tab or a shortcut moved the focus but does not unmark it when
        // the mouse or the program moves it later; window activation keeps what it was.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        QWidget* window = widget->window();
        if (!keyboardReason(reason) && reason != Qt::ActiveWindowFocusReason)
            window->setAttribute(Qt::WA_KeyboardFocusChange, false);
        follow(window->testAttribute(Qt::WA_KeyboardFocusChange) && !widget->isWindow() ? widget : nullptr);
        break;
    }
    case QEvent::MouseButtonPress:
        // A click on the control that already has the keyboard's focus keeps the focus where it
        // is but ends the keyboard's turn: the frame goes.
        if (m_target && event->spontaneous() && qobject_cast<QWidget*>(watched) &&
            static_cast<QWidget*>(watched)->window() == m_target->window()) {
            m_target->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
            follow(nullptr);
        }
        break;
    case QEvent::FocusOut:
        if (watched == m_target)
            follow(nullptr);
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        if (watched == m_target)
            place();
        break;
    default:
        break;
    }
    return false;
}

void KeyboardFocusFrame::follow(QWidget* target) {
    m_target = target;
    place();
}

void KeyboardFocusFrame::place() {
    QWidget* parent = m_target ? m_target->parentWidget() : nullptr;
    if (!parent || !m_target->isVisible()) {
        if (m_ring)
            m_ring->hide();
        return;
    }
    if (!m_ring)
        m_ring = new FocusRing(parent);
    else if (m_ring->parentWidget() != parent)
        m_ring->setParent(parent);
    const int out = kRingGap + kRingWidth;
    m_ring->setGeometry(m_target->geometry().adjusted(-out, -out, out, out));
    m_ring->raise();
    m_ring->show();
}
