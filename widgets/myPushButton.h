#pragma once

#include "TextFit.h"

#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QVariant>

// A push button painted from two pictures (normal and mouse-over), with an optional text of its
// own drawn on top in a state-dependent colour. Used for the title-bar buttons and the model list.
class myPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit myPushButton(QWidget* parent = nullptr);

    // Loads both pictures (file or resource paths; the extension may be left out) and fixes the
    // button's size to the normal picture, 0 x 0 when it cannot be loaded.
    void setStatePixmaps(const QString& normalPath, const QString& hoverPath);
    // None of these repaints; the values show at the next paint.
    void setStateTextColors(const QColor& normal, const QColor& hover);
    void setButtonText(const QString& text);
    void setTextPixelSize(int pixelSize);

    bool isHovered() const { return hovered; }

    // The button text as it is painted: shrunk, wrapped or, past both, cut at its end with the
    // whole text as tool tip, so that it stays inside the button.
    FittedText fittedText() const;

    // Free data of the owner; the model list keeps the model's index here.
    QVariant itemData = 0;

Q_SIGNALS:
    void mouseEntered();
    void mouseLeaved();
    void rightButtonClicked(QPoint globalPos);
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool hovered = false;
    QPixmap m_normalPixmap;
    QPixmap m_hoverPixmap;
    QColor m_normalTextColor{QStringLiteral("#fff")};
    QColor m_hoverTextColor{QStringLiteral("#F00")};
    QString m_buttonText;
    int m_textPixelSize = 12;
    bool m_ownToolTip = false;
};
