/*
 * Runs a program's entry on a fiber with a stack of a chosen size. The calling thread becomes a
 * fiber, switches to a new one, and gets control back once the entry has returned. A FiberRun on
 * the caller's stack carries the entry in and its result out; it stays valid because that stack is
 * only suspended meanwhile.
 */
#include "common/mainfiber.h"

namespace common {
namespace {

struct FiberRun {
    WinMainEntry entry;
    LPVOID caller;
    int result;
};

void WINAPI FiberMain(LPVOID param) {
    auto* run = static_cast<FiberRun*>(param);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
    run->result = run->entry(GetModuleHandleW(nullptr), nullptr, WinMainCommandLine(GetCommandLineW()), show);
    // A fiber routine must never return: that would end the thread.
    SwitchToFiber(run->caller);
}

} // namespace

LPWSTR WinMainCommandLine(LPWSTR p) {
    if (!p) return p;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p) ++p;
    } else {
        while (*p > L' ') ++p;
    }
    while (*p && *p <= L' ') ++p;
    return p;
}

bool RunWinMainOnFiber(WinMainEntry entry, SIZE_T stackBytes, int& result) {
    // This also ends the recursion: an entry that calls in here again from the fiber gets false
    // and goes on with its own body.
    if (IsThreadAFiber()) return false;
    FiberRun run{entry, ConvertThreadToFiber(nullptr), 0};
    if (!run.caller) return false;
    LPVOID fiber = CreateFiberEx(0, stackBytes, 0, FiberMain, &run);
    if (!fiber) {
        // Undoes the conversion, so the caller goes on as the plain thread it was.
        ConvertFiberToThread();
        return false;
    }
    SwitchToFiber(fiber);
    DeleteFiber(fiber);
    ConvertFiberToThread();
    result = run.result;
    return true;
}

bool RunWinMainOnLargeStack(WinMainEntry entry, int& result) {
#if defined(_WIN64)
    (void)entry;
    (void)result;
    return false;
#else
    return RunWinMainOnFiber(entry, kMainFiberStackBytes, result);
#endif
}

} // namespace common
