// How deep a thread's stack went, for the tests. A 32-bit program's threads have 512 KiB, and
// Wine gives every thread at least 1 MiB, so an overflow would only show on Windows: the tests
// measure instead. A thread body opens a TStackMark; while a watcher is set (tests only), the
// mark fills the thread's unused stack, down to the 512 KiB the program links, with a pattern,
// and at its end tells the watcher the deepest use, which is where the pattern was overwritten.
#pragma once
#include <cstddef>

namespace common {

// Runs on the measured thread as its mark ends.
using StackWatcher = void (*)(const char* thread, std::size_t deepestBytes);
void SetStackWatcherForTests(StackWatcher watcher);

class TStackMark {
public:
    explicit TStackMark(const char* thread);
    ~TStackMark();
    TStackMark(const TStackMark&) = delete;
    TStackMark& operator=(const TStackMark&) = delete;

private:
    const char* FThread;
    unsigned char* FTop = nullptr;      // the stack's base (its highest address)
    unsigned char* FBottom = nullptr;   // the lowest address filled; null when not measuring
};

} // namespace common
