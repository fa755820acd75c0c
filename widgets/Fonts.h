#pragma once

#include <QString>

// The family the main style sheet names first for every text.
inline QString windowFontFamily() {
    return QStringLiteral("Microsoft YaHei");
}

// Maps the font families the style sheets name to the fonts a Linux desktop has, so texts keep
// the widths the forms were laid out for. Call once, before the first widget is shown.
void installFontSubstitutes();
