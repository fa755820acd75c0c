// Copies on Wine's desktop (the suite's own X server), watched through the window list.
#include "ProgramCopies.h"

#include <windows.h>

#include <string>

struct ProgramCopies::Desktop {};

ProgramCopies::ProgramCopies() = default;

ProgramCopies::~ProgramCopies() {
    stopAll();
}

bool ProgramCopies::start() {
    return true;
}

int ProgramCopies::timeout(int ms) {
    return 3 * ms;
}

void ProgramCopies::prepare(QProcessEnvironment* environment) const {
    // The copies choose their platform plugin themselves: the Windows one.
    environment->remove(QStringLiteral("QT_QPA_PLATFORM"));
}

QStringList ProgramCopies::windowsTitled(const QString& title) const {
    struct Search {
        std::wstring title;
        QStringList found;
    } search{title.toStdWString(), {}};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t text[512];
            const int n = ::GetWindowTextW(window, text, 512);
            if (::IsWindowVisible(window) && std::wstring(text, size_t(qMax(n, 0))) == s->title)
                s->found.append(QString::number(reinterpret_cast<quintptr>(window)));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void ProgramCopies::answer(const QString& window) const {
    // Closing the notice answers it.
    ::PostMessageW(reinterpret_cast<HWND>(window.toULongLong()), WM_CLOSE, 0, 0);
}
