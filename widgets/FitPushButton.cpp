#include "FitPushButton.h"

#include <QPainter>
#include <QStyleOptionButton>

FitPushButton::FitPushButton(QWidget* parent) : QPushButton(parent) {}

FittedText FitPushButton::fittedText() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const QSize box = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).size();
    if (!m_fittedValid || m_fittedBox != box || m_fittedText != text() || m_fittedFont != font()) {
        m_fitted = fitText(text(), font(), box, false);
        m_fittedValid = true;
        m_fittedText = text();
        m_fittedFont = font();
        m_fittedBox = box;
    }
    return m_fitted;
}

void FitPushButton::paintEvent(QPaintEvent*) {
    const FittedText fitted = fittedText();
    // The whole text as tool tip only while it is cut; a tool tip set by others is left alone.
    if (fitted.elided && (m_ownToolTip || toolTip().isEmpty())) {
        setToolTip(text());
        m_ownToolTip = true;
    } else if (!fitted.elided && m_ownToolTip) {
        setToolTip(QString());
        m_ownToolTip = false;
    }

    // The style draws the button without its text, then the fitted text goes on top.
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    drawFittedText(painter, style()->subElementRect(QStyle::SE_PushButtonContents, &option, this),
                   Qt::AlignCenter, fitted);
}
