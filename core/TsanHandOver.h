#pragma once

// Only in ThreadSanitizer builds. Qt, built without the sanitizer, hands a queued call from one
// thread to another through locks the sanitizer cannot see. So the sending thread marks a
// hand-over just before it posts, and the receiving thread takes the hand-over before it handles a
// queued call (TsanHandOver.cpp hooks every queued call once this is linked in): the sanitizer then
// knows the order Qt guarantees, and every access of our own on either side is still checked.
// What is handed over must be built before the mark (CallHandOver.h does that for a call).
// Everywhere else these cost nothing.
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
