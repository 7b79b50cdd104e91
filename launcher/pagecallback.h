// The page callback: a worker's report reaches the launcher page as the script
// "window.<fun>(<json>)", run in the main frame of the main window's browser.
#pragma once
#include <string>

class TChromium;

// Runs the callback script from any thread. Dropped silently while no initialised browser
// component is registered (start-up, or after the main window was destroyed).
void RunPageCallback(const std::wstring& fun, const std::wstring& json);

// The main window registers its browser component at creation and clears it at destruction;
// the lock inside keeps a report from racing the window's destruction.
void SetPageCallbackTarget(TChromium* chromium);

// Tests of the workers replace the browser with a recorder of the scripts.
using PageScriptSink = void (*)(const std::wstring& script);
void SetPageScriptSinkForTests(PageScriptSink sink);
