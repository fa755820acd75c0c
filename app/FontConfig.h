#pragma once

#include <QString>

#include <atomic>
#include <thread>

// Reads the system's font configuration on a thread of its own from the start of the program. The
// first widget needs it and would read it on the window's thread: on Linux that is the largest
// single piece of work before the first frame (parsing the configuration files and mapping the
// font caches), and the window's thread has its own start-up to do meanwhile. Fontconfig is
// thread-safe and keeps one configuration per process, which the toolkit then finds ready.
// Where the toolkit asks the system's own font service instead, this does nothing.
class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    // Whether the configuration has been read (at once where there is nothing to read).
    bool done() const { return m_done.load(std::memory_order_acquire); }
    // Returns once it has been read. Called before the first font is used, so that the toolkit does
    // not read the configuration a second time beside this thread.
    void wait();

private:
    std::atomic<bool> m_done{true};
    std::thread m_thread;
};

// Qt 5 takes only the hint style from fontconfig and leaves out its hinting switch, which a font's
// own rules may turn off: WenQuanYi Micro Hei's do, so the desktop's other programs draw it
// unhinted while Qt would hint it with FreeType's auto-hinter, which also costs start-up about a
// seventh of the window's first frame (the auto-hinter reads the font's whole character map once,
// then works on every glyph at every size). Where fontconfig does not hint the font the family
// resolves to (the family itself, or else its first substitute the font database has), the
// application font asks for no hinting. Call once the configuration has been read and before the
// first widget. Elsewhere this does nothing.
void followFontConfigHinting(const QString& family);
