#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

class QWidget;

// The style sheet hides the focus rectangle everywhere and the picture buttons paint only their
// pictures, so a keyboard user could not see where Tab went. This draws a frame just outside the
// widget that got focus from the keyboard (Tab, Backtab, a shortcut); focus given by the mouse or
// by the program shows nothing, so the mouse look stays as designed.
class KeyboardFocusFrame : public QObject {
    Q_OBJECT
public:
    // Once per application; later calls do nothing. Needs the QApplication object.
    static void install();

    // Frame colour and geometry: a ring kRingWidth pixels wide, kRingGap pixels from the widget.
    static QColor ringColour();
    static constexpr int kRingWidth = 2;
    static constexpr int kRingGap = 1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyboardFocusFrame(QObject* parent);
    void follow(QWidget* target);
    void place();

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_ring;
};
