#pragma once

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
