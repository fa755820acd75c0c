#pragma once

#include "TextFit.h"

#include <QPushButton>

// A push button styled by the style sheet whose text stays inside its fixed size in every
// language and font, fitted as FitLabel fits (see fitText); a cut text has the whole as tool tip.
class FitPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit FitPushButton(QWidget* parent = nullptr);

    // The text as it is painted.
    FittedText fittedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_ownToolTip = false;
    // The last fit and what it was made from: hover and focus repaint the button often, with the
    // same text in the same box.
    mutable bool m_fittedValid = false;
    mutable FittedText m_fitted;
    mutable QString m_fittedText;
    mutable QFont m_fittedFont;
    mutable QSize m_fittedBox;
};
