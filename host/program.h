// What both programs' entries do alike: the engine's settings and the start-up tail.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/cef.h"
#include "host/threads.h"
#include "ui/forms.h"

namespace host {

// What sets one program's engine apart from the other's.
struct TEngineOptions {
    const wchar_t* dataFolder;  // below the user's local application data: L"nuvra\\launcher"
    const wchar_t* agentName;   // the product token after the engine's user agent: L"nuvra"
    // Render process, main thread: what a new script context of a frame is given.
    std::function<void(const ICefBrowserRef&, const ICefFrameRef&, const ICefv8ContextRef&)> onContextCreated;
    // Browser process, engine thread: the command line of a later start that the engine handed
    // to this instance. Nothing of the engine's own is opened from it either way.
    std::function<void(const std::vector<std::wstring>& argv)> onRelaunch = nullptr;
};

// Gives the application object both programs' settings. Once the engine's global context is
// ready the main window (MainWindowHandle) gets UM_CONTEXT_INITIALIZED.
void ConfigureEngineApp(TCefApplication& app, const TEngineOptions& options);
void DestroyEngineApp();  // deletes GlobalCEFApp

// Marks this process a running instance of the program by the named mutex, kept for the life of
// the process; true when no running instance had marked it before.
bool MarkRunningInstance(const wchar_t* mutexName);

// The main window, for the engine thread's posts; null before it exists and after it is gone.
HWND MainWindowHandle();
void SetMainWindowHandle(HWND window);

struct TRunResult {
    int exitCode = 0;
    // The engine handed this start's command line to a running instance of the program.
    bool notified = false;
};

// The start-up tail: in the browser process runs TForm as the main form to the end; in a
// subprocess runs its role. Destroys GlobalCEFApp before it returns.
template <class TForm>
TRunResult RunEngineProgram(const wchar_t* title) {
    MarkUiThread();
    if (GlobalCEFApp->StartMainProcess()) {
        ui::TApplication application;
        application.Initialize();
        application.MainFormOnTaskBar = true;
        application.Title = title;
        application.CreateForm<TForm>();
        application.Run();
    }
    // A start whose command line the engine handed to the running instance ends quietly; a
    // subprocess ends with its own code (the browser process tells a crash from a normal end by it).
    TRunResult result;
    result.notified = GlobalCEFApp->ProcessNotified();
    result.exitCode = result.notified ? 0 : GlobalCEFApp->ExitCode();
    DestroyEngineApp();
    return result;
}

} // namespace host
