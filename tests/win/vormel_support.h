// What the game browser's tests share: Vormel.exe started with the driver, its window, tabs
// and frames read through Win32, and a private copy of the program for the start-up cases.
#pragma once
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sim_driver.h"

namespace vt {

using simtest::json;

extern const wchar_t kWindowClass[];
extern const wchar_t kWindowCaption[];
extern const wchar_t kMutexName[];

std::wstring TestBinFolder();  // with a trailing backslash
// A fresh folder holding Vormel.exe (or the given program as Vormel.exe) and its engine files.
std::wstring MakeAppFolder(bool withEngine = true);
void RemoveTree(const std::wstring& path);
bool MutexExists();
// Every top-level Vormel window ("TMainForm" / "Lumiq游戏浏览器"), of any process.
std::vector<HWND> VormelWindows();
// The hand-off argument for an address: "-U" and the standard Base64 of its ANSI bytes.
std::wstring HandOffArg(const std::string& ansiBytes);
std::string Base64(const std::string& bytes);

struct TabInfo {
    int id = 0;
    bool active = false, spinner = false;
    int imageIndex = -1;
    RECT rect{}, close{};  // the tab and its close cross, in the strip's client area
    std::wstring frame, caption;
};

struct FrameInfo {
    HWND hwnd = nullptr;
    std::wstring name;
    bool visible = false;
};

// Closes every game browser window, again as new ones come (an ending instance may start the
// next one for a game it was handed just before), until no Vormel.exe process is left.
bool CloseEveryVormel(DWORD timeoutMs = 60000);

// The tabs of any game browser's window, as a screen reader sees them.
std::vector<TabInfo> TabsOf(HWND window);

// The file in which the game browser keeps its open tabs' addresses while it runs.
std::wstring OpenTabsFile();

class RunningVormel {
public:
    RunningVormel() = default;
    ~RunningVormel();

    // Starts dir\Vormel.exe (dir empty: the test folder); `driver` false starts it as a user would.
    bool Start(const std::vector<std::wstring>& args = {}, std::map<std::wstring, std::wstring> env = {},
               bool driver = true, const std::wstring& dir = L"");
    HWND Window(DWORD timeoutMs = 15000);
    HWND Strip();
    std::vector<TabInfo> Tabs();
    // Waits until the strip holds n tabs; the tabs then.
    std::vector<TabInfo> WaitTabs(size_t n, DWORD timeoutMs = 15000);
    // Waits until the tab at index is the active one. The window may answer a query in the
    // middle of its work (while it waits on a window of the engine thread), so a state that
    // comes in two steps is waited for, not read once.
    bool WaitActive(size_t index, DWORD timeoutMs = 5000);
    std::vector<FrameInfo> Frames();  // every frame window, creation order
    // The frame window that hosts a browser, by the frame's name; empty when none.
    std::wstring FrameOfBrowser(int browserId);
    // The browser of a frame; 0 when it has none (yet).
    int BrowserOfFrame(const std::wstring& frame);
    // Waits for a browser in the frame of the tab at index and for its page; its id.
    int WaitBrowserOfTab(size_t index, DWORD timeoutMs = 15000);
    int WaitBrowserOfFrame(const std::wstring& frame, DWORD timeoutMs = 15000);
    // The main frame's script context of a browser exists (its page loaded).
    bool WaitPage(int browserId, DWORD timeoutMs = 15000);
    std::optional<DWORD> WaitExit(DWORD timeoutMs = 20000) { return process.WaitExit(timeoutMs); }
    // The offer to bring back the last run's tabs, while it shows; null otherwise.
    HWND RestoreBar();

    // Start removes the open tabs' file a test before left behind (each test's program is
    // killed), unless this is set: an earlier run's tabs would be offered back.
    bool keepOpenTabs = false;

    simtest::ChildProcess process;
    simtest::SimDriver driver;
};

// A second start of the program (no driver): its exit code, or nullopt while it runs on.
std::optional<DWORD> StartAndWait(const std::vector<std::wstring>& args, DWORD timeoutMs,
                                  const std::wstring& dir = L"");

} // namespace vt
