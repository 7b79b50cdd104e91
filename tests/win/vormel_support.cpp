/*
 * Starts the game browser and reads its state from outside the process. A start launches the
 * program, under a driver name unique to that start when a driver is wanted, and connects to it.
 * Queries then go two ways: window enumeration and accessibility give the window, strip, tabs and
 * frames, while the driver gives browsers and pages; the parent of a browser's host window joins
 * the two. The waiting functions repeat these queries until a condition holds or the time is up. A
 * successful start comes first, and the destructor ends the process and waits for the windows to
 * go.
 */
#include "vormel_support.h"

#include <oleacc.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <sstream>

namespace vt {

const wchar_t kWindowClass[] = L"TMainForm";
const wchar_t kWindowCaption[] = L"Lumiq游戏浏览器";
const wchar_t kMutexName[] = L"A6F84E5D-59E4-43AD-A8D9-76B673C12314";

namespace {

// Copies a folder recursively. The target is created before the listing, since CopyFileW makes no
// folders; an existing target is merged into and files of the same name are overwritten, because
// the last argument is FALSE. A missing source leaves an empty target.
void CopyTree(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((from + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CopyTree(from + L"\\" + name, to + L"\\" + name);
        else
            CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

// Keeps empty fields, so the result has one element more than the text has separators: "3;0;x"
// split at ';' gives three fields, "a;" gives "a" and an empty one, and an empty text gives one
// empty field. TabsOf relies on this when it counts fields.
std::vector<std::wstring> Split(const std::wstring& s, wchar_t sep) {
    std::vector<std::wstring> out;
    std::wstring cur;
    for (wchar_t c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Finds the first descendant of the class at any depth, as EnumChildWindows also walks the
// children of children. The arguments travel through the LPARAM and may live on this stack frame
// because the enumeration ends before the function returns. Null when none matches.
HWND ChildOfClass(HWND parent, const wchar_t* cls) {
    HWND found = nullptr;
    struct Args { const wchar_t* cls; HWND* found; } a{cls, &found};
    EnumChildWindows(parent, [](HWND h, LPARAM l) CALLBACK -> BOOL {
        auto* a = reinterpret_cast<Args*>(l);
        if (simtest::ClassOf(h) == a->cls) {
            *a->found = h;
            return FALSE;
        }
        return TRUE;
    }, reinterpret_cast<LPARAM>(&a));
    return found;
}

} // namespace

std::wstring TestBinFolder() { return simtest::ExeFolder(); }

std::wstring MakeAppFolder(bool withEngine) {
    static std::atomic<int> counter{0};
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring dir = std::wstring(tmp) + L"vormel-app-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(counter++) + L"\\";
    RemoveTree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    CopyFileW((TestBinFolder() + L"Vormel.exe").c_str(), (dir + L"Vormel.exe").c_str(), FALSE);
    CopyTree(TestBinFolder() + L"Bin", dir + L"Bin");
    if (!withEngine) DeleteFileW((dir + L"Bin\\libcef.dll").c_str());
    return dir;
}

void RemoveTree(const std::wstring& path) {
    std::wstring from = path;
    while (!from.empty() && from.back() == L'\\') from.pop_back();
    if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    // pFrom is a list of paths closed by an empty one, so two nulls must follow the path: this one
    // and the one c_str() adds.
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    SHFileOperationW(&op);
}

bool MutexExists() {
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kMutexName);
    if (h) CloseHandle(h);
    return h != nullptr;
}

std::vector<HWND> VormelWindows() {
    std::vector<HWND> out;
    EnumWindows([](HWND h, LPARAM l) CALLBACK -> BOOL {
        if (simtest::ClassOf(h) == kWindowClass && simtest::TextOf(h) == kWindowCaption)
            reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&out));
    return out;
}

std::string Base64(const std::string& bytes) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the casts a char of 0x80 or above could be negative and its sign bits would
        // cover the other bytes. For "Man" v is 0x4D616E, whose 6-bit groups 19, 22, 5 and 46 give
        // "TWFu".
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    if (size_t rest = bytes.size() - i) {
        unsigned v = (unsigned char)bytes[i] << 16 | (rest > 1 ? (unsigned char)bytes[i + 1] << 8 : 0);
        out += {k[v >> 18], k[(v >> 12) & 63], rest > 1 ? k[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

std::wstring HandOffArg(const std::string& ansiBytes) { return L"-U" + simtest::Wide(Base64(ansiBytes)); }

RunningVormel::~RunningVormel() {
    driver.Disconnect();
    process.KillTree();
    // The next test's start must not find this window or its mutex.
    simtest::WaitUntil([] { return VormelWindows().empty(); }, 5000);
}

// The file lies in the user's local application data, not beside the program, so runs from
// different folders share it. Start therefore deletes it whatever folder it starts from.
std::wstring OpenTabsFile() {
    wchar_t local[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local);
    return std::wstring(local) + L"\\nuvra\\Vormel\\open-tabs.txt";
}

HWND RunningVormel::RestoreBar() {
    HWND w = Window(0);
    HWND bar = w ? ChildOfClass(w, L"TRestoreBar") : nullptr;
    return bar && IsWindowVisible(bar) ? bar : nullptr;
}

// False means that either the process did not start or the driver did not connect within 20
// seconds; in the second case the process is left to the destructor. A dir that is given must end
// in a backslash. The caller's environment values win over the default delay, while the driver's
// name is set over any given one.
bool RunningVormel::Start(const std::vector<std::wstring>& args, std::map<std::wstring, std::wstring> env,
                          bool withDriver, const std::wstring& dir) {
    if (!keepOpenTabs) DeleteFileW(OpenTabsFile().c_str());
    static int counter = 0;
    const std::wstring name = L"vt" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    if (withDriver) env[L"SIMCEF_DRIVER"] = name;
    if (!env.count(L"SIMCEF_CONTEXT_DELAY_MS")) env[L"SIMCEF_CONTEXT_DELAY_MS"] = L"50";
    const std::wstring folder = dir.empty() ? TestBinFolder() : dir;
    if (!process.Start(folder + L"Vormel.exe", args, env)) return false;
    return !withDriver || driver.Connect(process.Pid(), name, 20000, process.Handle());
}

HWND RunningVormel::Window(DWORD timeoutMs) {
    HWND h = nullptr;
    simtest::WaitUntil([&] {
        auto w = simtest::TopLevelWindows(process.Pid(), kWindowClass, kWindowCaption);
        h = w.empty() ? nullptr : w.front();
        return h != nullptr;
    }, timeoutMs);
    return h;
}

HWND RunningVormel::Strip() {
    HWND w = Window(0);
    return w ? ChildOfClass(w, L"TChromeTabs") : nullptr;
}

// The tabs as a screen reader sees them: the strip's accessible page tabs, each with its
// caption, selected and busy states, place and close button; the window's help text adds the
// tab's ID, picture and frame.
std::vector<TabInfo> RunningVormel::Tabs() { return TabsOf(Window(0)); }

namespace {

int VormelProcessCount() {
    int n = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof(e);
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) n += _wcsicmp(e.szExeFile, L"Vormel.exe") == 0;
    CloseHandle(snap);
    return n;
}

} // namespace

// Each round, 200 ms apart, posts WM_CLOSE afresh, and posting keeps a busy window from blocking
// the loop. Both checks are needed, since an instance can have lost its window and still be
// running. Windows the test did not start are closed too.
bool CloseEveryVormel(DWORD timeoutMs) {
    return simtest::WaitUntil([] {
        for (HWND w : VormelWindows()) PostMessageW(w, WM_CLOSE, 0, 0);
        return VormelWindows().empty() && VormelProcessCount() == 0;
    }, timeoutMs, 200);
}

// An empty result can also mean no window, no strip, a strip that gave no answer in 5 seconds or
// no accessible object, so callers poll for the tabs they expect. A tab that cannot be read is
// left out, and those after it move up.
std::vector<TabInfo> TabsOf(HWND window) {
    std::vector<TabInfo> tabs;
    HWND strip = window ? ChildOfClass(window, L"TChromeTabs") : nullptr;
    DWORD_PTR ignored = 0;
    // The object comes through a sent message: a hung window answers nothing.
    if (!strip || !SendMessageTimeoutW(strip, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored)) return tabs;
    static thread_local const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    (void)com;
    IAccessible* list = nullptr;
    if (FAILED(AccessibleObjectFromWindow(strip, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&list))) || !list)
        return tabs;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT cross = self;
    cross.lVal = 1;
    auto text = [](BSTR b) {
        std::wstring s = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
        SysFreeString(b);
        return s;
    };
    // accLocation gives a screen position and a size, while RECT holds edges: x 100 and w 80
    // become left 100 and right 180 before the mapping to the strip's client area. A part without
    // a size gives an all-zero rectangle.
    auto place = [&](IAccessible* a, const VARIANT& which) {
        long x = 0, y = 0, w = 0, h = 0;
        if (FAILED(a->accLocation(&x, &y, &w, &h, which)) || w <= 0 || h <= 0) return RECT{};
        RECT r{x, y, x + w, y + h};
        MapWindowPoints(nullptr, strip, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    long count = 0;
    list->get_accChildCount(&count);
    for (long i = 1; i <= count; ++i) {
        VARIANT child{};
        child.vt = VT_I4;
        child.lVal = i;
        IDispatch* d = nullptr;
        IAccessible* tab = nullptr;
        if (list->get_accChild(child, &d) != S_OK || !d) continue;
        d->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&tab));
        d->Release();
        if (!tab) continue;
        TabInfo t;
        BSTR b = nullptr;
        tab->get_accName(self, &b);
        t.caption = text(b);
        VARIANT state{};
        if (SUCCEEDED(tab->get_accState(self, &state)) && state.vt == VT_I4) {
            t.active = (state.lVal & STATE_SYSTEM_SELECTED) != 0;
            t.spinner = (state.lVal & STATE_SYSTEM_BUSY) != 0;
        }
        t.rect = place(tab, self);
        t.close = place(tab, cross);
        // text() has freed the caption's string. Without this reset a failing get_accHelp could
        // leave the old pointer in b, and it would be freed a second time.
        b = nullptr;
        tab->get_accHelp(self, &b);
        auto f = Split(text(b), L'\t');
        if (f.size() == 3) {
            t.id = _wtoi(f[0].c_str());
            t.imageIndex = _wtoi(f[1].c_str());
            t.frame = f[2];
        }
        tab->Release();
        tabs.push_back(t);
    }
    list->Release();
    return tabs;
}

std::vector<TabInfo> RunningVormel::WaitTabs(size_t n, DWORD timeoutMs) {
    std::vector<TabInfo> tabs;
    simtest::WaitUntil([&] { return (tabs = Tabs()).size() == n; }, timeoutMs);
    return tabs;
}

bool RunningVormel::WaitActive(size_t index, DWORD timeoutMs) {
    return simtest::WaitUntil([&] {
        auto tabs = Tabs();
        return tabs.size() > index && tabs[index].active;
    }, timeoutMs);
}

std::vector<FrameInfo> RunningVormel::Frames() {
    std::vector<FrameInfo> frames;
    HWND w = Window(0);
    if (!w) return frames;
    EnumChildWindows(w, [](HWND h, LPARAM l) CALLBACK -> BOOL {
        if (simtest::ClassOf(h) == L"TBrowserFrame")
            reinterpret_cast<std::vector<FrameInfo>*>(l)->push_back(
                {h, simtest::TextOf(h), (GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE) != 0});
        return TRUE;
    }, reinterpret_cast<LPARAM>(&frames));
    // Creation order: the number in the name.
    std::sort(frames.begin(), frames.end(), [](const FrameInfo& a, const FrameInfo& b) {
        // The number begins at the name's 14th character. Comparing it as an integer puts 10 after
        // 9, which a comparison of the texts would not. Names must have at least 13 characters.
        return _wtoi(a.name.c_str() + 13) < _wtoi(b.name.c_str() + 13);
    });
    return frames;
}

std::wstring RunningVormel::FrameOfBrowser(int browserId) {
    auto b = driver.Browser(browserId);
    if (!b || !b->parent) return L"";
    HWND frame = GetParent(b->parent);  // the host window's parent is the frame
    return frame && simtest::ClassOf(frame) == L"TBrowserFrame" ? simtest::TextOf(frame) : L"";
}

int RunningVormel::BrowserOfFrame(const std::wstring& frame) {
    for (const auto& b : driver.Browsers())
        if (!b.devTools && b.parent && simtest::TextOf(GetParent(b.parent)) == frame) return b.id;
    return 0;
}

// The browser and its page are waited for one after the other, each with the full time, so the
// default can take 30 seconds. 0 also stands for a browser whose page did not come.
int RunningVormel::WaitBrowserOfFrame(const std::wstring& frame, DWORD timeoutMs) {
    int id = 0;
    simtest::WaitUntil([&] { return (id = BrowserOfFrame(frame)) != 0; }, timeoutMs, 50);
    if (id && !WaitPage(id, timeoutMs)) return 0;
    return id;
}

int RunningVormel::WaitBrowserOfTab(size_t index, DWORD timeoutMs) {
    std::wstring frame;
    simtest::WaitUntil([&] {
        auto tabs = Tabs();
        if (tabs.size() <= index) return false;
        frame = tabs[index].frame;
        return true;
    }, timeoutMs);
    return frame.empty() ? 0 : WaitBrowserOfFrame(frame, timeoutMs);
}

// The property read is a probe: its value is dropped, and a DriverError means not ready yet, so it
// leads to another try. Success says that a script context exists, not which page it belongs to;
// after a navigation, wait for the new page's load event first.
bool RunningVormel::WaitPage(int browserId, DWORD timeoutMs) {
    return simtest::WaitUntil([&] {
        auto frames = driver.Frames(browserId);
        if (frames.empty()) return false;
        // A script context exists once the main frame answers a property read.
        try {
            driver.GetProperty(browserId, 0, L"cmd");
            return true;
        } catch (const simtest::DriverError&) {
            return false;
        }
    }, timeoutMs, 50);
}

// nullopt has two causes: the program did not start, or it still ran when the time was up. Tests
// that only ask whether there is a value accept any exit code, 0 included, because an optional
// holding 0 is still true.
std::optional<DWORD> StartAndWait(const std::vector<std::wstring>& args, DWORD timeoutMs, const std::wstring& dir) {
    simtest::ChildProcess p;
    std::map<std::wstring, std::wstring> env{{L"SIMCEF_DRIVER", L""}};
    if (!p.Start((dir.empty() ? TestBinFolder() : dir) + L"Vormel.exe", args, env)) return std::nullopt;
    return p.WaitExit(timeoutMs);
}

} // namespace vt
