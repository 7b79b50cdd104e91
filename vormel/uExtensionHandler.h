// The page function `cmd` of the game browser: installed in every script context of every
// frame (render process), and the command execution behind its "cmd" process message
// (browser process, engine thread).
#pragma once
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
