#include "FitLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyle>

namespace {

// Qt 5 has no live-region attribute. The closest it can say is the status-bar role (what a
// "status" live region is mapped to), with the text as name, whose every change QLabel reports as
// a name change.
class StatusLineAccessible : public QAccessibleWidget {
public:
    explicit StatusLineAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* statusLineFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("FitLabel")) {
        auto* label = qobject_cast<FitLabel*>(object);
        if (label && label->isLiveRegion())
            return new StatusLineAccessible(label);
    }
    return nullptr;
}

} // namespace

FitLabel::FitLabel(QWidget* parent) : QLabel(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(statusLineFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled)
    // Texts come from the catalogue, the server's notes and model names: never markup.
    setTextFormat(Qt::PlainText);
}

void FitLabel::setText(const QString& text) {
    if (text == QLabel::text())
        return;
    // QLabel raises the accessible name change itself while the label has no accessible name of
    // its own.
    QLabel::setText(text);
    // Fitted when next painted or asked for: a text set before the style sheet has given the label
    // its font would be fitted twice.
    m_valid = false;
}

const FittedText& FitLabel::fitted() {
    if (!m_valid || m_fittedText != text() || m_fittedFont != font() ||
        m_fittedBox != contentsRect().size() || m_fittedWrap != wordWrap())
        refit();
    return m_fitted;
}

void FitLabel::refit() {
    m_fittedText = text();
    m_fittedFont = font();
    m_fittedBox = contentsRect().size();
    m_fittedWrap = wordWrap();
    m_fitted = fitText(m_fittedText, m_fittedFont, m_fittedBox, m_fittedWrap);
    m_valid = true;
    // The whole text as tool tip only while it is cut; a tool tip set by others is left alone.
    if (m_fitted.elided) {
        if (m_ownToolTip || toolTip().isEmpty()) {
            setToolTip(m_fittedText);
            m_ownToolTip = true;
        }
    } else if (m_ownToolTip) {
        setToolTip(QString());
        m_ownToolTip = false;
    }
}

void FitLabel::paintEvent(QPaintEvent* event) {
    if (!pixmap(Qt::ReturnByValue).isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    const FittedText& text = fitted();
    QPainter painter(this);
    drawFrame(&painter);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    drawFittedText(painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), text);
}

void FitLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_valid = false;
}

void FitLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    m_valid = false;
}
