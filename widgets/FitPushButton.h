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
};
