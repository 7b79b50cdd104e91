// The page function `cmd` of the game browser: installed in every script context of every
// frame (render process), and the command execution behind its "cmd" process message
// (browser process, engine thread).
#pragma once
#include <windows.h>

#include <atomic>

#include "engine/cef.h"

class TExtensionHandler : public TCefv8HandlerOwn {
public:
    bool Execute(const std::wstring& name, const ICefv8ValueRef& object, const TCefv8ValueArray& arguments,
                 ICefv8ValueRef& retval, std::wstring& exception) override;
};

// Render process, main thread: OnContextCreated of the application object.
void InstallCmdFunction(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ICefv8ContextRef& context);

// Engine thread: carries out a "cmd" message that reached the frame whose browser component
// is `chromium`; window work is posted to mainWindow. Returns whether it was handled.
bool ExecuteCommandMessage(TChromium& chromium, HWND mainWindow, const ICefProcessMessageRef& message);

// When a page last called cmd('exitapp') (GetTickCount64 in its render process), 0 when none
// has since the window last began to close: the close counts from the call, not from when
// the window got to it, which a loaded machine delays by seconds.
extern std::atomic<ULONGLONG> PageExitAskedAt;
