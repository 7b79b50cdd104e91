#include "common/stackmark.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace common {

namespace {

std::atomic<StackWatcher> gWatcher{nullptr};
constexpr std::uint32_t kPattern = 0x5A17C3E9u;
constexpr std::size_t kLinkedStack = 512 * 1024;  // cmake/programs.cmake: 32-bit threads
constexpr std::size_t kSpare = 64 * 1024;         // kept clear of the guard pages at the bottom
thread_local bool tMarked = false;                // a body run by another marked body counts for it

// Fills from just below the caller's frame down to bottom. Not inlined, so that its own frame
// is the deepest thing on the stack while it runs.
__attribute__((noinline)) void Fill(unsigned char* bottom) {
    volatile std::uint32_t here = 0;
    auto* p = reinterpret_cast<volatile std::uint32_t*>(
        (reinterpret_cast<std::uintptr_t>(&here) - 256) & ~std::uintptr_t(3));
    // Downwards, a page after another: that is how Windows commits a stack behind its guard page.
    while (reinterpret_cast<std::uintptr_t>(p) > reinterpret_cast<std::uintptr_t>(bottom)) *--p = kPattern;
}

} // namespace

void SetStackWatcherForTests(StackWatcher watcher) { gWatcher = watcher; }

TStackMark::TStackMark(const char* thread) : FThread(thread) {
    if (!gWatcher.load() || tMarked) return;
    // The stack's reservation and its base; GetCurrentThreadStackLimits is newer than Windows 7.
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(&info, &info, sizeof info)) return;
    const auto low = reinterpret_cast<std::uintptr_t>(info.AllocationBase);
    // gcc takes mingw's read of the segment register for an access to an empty array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    const auto high = reinterpret_cast<std::uintptr_t>(reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackBase);
#pragma GCC diagnostic pop
    if (high - low <= kSpare) return;
    FTop = reinterpret_cast<unsigned char*>(high);
    std::uintptr_t bottom = high - low > kLinkedStack + kSpare ? high - kLinkedStack : low + kSpare;
    FBottom = reinterpret_cast<unsigned char*>(bottom);
    Fill(FBottom);
    tMarked = true;
}

TStackMark::~TStackMark() {
    if (!FBottom) return;
    tMarked = false;
    auto* p = reinterpret_cast<const std::uint32_t*>(FBottom);
    while (reinterpret_cast<const unsigned char*>(p) < FTop && *p == kPattern) ++p;
    if (StackWatcher watcher = gWatcher.load())
        watcher(FThread, static_cast<std::size_t>(FTop - reinterpret_cast<const unsigned char*>(p)));
}

} // namespace common
