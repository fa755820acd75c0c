// Copies on a private X server, watched and answered with xdotool.
#include "ProgramCopies.h"

#include "tests/support/XvfbServer.h"

struct ProgramCopies::Desktop {
    XvfbServer x;
};

ProgramCopies::ProgramCopies() : m_desktop(std::make_unique<Desktop>()) {}

ProgramCopies::~ProgramCopies() {
    stopAll();
}

bool ProgramCopies::start() {
    return m_desktop->x.start();
}

int ProgramCopies::timeout(int ms) {
    return ms;
}

void ProgramCopies::prepare(QProcessEnvironment* environment) const {
    environment->insert(QStringLiteral("DISPLAY"), m_desktop->x.display());
    environment->insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment->remove(QStringLiteral("XDG_SESSION_ID"));
}

QStringList ProgramCopies::windowsTitled(const QString& title) const {
    // xdotool's own name search cannot match non-ASCII titles, so titles are compared here.
    QStringList found;
    const QString ids = m_desktop->x.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--name"), QStringLiteral(".")});
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (m_desktop->x.xdotool({QStringLiteral("getwindowname"), id}) == title)
            found << id;
    return found;
}

void ProgramCopies::answer(const QString& window) const {
    // Focus it and press Enter.
    m_desktop->x.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                          QStringLiteral("key"), QStringLiteral("Return")});
}
