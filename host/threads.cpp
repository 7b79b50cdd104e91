#include "host/threads.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace host {

namespace {
std::atomic<DWORD> g_uiThread{0};
} // namespace

void MarkUiThread() { g_uiThread = GetCurrentThreadId(); }

bool CurrentlyOnUiThread() { return g_uiThread.load() == GetCurrentThreadId(); }

void ThreadCheckFailed(const char* handler, const char* thread) {
    const std::string text = std::string("thread check failed: ") + handler + " runs off the " + thread + " thread\n";
    OutputDebugStringA(text.c_str());
    fputs(text.c_str(), stderr);
    fflush(stderr);
    // Not abort(): a program without a console would show the runtime's message box and wait.
    TerminateProcess(GetCurrentProcess(), kThreadCheckFailedExitCode);
    for (;;) Sleep(INFINITE);
}

} // namespace host
