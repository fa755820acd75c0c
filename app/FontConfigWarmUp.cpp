/*
 * Runs FcInit() on a thread started by the constructor; m_done turns true when it finishes, and
 * wait() or the destructor joins the thread.
 */
#include "FontConfigWarmUp.h"

#ifdef KORVANE_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

FontConfigWarmUp::FontConfigWarmUp() {
#ifdef KORVANE_HAVE_FONTCONFIG
    m_done.store(false, std::memory_order_relaxed);
    m_thread = std::thread([this] {
        FcInit();
        m_done.store(true, std::memory_order_release);
    });
#endif
}

FontConfigWarmUp::~FontConfigWarmUp() {
    wait();
}

void FontConfigWarmUp::wait() {
    if (m_thread.joinable())
        m_thread.join();
}
