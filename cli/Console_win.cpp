/*
 * Provides the Windows answers to the terminal questions and turns Ctrl-C and Ctrl-Break into the
 * watch's interrupted signal. The console control handler runs on a system thread, so it only sets
 * an atomic flag and queues the emit onto the watch's thread. The watch counts interruptions
 * through its own connection to that signal. readLine uses the same flag to tell an interrupted
 * getline from a typed line.
 */
#include "Console.h"

#include <QPointer>

#include <windows.h>

#include <io.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

namespace {
// Cleared by the destructor and nulled when the watch is destroyed, so the handler finds no watch
// once it is gone.
QPointer<InterruptWatch> current;
std::atomic<bool> interruptedSinceRead{false};

// Runs on a thread the system starts for it: the event loop gets the news.
BOOL WINAPI onControl(DWORD type) {
    // Other control events, such as the console closing, return FALSE and go on to the next
    // handler.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    // Set before the emit is queued, so that a readLine woken by the same key press sees it.
    interruptedSinceRead = true;
    InterruptWatch* watch = current.data();
    if (watch)
        QMetaObject::invokeMethod(
            watch, [watch] { emit watch->interrupted(); }, Qt::QueuedConnection);
    return TRUE;
}
} // namespace

namespace console {
bool inputIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

bool outputIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

int outputColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

bool readLine(QString* line) {
    interruptedSinceRead = false;
    std::string bytes;
    // The flag, reset at the start of the call, marks a line that was cut off by Ctrl-C. clear()
    // lets later reads go on after a failed getline.
    if (!std::getline(std::cin, bytes) || interruptedSinceRead) {
        std::cin.clear();
        return false;
    }
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    *line = QString::fromLocal8Bit(bytes.c_str());
    return true;
}
} // namespace console

struct InterruptWatch::Private {};

InterruptWatch::InterruptWatch(QObject* parent) : QObject(parent) {
    current = this;
    // The count is raised here, on the signal, because the control handler emits interrupted
    // directly and skips deliver.
    connect(this, &InterruptWatch::interrupted, this, [this] { ++m_count; });
    SetConsoleCtrlHandler(onControl, TRUE);
}

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(onControl, FALSE);
    current = nullptr;
}

void InterruptWatch::deliver() {
    ++m_count;
    emit interrupted();
}
