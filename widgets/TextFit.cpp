/*
 * Fits a text to a box by trying the designed pixel size and then each smaller one down to a
 * floor, breaking the text into lines at each size and taking the first size at which the block's
 * height and every line's width fit. Past the floor the text is wrapped at the floor size. If that
 * still fails, whole lines are kept and the remainder is cut into one elided line. drawFittedText
 * then stacks the lines one line spacing apart.
 */
#include "TextFit.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QRect>
#include <QTextLayout>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

// start is an index into the whole text, not the paragraph; the elision step cuts the original
// text there.
struct Line {
    int start = 0;
    QString text; // without the trailing spaces it was broken after
};

// pixelSize() is -1 for a font given in points, so QFontInfo supplies the pixel size it resolves
// to.
int designedPixelSize(const QFont& font) {
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

QFont withPixelSize(QFont font, int pixelSize) {
    font.setPixelSize(pixelSize);
    return font;
}

QString withoutTrailingSpace(const QString& text) {
    int end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// The lines of the text: broken at its own line breaks only, or also at word boundaries (and
// between CJK characters) so that each line fits the width where a break allows it.
QVector<Line> breakLines(const QString& text, const QFont& font, int width, bool wrap) {
    QVector<Line> lines;
    int paragraphStart = 0;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        // An empty paragraph still yields a line, so a blank line keeps its height in the block.
        if (!wrap || paragraph.isEmpty()) {
            lines.append({paragraphStart, withoutTrailingSpace(paragraph)});
        } else {
            QTextLayout layout(paragraph, font);
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // A word wider than width stays whole on its line; fits() and the elision step
                // catch it as too wide.
                line.setLineWidth(width);
                lines.append({paragraphStart + line.textStart(),
                              withoutTrailingSpace(paragraph.mid(line.textStart(), line.textLength()))});
            }
            layout.endLayout();
        }
        // The +1 counts the '\n' that split() dropped: in "ab\ncd" the second paragraph starts at
        // 3.
        paragraphStart += paragraph.size() + 1;
    }
    return lines;
}

// The first line takes the full font height and each further line adds one line spacing: with
// height 17 and spacing 19, 3 lines need 17 + 2 × 19 = 55.
int blockHeight(const QFontMetrics& metrics, int lineCount) {
    return metrics.height() + (lineCount - 1) * metrics.lineSpacing();
}

bool fits(const QVector<Line>& lines, const QFontMetrics& metrics, const QSize& box) {
    if (blockHeight(metrics, lines.size()) > box.height())
        return false;
    return std::all_of(lines.begin(), lines.end(),
                       [&](const Line& line) { return metrics.horizontalAdvance(line.text) <= box.width(); });
}

FittedText result(const QFont& font, const QVector<Line>& lines, const QString& text) {
    FittedText fitted;
    fitted.font = font;
    for (const Line& line : lines)
        fitted.lines << line.text;
    fitted.shown = text;
    fitted.lineSpacing = QFontMetrics(font).lineSpacing();
    return fitted;
}

} // namespace

int fitFloorPixelSize(const QFont& designed, double floorRatio) {
    const int size = designedPixelSize(designed);
    // The -1e-9 absorbs floating-point error just above a whole number before ceil. Designed 14 at
    // 0.6 gives ceil(8.4) = 9; the result is at least 1 and never above the designed size.
    return std::min(size, std::max(1, int(std::ceil(size * floorRatio - 1e-9))));
}

FittedText fitText(const QString& text, const QFont& designed, const QSize& box, bool wrapFirst,
                   double floorRatio) {
    // Nothing to measure: asking for metrics would load a font engine (a font-configuration
    // lookup) for every picture button without a text.
    if (text.isEmpty()) {
        FittedText fitted;
        fitted.font = designed;
        return fitted;
    }
    const int designedSize = designedPixelSize(designed);
    const int floorSize = fitFloorPixelSize(designed, floorRatio);

    // The floor size is tried here too, so for wrapFirst the wrapped layout at the floor has
    // already failed when the loop ends.
    for (int size = designedSize; size >= floorSize; --size) {
        const QFont font = withPixelSize(designed, size);
        const QVector<Line> lines = breakLines(text, font, box.width(), wrapFirst);
        if (fits(lines, QFontMetrics(font), box))
            return result(font, lines, text);
    }

    const QFont font = withPixelSize(designed, floorSize);
    const QFontMetrics metrics(font);
    const QVector<Line> wrapped = breakLines(text, font, box.width(), true);
    // Without wrapFirst, wrapping is only tried once shrinking alone has failed at the floor size.
    if (!wrapFirst && fits(wrapped, metrics, box))
        return result(font, wrapped, text);

    // Keep the lines that fit; the first that is too wide for the box (a word longer than the
    // line), or the last there is room for while more follow, takes the rest of the text cut at
    // its end.
    const int maxLines =
        std::max(1, 1 + (box.height() - metrics.height()) / std::max(1, metrics.lineSpacing()));
    // maxLines counts how many lines the height holds, and is at least 1: height 40, font height
    // 17, spacing 19 gives 1 + 23 / 19 = 2.
    FittedText fitted = result(font, {}, text);
    for (int i = 0; i < wrapped.size(); ++i) {
        const Line& line = wrapped.at(i);
        const bool more = i + 1 < wrapped.size();
        const bool tooWide = metrics.horizontalAdvance(line.text) > box.width();
        if (!tooWide && !(more && i + 1 >= maxLines)) {
            fitted.lines << line.text;
            continue;
        }
        // The newlines in the rest become spaces because it is drawn as a single line.
        QString rest = text.mid(line.start);
        rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString last = metrics.elidedText(rest, Qt::ElideRight, box.width());
        // kept is the length of the common prefix of rest and its elided form, so shown takes the
        // original text (newlines intact) up to that point plus the ellipsis. For example, rest
        // "Hello world" elided to "Hello w…" gives kept 7.
        int kept = 0;
        while (kept < last.size() && kept < rest.size() && last.at(kept) == rest.at(kept))
            ++kept;
        fitted.lines << last;
        fitted.shown = text.left(line.start + kept) + last.mid(kept);
        // If elidedText returned rest unchanged, shown equals text and nothing counts as cut.
        fitted.elided = fitted.shown != text;
        break;
    }
    return fitted;
}

void drawFittedText(QPainter& painter, const QRect& box, Qt::Alignment alignment, const FittedText& fitted) {
    if (fitted.lines.isEmpty())
        return;
    painter.setFont(fitted.font);
    const QFontMetrics metrics(fitted.font);
    const int height = blockHeight(metrics, fitted.lines.size());
    // By default the block is centred vertically; an odd spare pixel goes below it.
    int top = box.top() + (box.height() - height) / 2;
    if (alignment & Qt::AlignTop)
        top = box.top();
    else if (alignment & Qt::AlignBottom)
        top = box.bottom() + 1 - height;
    const Qt::Alignment horizontal = alignment & Qt::AlignHorizontal_Mask;
    for (const QString& line : fitted.lines) {
        // Each line gets a row one font height tall and is centred vertically within it.
        painter.drawText(QRect(box.left(), top, box.width(), metrics.height()),
                         int(horizontal | Qt::AlignVCenter), line);
        top += metrics.lineSpacing();
    }
}
