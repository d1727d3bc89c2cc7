// Tells ThreadSanitizer about a hand-over it cannot see: a call posted from
// one thread to another through a library that is not built with the
// sanitizer (Qt's event queue, whose lock is a futex of its own).
// HandedOver(Token) on the sending thread, after everything the call will
// read is written; TakenOver(Token) on the receiving thread, before it reads.
// Nothing at all without the sanitizer.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
inline void HandedOver(void* Token)
{
    __tsan_release(Token);
}
inline void TakenOver(void* Token)
{
    __tsan_acquire(Token);
}
#else
inline void HandedOver(void*) {}
inline void TakenOver(void*) {}
#endif

// Work on a thread that follows what was handed over on Token and hands its
// own results over on it when done (a stage of a pipeline).
struct THandOverScope {
    explicit THandOverScope(void* HandOverToken) : Token(HandOverToken) { TakenOver(Token); }
    ~THandOverScope() { HandedOver(Token); }
    THandOverScope(const THandOverScope&) = delete;
    THandOverScope& operator=(const THandOverScope&) = delete;
    void* Token;
};
