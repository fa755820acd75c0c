#pragma once

// Only in ThreadSanitizer builds. Qt, built without the sanitizer, hands a queued signal from the
// link thread to the receiving thread through locks the sanitizer cannot see. So the link thread
// marks a hand-over just before it emits, and the receiving thread takes the hand-over before it
// handles a queued call: the sanitizer then knows the order Qt guarantees, and every access of our
// own on either side is still checked. Everywhere else these cost nothing.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
namespace tsan {
extern char handOverMark;
inline void handOver() {
    __tsan_release(&handOverMark);
}
inline void takeOver() {
    __tsan_acquire(&handOverMark);
}
} // namespace tsan
#else
namespace tsan {
inline void handOver() {}
inline void takeOver() {}
} // namespace tsan
#endif
