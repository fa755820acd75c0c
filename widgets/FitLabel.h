#pragma once

#include "TextFit.h"

#include <QLabel>

// A plain-text label that shows its whole text inside the geometry the form gives it: the font
// from the style sheet is shrunk, then the text wraps, and only then is it cut at its end, with
// the whole text as tool tip (see fitText). text() is always the whole text, which is also what
// screen readers read.
class FitLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(bool liveRegion READ isLiveRegion WRITE setLiveRegion)
public:
    explicit FitLabel(QWidget* parent = nullptr);

    // Hides QLabel::setText (not virtual). The fit follows a change when the label is next painted
    // or fitted() is asked, whichever class the text was set through.
    void setText(const QString& text);

    // The text as it is painted: its font, its lines, and the whole text or its cut form.
    const FittedText& fitted();

    // A status line whose changes are announced to screen readers: it reports the status-bar role
    // and, as long as it has no accessible name of its own, its text as name and every change of
    // it as a name change. Set it before the label is first queried.
    void setLiveRegion(bool live) { m_live = live; }
    bool isLiveRegion() const { return m_live; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refit();

    FittedText m_fitted;
    bool m_valid = false;
    QString m_fittedText;
    QFont m_fittedFont;
    QSize m_fittedBox;
    bool m_fittedWrap = false;
    bool m_ownToolTip = false;
    bool m_live = false;
};
