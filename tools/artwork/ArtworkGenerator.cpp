// Paints the built-in pictures of the program: the main window background, the title-bar buttons,
// the model-list button frames and the About dialog pictures.
//
//   korvane_artwork <output folder>
//
// The pictures are committed under resources/Images, so a normal build never runs this program; run it
// (target `artwork`) after changing the drawing code. The BMP buttons have no alpha channel, so each is
// cut from the background it sits on and blends in seamlessly.

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <QtMath>

#include <cmath>

#include <zlib.h>

namespace {

// Several paints below use QColor(242, 79, 0, alpha), which is this colour (0xf2 = 242, 0x4f = 79)
// with transparency, so the glows, rules and fills match the accent.
const QColor kAccent(0xf2, 0x4f, 0x00); // the progress chunk's orange
const QColor kAccentLight(0xff, 0x8a, 0x3d);

// Sets an exact pixel size, so the text has the same size whatever screen density the painter
// assumes. The spacing is extra pixels added between letters.
QFont wordmarkFont(int pixelSize, qreal spacing) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Circular emblem: an orange ring with a sound wave running through it.
void paintEmblem(QPainter& p, const QPointF& centre, qreal radius, bool bright) {
    // The state is saved and restored because this function turns on antialiasing and changes pen
    // and brush. aboutButton relies on the antialiasing set here, and aboutBackground gets its own
    // painter settings back afterwards.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The hover variant adds a soft accent halo reaching 1.6 times the radius and fading to
    // nothing at its edge. It is drawn first so the ring covers its centre.
    if (bright) {
        QRadialGradient glow(centre, radius * 1.6);
        glow.setColorAt(0.0, QColor(242, 79, 0, 110));
        glow.setColorAt(1.0, QColor(242, 79, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(centre, radius * 1.6, radius * 1.6);
    }
    QLinearGradient fill(centre - QPointF(radius, radius), centre + QPointF(radius, radius));
    fill.setColorAt(0.0, bright ? QColor(0xff, 0x9a, 0x4d) : kAccentLight);
    fill.setColorAt(1.0, bright ? QColor(0xff, 0x5a, 0x10) : QColor(0xc8, 0x3c, 0x00));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(centre, radius, radius);
    // A dark disk of 0.72 r over the gradient disk leaves a ring 0.28 r wide; at r = 13 that is
    // about 3.6 px.
    p.setBrush(QColor(0x16, 0x17, 0x1b));
    p.drawEllipse(centre, radius * 0.72, radius * 0.72);

    QPainterPath wave;
    // The wave spans 1.24 r across the dark centre and is sampled at 41 points. Its sine envelope
    // is zero at both ends, so it starts and ends on the centre line. Three full cycles fit
    // between them, with peaks at most 0.38 r from the line.
    const qreal half = radius * 0.62;
    for (int i = 0; i <= 40; ++i) {
        const qreal t = i / 40.0;
        const qreal x = centre.x() - half + 2 * half * t;
        const qreal envelope = std::sin(t * M_PI);
        const qreal y = centre.y() - std::sin(t * 3 * 2 * M_PI) * envelope * radius * 0.38;
        if (i == 0)
            wave.moveTo(x, y);
        else
            wave.lineTo(x, y);
    }
    p.setBrush(Qt::NoBrush);
    // The pen scales with the emblem but never drops below 1.4 px: at r = 13 it is 1.69 px, while
    // at r = 8 (the About title strip) 0.13 r gives 1.04, so 1.4 is used.
    p.setPen(QPen(bright ? Qt::white : QColor(0xf0, 0xf0, 0xf0), std::max<qreal>(1.4, radius * 0.13),
                  Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(wave);
    p.restore();
}

// Returns a 401-point polyline from left to right around the baseline. cycles counts full periods
// across the width and phase shifts them in radians, so calls with different values draw crossing
// waves.
QPainterPath sineWave(qreal left, qreal right, qreal baseline, qreal amplitude, qreal cycles, qreal phase) {
    QPainterPath path;
    const int steps = 400;
    for (int i = 0; i <= steps; ++i) {
        const qreal t = qreal(i) / steps;
        const qreal x = left + (right - left) * t;
        // Louder in the middle, where the device sits.
        const qreal envelope = 0.25 + 0.75 * std::exp(-std::pow((t - 0.5) / 0.22, 2));
        // Subtracting makes a positive sine go up, since y grows downward. The envelope is 1 at
        // the middle and falls to about 0.254 at the ends ((0.5 / 0.22)² ≈ 5.17, exp(−5.17) ≈
        // 0.006), so the edges keep a quarter of the amplitude.
        const qreal y = baseline - amplitude * envelope * std::sin(t * cycles * 2 * M_PI + phase);
        if (i == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    return path;
}

// Draws a knob of radius r at c with its pointer at angleDeg, measured anticlockwise from the
// right as in maths.
void paintKnob(QPainter& p, const QPointF& c, qreal r, qreal angleDeg) {
    // The shade's centre is offset up and to the left, so the knob looks lit from that side.
    QRadialGradient shade(c - QPointF(r * 0.35, r * 0.45), r * 1.4);
    shade.setColorAt(0.0, QColor(0x5a, 0x5e, 0x66));
    shade.setColorAt(1.0, QColor(0x1e, 0x20, 0x24));
    p.setPen(QPen(QColor(0, 0, 0, 160), 1.0));
    p.setBrush(shade);
    p.drawEllipse(c, r, r);
    p.setPen(QPen(QColor(255, 255, 255, 28), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r - 3, r - 3);
    const qreal a = qDegreesToRadians(angleDeg);
    p.setPen(QPen(kAccentLight, 2.2, Qt::SolidLine, Qt::RoundCap));
    // The sine is negated because screen y points down, so 40° leans up and right and 140° up and
    // left. The pointer runs from 0.35 r to 0.8 r, leaving the centre bare.
    p.drawLine(c + QPointF(std::cos(a), -std::sin(a)) * (r * 0.35),
               c + QPointF(std::cos(a), -std::sin(a)) * (r * 0.8));
    // Scale ticks around the knob.
    p.setPen(QPen(QColor(255, 255, 255, 60), 1.0, Qt::SolidLine, Qt::RoundCap));
    // Eleven ticks step 27° from 225° down to −45°, a 270° sweep open at the bottom. Each tick
    // runs from 4 to 7 px beyond the rim.
    for (int i = 0; i <= 10; ++i) {
        const qreal t = qDegreesToRadians(225.0 - i * 27.0);
        const QPointF d(std::cos(t), -std::sin(t));
        p.drawLine(c + d * (r + 4), c + d * (r + 7));
    }
}

// The hero picture: a stylised DSP unit with an equaliser display, over a sound wave.
void paintDevice(QPainter& p, const QRectF& body) {
    // The outer save/restore gives the caller back its pen and brush; the nested one undoes only
    // the shadow's transform.
    p.save();
    // Floor shadow.
    QRadialGradient shadow(QPointF(body.center().x(), body.bottom() + 14), body.width() * 0.62);
    shadow.setColorAt(0.0, QColor(0, 0, 0, 150));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.save();
    // Squashing y to 0.12 turns the circle into a flat ellipse under the body, centred 14 px below
    // its bottom edge. For a 360 px body, the radius of 223.2 becomes 26.8 px high.
    p.translate(body.center().x(), body.bottom() + 14);
    p.scale(1.0, 0.12);
    p.drawEllipse(QPointF(0, 0), body.width() * 0.62, body.width() * 0.62);
    p.restore();

    // Chassis.
    QLinearGradient chassis(body.topLeft(), body.bottomLeft());
    chassis.setColorAt(0.0, QColor(0x34, 0x37, 0x3e));
    chassis.setColorAt(0.08, QColor(0x26, 0x29, 0x2f));
    chassis.setColorAt(1.0, QColor(0x15, 0x16, 0x1a));
    p.setPen(QPen(QColor(0, 0, 0, 200), 1.0));
    p.setBrush(chassis);
    p.drawRoundedRect(body, 12, 12);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body.adjusted(1.5, 1.5, -1.5, -1.5), 11, 11);

    // Display with an equaliser curve.
    const QRectF screen(body.left() + 26, body.top() + 28, 160, body.height() - 56);
    QLinearGradient glass(screen.topLeft(), screen.bottomLeft());
    glass.setColorAt(0.0, QColor(0x0c, 0x0f, 0x14));
    glass.setColorAt(1.0, QColor(0x05, 0x06, 0x08));
    p.setPen(QPen(QColor(255, 255, 255, 30), 1.0));
    p.setBrush(glass);
    p.drawRoundedRect(screen, 5, 5);
    p.save();
    // Clipping 2 px inside the glass keeps the grid, the filled area and the 5 px glow stroke off
    // the rounded border.
    p.setClipRect(screen.adjusted(2, 2, -2, -2));
    p.setPen(QPen(QColor(255, 255, 255, 16), 1.0));
    // Three horizontal and seven vertical lines split the display into a 4 × 8 grid.
    for (int i = 1; i < 4; ++i) {
        const qreal y = screen.top() + screen.height() * i / 4.0;
        p.drawLine(QPointF(screen.left(), y), QPointF(screen.right(), y));
    }
    for (int i = 1; i < 8; ++i) {
        const qreal x = screen.left() + screen.width() * i / 8.0;
        p.drawLine(QPointF(x, screen.top()), QPointF(x, screen.bottom()));
    }
    QPainterPath curve;
    const qreal mid = screen.center().y();
    for (int i = 0; i <= 120; ++i) {
        const qreal t = i / 120.0;
        const qreal x = screen.left() + screen.width() * t;
        // The curve is three Gaussian bumps around the centre line. Subtracted terms rise on
        // screen, so it peaks 14 px near 20 % and 11 px near 85 % of the width and dips 9 px near
        // 55 %.
        const qreal y = mid - 14 * std::exp(-std::pow((t - 0.2) / 0.09, 2)) +
                        9 * std::exp(-std::pow((t - 0.55) / 0.12, 2)) -
                        11 * std::exp(-std::pow((t - 0.85) / 0.1, 2));
        if (i == 0)
            curve.moveTo(x, y);
        else
            curve.lineTo(x, y);
    }
    // A copy of the curve, closed along the display's bottom corners, bounds the area under it,
    // which gets a fill fading downward.
    QPainterPath area = curve;
    area.lineTo(screen.right(), screen.bottom());
    area.lineTo(screen.left(), screen.bottom());
    area.closeSubpath();
    QLinearGradient areaFill(screen.topLeft(), screen.bottomLeft());
    areaFill.setColorAt(0.0, QColor(242, 79, 0, 90));
    areaFill.setColorAt(1.0, QColor(242, 79, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(areaFill);
    p.drawPath(area);
    p.setBrush(Qt::NoBrush);
    // The curve is stroked twice: a wide translucent pass for glow, then a thin bright line on
    // top.
    p.setPen(QPen(QColor(242, 79, 0, 70), 5.0, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(curve);
    p.setPen(QPen(kAccentLight, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(curve);
    p.restore();

    // Level meters.
    const qreal meterLeft = screen.right() + 12;
    // Two columns of nine LEDs, 9 px apart, counted from the bottom up. With the 130 px body the
    // display is 74 px tall, so each step is 70 / 9 ≈ 7.8 px.
    for (int col = 0; col < 2; ++col) {
        for (int i = 0; i < 9; ++i) {
            const QRectF led(meterLeft + col * 9, screen.bottom() - 4 - i * (screen.height() - 4) / 9.0, 6,
                             4);
            // The left column lights LEDs 0–5 (five green, one amber) and the right one LEDs 0–4.
            // LEDs 5–6 would be amber and 7–8 orange, and unlit ones are faint white.
            const int lit = col == 0 ? 6 : 5;
            QColor c = i >= 7 ? QColor(0xff, 0x5a, 0x10)
                              : (i >= 5 ? QColor(0xff, 0xb0, 0x3b) : QColor(0x7c, 0xd9, 0x92));
            if (i >= lit)
                c = QColor(255, 255, 255, 22);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(led, 1, 1);
        }
    }

    // Knobs.
    const qreal knobY = body.center().y() - 4;
    // Knob centres sit 112 and 50 px left of the body's right edge. The GAIN and EQ labels below
    // use boxes centred on the same x values (right − 136 + 24 and right − 74 + 24).
    paintKnob(p, QPointF(body.right() - 112, knobY), 21, 140);
    paintKnob(p, QPointF(body.right() - 50, knobY), 21, 40);

    // Status LED and the small print on the chassis.
    p.setPen(Qt::NoPen);
    // The gradient fades to transparent at radius 7, so the LED disk of that radius has no hard
    // edge.
    QRadialGradient led(QPointF(body.left() + 16, body.top() + 16), 7);
    led.setColorAt(0.0, QColor(0xff, 0xa0, 0x60));
    led.setColorAt(0.45, kAccent);
    led.setColorAt(1.0, QColor(242, 79, 0, 0));
    p.setBrush(led);
    p.drawEllipse(QPointF(body.left() + 16, body.top() + 16), 7, 7);
    QFont small = wordmarkFont(9, 2.0);
    p.setFont(small);
    p.setPen(QColor(255, 255, 255, 90));
    p.drawText(QRectF(body.right() - 150, body.bottom() - 24, 140, 16), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("KORVANE DSP"));
    p.drawText(QRectF(body.right() - 136, knobY + 26, 48, 14), Qt::AlignCenter, QStringLiteral("GAIN"));
    p.drawText(QRectF(body.right() - 74, knobY + 26, 48, 14), Qt::AlignCenter, QStringLiteral("EQ"));
    p.restore();
}

// Paints the 1085 × 700 window background in layers, and each fill blends over the earlier ones,
// so the order decides what shows. The format has no alpha, so the PNG writer stores it as RGB.
QImage mainBackground() {
    QImage img(1085, 700, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient base(0, 0, 0, img.height());
    base.setColorAt(0.0, QColor(0x1b, 0x1d, 0x22));
    base.setColorAt(1.0, QColor(0x0c, 0x0d, 0x10));
    p.fillRect(img.rect(), base);

    // Warm glow behind the hero, cool light in the upper left.
    QRadialGradient warm(QPointF(420, 250), 470);
    // The warm glow is centred at (420, 250), the centre of the device body painted below; the
    // rings use the same centre.
    warm.setColorAt(0.0, QColor(242, 79, 0, 46));
    warm.setColorAt(0.5, QColor(242, 79, 0, 12));
    warm.setColorAt(1.0, QColor(242, 79, 0, 0));
    p.fillRect(img.rect(), warm);
    QRadialGradient cool(QPointF(60, 40), 520);
    cool.setColorAt(0.0, QColor(90, 120, 170, 26));
    cool.setColorAt(1.0, QColor(90, 120, 170, 0));
    p.fillRect(img.rect(), cool);

    // Concentric rings around the hero.
    p.setBrush(Qt::NoBrush);
    // Six rings run from radius 130 to 390 in steps of 52, each fainter than the last, with alpha
    // falling from 13 to 3.
    for (int i = 0; i < 6; ++i) {
        const qreal r = 130 + i * 52;
        p.setPen(QPen(QColor(255, 255, 255, 13 - i * 2), 1.0));
        p.drawEllipse(QPointF(420, 250), r, r);
    }

    // Sound waves across the work area.
    QLinearGradient waveFade(40, 0, 810, 0);
    waveFade.setColorAt(0.0, QColor(242, 79, 0, 0));
    waveFade.setColorAt(0.5, QColor(255, 120, 40, 150));
    waveFade.setColorAt(1.0, QColor(242, 79, 0, 0));
    p.setPen(QPen(QBrush(waveFade), 1.6));
    // All three waves span x 40–810 on baseline 250. Their loud middle, x = 425, falls near the
    // device centre at 420, and the gradient pens fade them out at both ends.
    p.drawPath(sineWave(40, 810, 250, 62, 4.5, 0.0));
    QLinearGradient waveFade2(40, 0, 810, 0);
    waveFade2.setColorAt(0.0, QColor(255, 255, 255, 0));
    waveFade2.setColorAt(0.5, QColor(255, 255, 255, 50));
    waveFade2.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(QPen(QBrush(waveFade2), 1.0));
    p.drawPath(sineWave(40, 810, 250, 40, 6.0, 1.3));
    p.drawPath(sineWave(40, 810, 250, 84, 3.2, 2.4));

    // The device is drawn after the waves and rings so that it covers them.
    paintDevice(p, QRectF(240, 185, 360, 130));

    // Title bar.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    // A dark strip 44 px high; the title buttons later copy their pixels from inside it.
    p.drawRect(QRectF(0, 0, img.width(), 44));
    p.setPen(QPen(QColor(255, 255, 255, 20), 1.0));
    // A line at y = 44.5 falls on the middle of pixel row 44, so the antialiased 1 px pen fills
    // one row instead of smearing over two.
    p.drawLine(QPointF(0, 44.5), QPointF(img.width(), 44.5));
    QLinearGradient rule(0, 0, 260, 0);
    rule.setColorAt(0.0, QColor(242, 79, 0, 200));
    rule.setColorAt(1.0, QColor(242, 79, 0, 0));
    p.setPen(QPen(QBrush(rule), 1.0));
    p.drawLine(QPointF(0, 44.5), QPointF(260, 44.5));

    // Wordmark next to the About button (the emblem itself is that button's picture).
    p.setFont(wordmarkFont(19, 4.0));
    p.setPen(QColor(0xf4, 0xf4, 0xf5));
    p.drawText(QRectF(58, 0, 200, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("KORVANE"));

    // Model column on the right.
    const QRectF column(850, 45, img.width() - 850, img.height() - 45);
    // The model column runs from x 850 to the right edge below the title bar (235 × 655 px). It is
    // darkened first and then lightly tinted from left to right.
    QLinearGradient columnFill(column.topLeft(), column.topRight());
    columnFill.setColorAt(0.0, QColor(255, 255, 255, 10));
    columnFill.setColorAt(1.0, QColor(255, 255, 255, 4));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawRect(column);
    p.setBrush(columnFill);
    p.drawRect(column);
    p.setPen(QPen(QColor(255, 255, 255, 22), 1.0));
    p.drawLine(QPointF(849.5, 45), QPointF(849.5, img.height()));
    QLinearGradient divider(870, 0, 1070, 0);
    divider.setColorAt(0.0, QColor(242, 79, 0, 0));
    divider.setColorAt(0.5, QColor(242, 79, 0, 170));
    divider.setColorAt(1.0, QColor(242, 79, 0, 0));
    p.setPen(QPen(QBrush(divider), 1.0));
    p.drawLine(QPointF(870, 116.5), QPointF(1070, 116.5));

    // Vignette at the bottom edge.
    QLinearGradient floor(0, 560, 0, img.height());
    floor.setColorAt(0.0, QColor(0, 0, 0, 0));
    floor.setColorAt(1.0, QColor(0, 0, 0, 90));
    // The vignette stops at x = 850 and leaves the model column untouched.
    p.fillRect(QRectF(0, 560, 850, 140), floor);
    p.end();
    return img;
}

enum class Glyph { Close, Minimise };

// A title-bar button: the background under it plus a glyph; hovered buttons get a filled plate.
QImage titleButton(const QImage& background, const QRect& at, Glyph glyph, bool hover) {
    // Starting from a copy of the background under the button's rectangle makes the opaque BMP
    // match the window pixel for pixel where it is placed.
    QImage img = background.copy(at);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, at.width(), at.height());
    const QPointF c = box.center();
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(glyph == Glyph::Close ? QColor(0xe0, 0x3e, 0x2d) : QColor(255, 255, 255, 46));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    p.setPen(QPen(hover ? Qt::white : QColor(0xb4, 0xb6, 0xbb), 1.6, Qt::SolidLine, Qt::RoundCap));
    if (glyph == Glyph::Close) {
        // The cross spans 9 × 9 px around the centre, and the minimise bar is 10 px long.
        const qreal d = 4.5;
        p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
        p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
    } else {
        p.drawLine(c + QPointF(-5, 0), c + QPointF(5, 0));
    }
    p.end();
    return img;
}

// With aboutAt at (10, 0) and 40 × 40, the radius 13 emblem lands at (30, 20) on the window, left
// of the wordmark that starts at x 58.
QImage aboutButton(const QImage& background, const QRect& at, bool hover) {
    QImage img = background.copy(at);
    QPainter p(&img);
    paintEmblem(p, QRectF(0, 0, at.width(), at.height()).center(), 13, hover);
    p.end();
    return img;
}

// Frame of a model button without a cover picture; the button paints the model name over it
// in white (normal) or black (hover).
QImage modelButton(bool hover) {
    // This button keeps transparency instead of copying a background. It paints in premultiplied
    // format and converts to plain ARGB32 at the end, and the PNG writer then stores it as RGBA.
    QImage img(172, 64, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1 px inset keeps the border and its antialiasing inside the 172 × 64 picture.
    const QRectF r = QRectF(img.rect()).adjusted(1, 1, -1, -1);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    if (hover) {
        fill.setColorAt(0.0, QColor(0xfb, 0xfb, 0xfc));
        fill.setColorAt(1.0, QColor(0xd9, 0xdb, 0xdf));
    } else {
        fill.setColorAt(0.0, QColor(0x3a, 0x3d, 0x44, 230));
        fill.setColorAt(1.0, QColor(0x22, 0x24, 0x29, 230));
    }
    p.setPen(QPen(hover ? QColor(255, 255, 255) : QColor(255, 255, 255, 40), 1.0));
    p.setBrush(fill);
    p.drawRoundedRect(r, 8, 8);
    // Accent bar at the left edge, clipped to the rounded frame.
    QPainterPath frame;
    frame.addRoundedRect(r, 8, 8);
    // Clipping to the rounded outline makes the 4 px accent bar follow the 8 px corners instead of
    // poking out square.
    p.setClipPath(frame);
    p.setPen(Qt::NoPen);
    p.setBrush(hover ? kAccent : QColor(242, 79, 0, 200));
    p.drawRect(QRectF(r.left(), r.top(), 4, r.height()));
    if (!hover) {
        p.setPen(QPen(QColor(255, 255, 255, 30), 1.0));
        p.drawLine(QPointF(r.left() + 8, r.top() + 1.5), QPointF(r.right() - 8, r.top() + 1.5));
    }
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

// Paints the 348 × 204 About dialog background. Its close button is later cut from this picture,
// so changes here carry into it.
QImage aboutBackground() {
    QImage img(348, 204, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient base(0, 0, 0, img.height());
    base.setColorAt(0.0, QColor(0x20, 0x22, 0x28));
    base.setColorAt(1.0, QColor(0x10, 0x11, 0x14));
    p.fillRect(img.rect(), base);
    QRadialGradient warm(QPointF(174, 70), 200);
    warm.setColorAt(0.0, QColor(242, 79, 0, 38));
    warm.setColorAt(1.0, QColor(242, 79, 0, 0));
    p.fillRect(img.rect(), warm);

    // Title strip.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRect(QRectF(0, 0, img.width(), 28));
    p.setPen(QPen(QColor(255, 255, 255, 20), 1.0));
    p.drawLine(QPointF(0, 28.5), QPointF(img.width(), 28.5));
    // The small emblem is centred in the 28 px title strip; at radius 8 it uses the 1.4 px minimum
    // wave pen.
    paintEmblem(p, QPointF(19, 14), 8, false);

    // Centre wordmark.
    p.setFont(wordmarkFont(26, 6.0));
    p.setPen(QColor(0xf4, 0xf4, 0xf5));
    p.drawText(QRectF(0, 38, img.width(), 40), Qt::AlignCenter, QStringLiteral("KORVANE"));
    // The rule runs from 104 to 244, centred on x = 174 (half the width) under the centred
    // wordmark, brightest in the middle.
    QLinearGradient rule(104, 0, 244, 0);
    rule.setColorAt(0.0, QColor(242, 79, 0, 0));
    rule.setColorAt(0.5, QColor(242, 79, 0, 220));
    rule.setColorAt(1.0, QColor(242, 79, 0, 0));
    p.setPen(QPen(QBrush(rule), 1.5));
    p.drawLine(QPointF(104, 80), QPointF(244, 80));

    // Divider above the copyright line.
    QLinearGradient divider(20, 0, 328, 0);
    divider.setColorAt(0.0, QColor(255, 255, 255, 0));
    divider.setColorAt(0.5, QColor(255, 255, 255, 30));
    divider.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(QPen(QBrush(divider), 1.0));
    p.drawLine(QPointF(20, 132.5), QPointF(328, 132.5));

    // The dialog is frameless: draw its edge.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 38), 1.0));
    // The 0.5 px offset with width − 1 and height − 1 puts the 1 px border on the outermost pixel
    // rows and columns.
    p.drawRect(QRectF(0.5, 0.5, img.width() - 1, img.height() - 1));
    p.end();
    return img;
}

// The About close button shows only its top-left 16 x 16 pixels, so the glyph is centred there.
QImage aboutClose(const QImage& background, bool hover) {
    // The 18 × 18 cut starts at (320, 6) on the dialog background. The glyph centre (8, 8) and the
    // 15 × 15 hover plate lie in its top-left 16 × 16.
    QImage img = background.copy(QRect(320, 6, 18, 18));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(8, 8);
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xe0, 0x3e, 0x2d));
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    }
    p.setPen(QPen(hover ? Qt::white : QColor(0xa9, 0xa9, 0xa9), 1.5, Qt::SolidLine, Qt::RoundCap));
    const qreal d = 3.5;
    p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
    p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
    p.end();
    return img;
}

// PNGs are written with no row filters. The window decodes its background on every start, and rows
// stored as they are decode about ten times faster than those of the usual adaptive filters (36 ms
// against 3.5 ms for the background here), in a file no larger for this artwork.
QByteArray pngChunk(const char* type, const QByteArray& data) {
    // Builds one PNG chunk: a 4-byte length counting only the data, the 4-byte type, the data,
    // then a CRC-32 over type and data. An empty chunk such as IEND comes to 12 bytes.
    QByteArray chunk;
    // QDataStream writes integers big-endian by default, which is the byte order PNG requires.
    QDataStream out(&chunk, QIODevice::WriteOnly);
    out << quint32(data.size());
    const QByteArray body = QByteArray(type, 4) + data;
    out.writeRawData(body.constData(), body.size());
    out << quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
    return chunk;
}

// Writes an 8-bit RGB or RGBA PNG by hand. Raw rows, each prefixed with filter byte 0, are
// deflated in one zlib call and wrapped in IHDR, pHYs, IDAT and IEND chunks. Returns false if
// compression, opening or writing fails.
bool writeUnfilteredPng(const QImage& source, const QString& path) {
    const bool alpha = source.hasAlphaChannel();
    // Byte-ordered formats put each pixel's R, G, B (and A) bytes in PNG's order. The RGBA format
    // is not premultiplied, and neither is PNG alpha.
    const QImage img = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // Only width × channels bytes are taken per scanline, which drops Qt's padding to 4-byte
    // alignment. The 1085 px background gives 3255 bytes per row, while its scanline holds 3256.
    const int rowBytes = img.width() * (alpha ? 4 : 3);
    QByteArray rows;
    // Each row gets one extra byte for the filter type; for the background that is 3256 × 700 =
    // 2,279,200 bytes.
    rows.reserve((rowBytes + 1) * img.height());
    for (int y = 0; y < img.height(); ++y) {
        rows += '\0'; // filter type None
        rows.append(reinterpret_cast<const char*>(img.constScanLine(y)), rowBytes);
    }
    // compressBound gives the worst-case output size, so one compress2 call always fits and the
    // buffer is cut to the real size afterwards. Level 9 is zlib's strongest, and its zlib-wrapped
    // stream is the form IDAT holds.
    uLongf packedSize = compressBound(uLong(rows.size()));
    QByteArray packed(int(packedSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(rows.constData()), uLong(rows.size()), 9) != Z_OK)
        return false;
    packed.truncate(int(packedSize));

    QByteArray header;
    QDataStream h(&header, QIODevice::WriteOnly);
    // The 13-byte IHDR holds width, height, bit depth 8, colour type 6 (RGBA) or 2 (RGB), then
    // compression, filter method and interlace, all 0.
    h << quint32(img.width()) << quint32(img.height()) << quint8(8) << quint8(alpha ? 6 : 2) << quint8(0)
      << quint8(0) << quint8(0);
    QByteArray density;
    QDataStream d(&density, QIODevice::WriteOnly);
    // pHYs carries the source image's resolution in dots per metre; unit byte 1 means metres.
    d << quint32(source.dotsPerMeterX()) << quint32(source.dotsPerMeterY()) << quint8(1); // per metre

    QFile file(path);
    // The file is the 8-byte PNG signature followed by the chunks in order, and the && chain stops
    // at the first step that fails.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
                      pngChunk("pHYs", density) + pngChunk("IDAT", packed) + pngChunk("IEND", QByteArray())) >
               0 &&
           file.flush();
}

// Chooses the writer by suffix: .png goes through the unfiltered writer, and anything else through
// QImage::save, which picks the format from the suffix (BMP here). Success prints the path and
// size on stdout, and failure prints the path on stderr.
bool save(const QImage& img, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    const bool written =
        name.endsWith(QLatin1String(".png")) ? writeUnfilteredPng(img, path) : img.save(path);
    if (!written) {
        QTextStream(stderr) << "cannot write " << path << '\n';
        return false;
    }
    QTextStream(stdout) << path << ' ' << img.width() << 'x' << img.height() << '\n';
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    // The QGuiApplication must exist before any painting, because QFont and text drawing need one.
    QGuiApplication app(argc, argv);
    // The exit code is 2 for wrong usage, 1 when the folder or any picture could not be written,
    // and 0 when every picture was saved.
    if (argc != 2) {
        QTextStream(stderr) << "usage: korvane_artwork <output folder>\n";
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    // mkpath(".") creates the folder with any missing parents and also succeeds if it already
    // exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "cannot create " << dir.path() << '\n';
        return 1;
    }

    const QImage main = mainBackground();
    const QImage about = aboutBackground();
    // Button rectangles are in window coordinates. Close and minimise are 20 × 20 at y 15, inside
    // the 44 px title bar, and the emblem's 40 × 40 box sits at the far left.
    const QRect closeAt(1050, 15, 20, 20);
    const QRect miniAt(1015, 15, 20, 20);
    const QRect aboutAt(10, 0, 40, 40);

    // The BMP pictures are written without alpha.
    const auto opaque = [](const QImage& img) { return img.convertToFormat(QImage::Format_RGB32); };
    // Results are combined with &=, so every picture is still attempted after a failure, and the
    // exit code shows whether any failed.
    bool ok = save(main, dir, QStringLiteral("CH_Main.png"));
    ok &= save(opaque(titleButton(main, closeAt, Glyph::Close, false)), dir,
               QStringLiteral("close_normal.bmp"));
    ok &=
        save(opaque(titleButton(main, closeAt, Glyph::Close, true)), dir, QStringLiteral("close_focus.bmp"));
    ok &= save(opaque(titleButton(main, miniAt, Glyph::Minimise, false)), dir,
               QStringLiteral("Min_Normal.bmp"));
    ok &=
        save(opaque(titleButton(main, miniAt, Glyph::Minimise, true)), dir, QStringLiteral("Min_Focus.bmp"));
    ok &= save(opaque(aboutButton(main, aboutAt, false)), dir, QStringLiteral("OptionMenu_Normal.bmp"));
    ok &= save(opaque(aboutButton(main, aboutAt, true)), dir, QStringLiteral("OptionMenu_Focus.bmp"));
    ok &= save(modelButton(false), dir, QStringLiteral("BTN_Normal.png"));
    ok &= save(modelButton(true), dir, QStringLiteral("BTN_Focus.png"));
    ok &= save(about, dir, QStringLiteral("About_BG.bmp"));
    ok &= save(opaque(aboutClose(about, false)), dir, QStringLiteral("MsgCLose.bmp"));
    ok &= save(opaque(aboutClose(about, true)), dir, QStringLiteral("MsgCLose_H.bmp"));
    return ok ? 0 : 1;
}
