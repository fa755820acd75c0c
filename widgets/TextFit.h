#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <QStringList>

class QPainter;
class QRect;

// A text laid out to fit a fixed box. The designed font is shrunk one pixel at a time down to a
// floor; past the floor the text wraps where the box has the height for more lines, and only when
// even that fails is the last line that fits cut at its end with an ellipsis.
struct FittedText {
    QFont font;        // what the text is drawn with
    QStringList lines; // drawn top to bottom, without the spaces or breaks they were split at
    QString shown;     // the whole text, or the part of it that is shown followed by the ellipsis
    bool elided = false;
    int lineSpacing = 0;
};

// The designed size's share below which a text is not shrunk.
constexpr double kFitFloorRatio = 0.6;

// wrapFirst: the box was designed for several lines (a word-wrapped label), so wrapping is tried
// at every size; otherwise the text stays on one line for as long as shrinking keeps it there.
FittedText fitText(const QString& text, const QFont& designed, const QSize& box, bool wrapFirst,
                   double floorRatio = kFitFloorRatio);

// The smallest pixel size fitText may choose for this font.
int fitFloorPixelSize(const QFont& designed, double floorRatio = kFitFloorRatio);

// Draws the lines centred as a block in the box, each aligned by the horizontal part of
// alignment. The painter's pen is used as it is.
void drawFittedText(QPainter& painter, const QRect& box, Qt::Alignment alignment, const FittedText& fitted);
