/*
 * Reads the font configuration on a thread of its own, and turns off hinting in the application
 * font where fontconfig turns it off for the window's font. The constructor starts the thread, and
 * wait() or the destructor joins it. followFontConfigHinting() should run after wait(). Without
 * KORVANE_HAVE_FONTCONFIG, no thread starts and the hinting call returns at once.
 */
#include "FontConfig.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#ifdef KORVANE_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

FontConfigWarmUp::FontConfigWarmUp() {
#ifdef KORVANE_HAVE_FONTCONFIG
    // m_done starts true, and only this branch clears it, so done() reports true at once where no
    // thread is started.
    m_done.store(false, std::memory_order_relaxed);
    m_thread = std::thread([this] {
        FcInit();
        m_done.store(true, std::memory_order_release);
    });
#endif
}

FontConfigWarmUp::~FontConfigWarmUp() {
    // Joining here keeps the thread from outliving the object it writes m_done into; destroying a
    // joinable std::thread would end the program.
    wait();
}

void FontConfigWarmUp::wait() {
    if (m_thread.joinable())
        m_thread.join();
}

void followFontConfigHinting(const QString& family) {
#ifdef KORVANE_HAVE_FONTCONFIG
    const QFontDatabase database;
    QString resolved;
    // The family is tried first, then its substitutes in order, and the first one the database has
    // is used: if "A" is missing and its substitutes are "B" then "C", both present, "B" is asked
    // about.
    for (const QString& candidate : QStringList(family) + QFont::substitutes(family)) {
        if (database.hasFamily(candidate)) {
            resolved = candidate;
            break;
        }
    }
    if (resolved.isEmpty())
        return;
    // What the toolkit asks fontconfig for each size, at the window's base size.
    FcPattern* pattern = FcPatternCreate();
    const QByteArray name = resolved.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, 12);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    // Starts as true, so when nothing matches or the match has no hinting value, the application
    // font is left as it is.
    FcBool hinting = FcTrue;
    if (match) {
        FcPatternGetBool(match, FC_HINTING, 0, &hinting);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    if (hinting)
        return;
    QFont font = QGuiApplication::font();
    font.setHintingPreference(QFont::PreferNoHinting);
    QGuiApplication::setFont(font);
#else
    Q_UNUSED(family)
#endif
}
