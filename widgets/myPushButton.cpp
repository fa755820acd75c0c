#include "myPushButton.h"

#include "Pictures.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QTimer>

myPushButton::myPushButton(QWidget* parent) : QPushButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    // Model pictures in the image folder can change behind the same file name; a tiny cache
    // makes every load read the file again.
    QPixmapCache::setCacheLimit(1);
    // Late, so that it wins over a style sheet the owner applies right after construction.
    QTimer::singleShot(200, this,
                       [this] { setStyleSheet(QStringLiteral("QPushButton{background:transparent;}")); });
}

void myPushButton::setStatePixmaps(const QString& normalPath, const QString& hoverPath) {
    m_normalPixmap = loadPicture(normalPath);
    m_hoverPixmap = loadPicture(hoverPath);
    const QSize size = m_normalPixmap.isNull() ? QSize(0, 0) : m_normalPixmap.size();
    resize(size);
    setFixedSize(size);
}

void myPushButton::setStateTextColors(const QColor& normal, const QColor& hover) {
    m_normalTextColor = normal;
    m_hoverTextColor = hover;
}

void myPushButton::setButtonText(const QString& text) {
    m_buttonText = text;
}

void myPushButton::setTextPixelSize(int pixelSize) {
    m_textPixelSize = pixelSize;
}

namespace {
// The window colour as shown: the button's own transparent style sheet (and those of transparent
// containers) leave a transparent window brush in the palette, which would let the base's drawing
// (a focus frame, say) and whatever lies behind show through.
QBrush windowBrushOf(const QWidget* button) {
    const QPalette::ColorGroup group = button->palette().currentColorGroup();
    for (const QWidget* w = button; w; w = w->parentWidget()) {
        const QBrush& brush = w->palette().brush(group, QPalette::Window);
        if (brush.isOpaque())
            return brush;
    }
    return QGuiApplication::palette().brush(group, QPalette::Window);
}

// One row taller than the button, as the text has always been centred in it.
QRect textAreaOf(const QWidget* button) {
    return QRect(QPoint(0, 0), QPoint(button->width() - 1, button->height()));
}
} // namespace

FittedText myPushButton::fittedText() const {
    const QString text = m_buttonText.isEmpty() ? QPushButton::text() : m_buttonText;
    QFont font;
    font.setPixelSize(m_textPixelSize);
    return fitText(text, font, textAreaOf(this).size(), false);
}

void myPushButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);

    QPainter painter(this);
    const QRect textArea = textAreaOf(this);
    if (m_normalPixmap.isNull()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(windowBrushOf(this));
        painter.drawRect(textArea);
        return;
    }

    const QPoint origin((width() - m_normalPixmap.width()) >> 1, (height() - m_normalPixmap.height()) >> 1);
    if (m_buttonText.isEmpty())
        m_buttonText = text();
    const FittedText fitted = fittedText();
    // The whole name as tool tip only while it is cut; a tool tip set by others is left alone.
    if (fitted.elided && (m_ownToolTip || toolTip().isEmpty())) {
        setToolTip(m_buttonText);
        m_ownToolTip = true;
    } else if (!fitted.elided && m_ownToolTip) {
        setToolTip(QString());
        m_ownToolTip = false;
    }
    if (!isEnabled())
        painter.setOpacity(0.5);
    if (hovered) {
        painter.drawPixmap(origin, m_hoverPixmap);
        painter.setPen(m_hoverTextColor);
    } else {
        painter.drawPixmap(origin, m_normalPixmap);
        painter.setPen(m_normalTextColor);
    }
    if (!m_buttonText.isEmpty())
        drawFittedText(painter, textArea, Qt::AlignCenter, fitted);
}

void myPushButton::enterEvent(QEvent* event) {
    QPushButton::enterEvent(event);
    if (isEnabled()) {
        hovered = true;
        update();
    }
    Q_EMIT mouseEntered();
}

void myPushButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    hovered = false;
    update();
    Q_EMIT mouseLeaved();
}

void myPushButton::mouseReleaseEvent(QMouseEvent* event) {
    QPushButton::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton)
        Q_EMIT rightButtonClicked(mapToGlobal(event->localPos().toPoint()));
}

void myPushButton::mouseDoubleClickEvent(QMouseEvent* event) {
    QPushButton::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT doubleClicked();
}
