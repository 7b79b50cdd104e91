// Runs the programs' main-fiber entry (built for either machine) and prints what the entry saw,
// one "name value" a line, for test_release.py.
#include <windows.h>

#include <cstdio>

#include "common/mainfiber.h"

namespace {

// The reserve of the stack the caller runs on.
SIZE_T StackReserve() {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(&info, &info, sizeof info);
    auto* tib = reinterpret_cast<NT_TIB*>(NtCurrentTeb());
    return static_cast<BYTE*>(tib->StackBase) - static_cast<BYTE*>(info.AllocationBase);
}

// Uses about depth KiB of stack, each frame touching its own page.
int Deep(int depth) {
    volatile char page[1024];
    page[0] = static_cast<char>(depth);
    return depth == 0 ? page[0] : Deep(depth - 1) + page[0] - page[0];
}

int WINAPI Entry(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show) {
    int nested = 0;
    std::printf("fiber %d\n", IsThreadAFiber() ? 1 : 0);
    std::printf("reserve %llu\n", static_cast<unsigned long long>(StackReserve()));
    std::printf("nested %d\n", common::RunWinMainOnFiber(Entry, common::kMainFiberStackBytes, nested) ? 1 : 0);
    std::printf("instance %d\n", instance == GetModuleHandleW(nullptr) && !previous ? 1 : 0);
    std::printf("commandline %ls\n", commandLine);
    std::printf("show %d\n", show);
    std::printf("deep %d\n", Deep(3 * 1024));  // 3 MiB: more than a thread's linked stack
    return 42;
}

} // namespace

int wmain() {
    struct Case { const wchar_t* line; const wchar_t* tail; } cases[] = {
        {L"prog.exe", L""}, {L"prog.exe  a b", L"a b"}, {L"\"C:\\a b\\prog.exe\" -x \"y z\"", L"-x \"y z\""},
        {L"\"C:\\a b\\prog.exe\"", L""}, {L"\"unclosed", L""}, {L"", L""}, {L"prog.exe\t\tx", L"x"},
    };
    int wrong = 0;
    for (const Case& c : cases) {
        wchar_t buffer[64];
        lstrcpyW(buffer, c.line);
        if (lstrcmpW(common::WinMainCommandLine(buffer), c.tail) != 0) {
            std::printf("tail-wrong %ls\n", c.line);
            ++wrong;
        }
    }
    std::printf("tails-wrong %d\n", wrong);
    std::printf("thread-reserve %llu\n", static_cast<unsigned long long>(StackReserve()));
    int result = 0;
    const bool ran = common::RunWinMainOnFiber(Entry, common::kMainFiberStackBytes, result);
    std::printf("ran %d result %d fiber-after %d\n", ran ? 1 : 0, result, IsThreadAFiber() ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
