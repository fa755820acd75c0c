#include "Fonts.h"

#include <QFont>
#include <QFontDatabase>

void installFontSubstitutes() {
    // Windows has the style sheets' "Microsoft YaHei"; only a system without it (a bare Wine
    // prefix, say) gets the nearest CJK family that is there instead.
    const QStringList families = QFontDatabase().families();
    if (families.contains(QStringLiteral("Microsoft YaHei"), Qt::CaseInsensitive))
        return;
    for (const QString& standIn : {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("SimSun"),
                                   QStringLiteral("Noto Sans CJK SC")}) {
        if (families.contains(standIn, Qt::CaseInsensitive)) {
            QFont::insertSubstitution(QStringLiteral("Microsoft YaHei"), standIn);
            return;
        }
    }
}
