// The main thread's stack as the engine wants it. 32-bit programs link every thread's stack at
// 512 KiB (larger defaults exhaust a 32-bit address space across the engine's many threads) and
// run the main thread, which the engine needs deep, on a fiber of 4 MiB; 64-bit programs link
// 8 MiB and need no fiber. The first line of wWinMain:
//   if (int rc = 0; common::RunWinMainOnLargeStack(wWinMain, rc)) return rc;
#pragma once
#include <windows.h>

namespace common {

using WinMainEntry = int(WINAPI*)(HINSTANCE, HINSTANCE, LPWSTR, int);

constexpr SIZE_T kMainFiberStackBytes = SIZE_T(4) << 20;

// true: entry ran to its end on the fiber and result is what it returned. false: go on with the
// entry here (a 64-bit build, or already on the fiber).
bool RunWinMainOnLargeStack(WinMainEntry entry, int& result);

// The fiber on any build: runs entry with the process's own WinMain arguments on a fiber with
// stackBytes reserved, and stores its result; false when this thread already is a fiber, or when
// no fiber could be made (the entry then runs on the thread's own stack).
bool RunWinMainOnFiber(WinMainEntry entry, SIZE_T stackBytes, int& result);

// What the C runtime passes WinMain as its command line: the process's command line after the
// program name and the blanks that follow it.
LPWSTR WinMainCommandLine(LPWSTR commandLine);

} // namespace common
