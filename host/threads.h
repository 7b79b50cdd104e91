// Thread assertions that open the programs' handlers: an engine event's handler begins with
// REQUIRE_ENGINE_THREAD(), a private message's handler with REQUIRE_UI_THREAD(). They are active
// where THREAD_CHECKS is defined (debug builds and the builds the behaviour tests drive): a
// handler on the wrong thread ends the program at once with kThreadCheckFailedExitCode, after
// saying which handler, so a test that drives it fails. Elsewhere they compile to nothing.
#pragma once
#include <windows.h>

#include "engine/cef.h"

namespace host {

const DWORD kThreadCheckFailedExitCode = 0xBAD7;

// The UI thread of the browser process: the one that runs the program's windows.
void MarkUiThread();
bool CurrentlyOnUiThread();
[[noreturn]] void ThreadCheckFailed(const char* handler, const char* thread);

} // namespace host

#if defined(THREAD_CHECKS)
#define REQUIRE_ENGINE_THREAD() \
    (CefCurrentlyOnEngineThread() ? (void)0 : host::ThreadCheckFailed(__PRETTY_FUNCTION__, "engine"))
#define REQUIRE_UI_THREAD() \
    (host::CurrentlyOnUiThread() ? (void)0 : host::ThreadCheckFailed(__PRETTY_FUNCTION__, "UI"))
#else
#define REQUIRE_ENGINE_THREAD() ((void)0)
#define REQUIRE_UI_THREAD() ((void)0)
#endif
