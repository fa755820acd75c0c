#include "Fonts.h"

#include <QFont>

void installFontSubstitutes() {
    // fontconfig would answer "Microsoft YaHei" with its default sans, whose Latin letters are
    // wide enough to clip the status texts; WenQuanYi Micro Hei is the customary stand-in.
    QFont::insertSubstitution(windowFontFamily(), QStringLiteral("WenQuanYi Micro Hei"));
}
