#include "vormel_support.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <sstream>

namespace vt {

const wchar_t kWindowClass[] = L"TMainForm";
const wchar_t kWindowCaption[] = L"Lumiq游戏浏览器";
const wchar_t kMutexName[] = L"A6F84E5D-59E4-43AD-A8D9-76B673C12314";

namespace {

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

HWND ChildOfClass(HWND parent, const wchar_t* cls) {
    HWND found = nullptr;
    struct Args { const wchar_t* cls; HWND* found; } a{cls, &found};
    EnumChildWindows(parent, [](HWND h, LPARAM l) -> BOOL {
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
    EnumWindows([](HWND h, LPARAM l) -> BOOL {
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

bool RunningVormel::Start(const std::vector<std::wstring>& args, std::map<std::wstring, std::wstring> env,
                          bool withDriver, const std::wstring& dir) {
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

std::vector<TabInfo> RunningVormel::Tabs() {
    std::vector<TabInfo> tabs;
    HWND strip = Strip();
    if (!strip) return tabs;
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(strip, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return tabs;
    // Room to spare: the text may grow between the two questions (a tab's rectangle as it is laid out).
    std::wstring text;
    for (size_t room = length + 256;; room *= 2) {
        text.assign(room, L'\0');
        DWORD_PTR copied = 0;
        SendMessageTimeoutW(strip, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                            5000, &copied);
        if (copied + 1 < room) {
            text.resize(copied);
            break;
        }
    }
    for (const auto& line : Split(text, L'\n')) {
        auto f = Split(line, L'\t');
        if (f.size() < 8) continue;
        TabInfo t;
        t.id = _wtoi(f[0].c_str());
        t.active = f[1] == L"1";
        t.spinner = f[2] == L"1";
        t.imageIndex = _wtoi(f[3].c_str());
        auto r = Split(f[4], L',');
        if (r.size() == 4) t.rect = {_wtoi(r[0].c_str()), _wtoi(r[1].c_str()), _wtoi(r[2].c_str()), _wtoi(r[3].c_str())};
        auto c = Split(f[5], L',');
        if (c.size() == 4) t.close = {_wtoi(c[0].c_str()), _wtoi(c[1].c_str()), _wtoi(c[2].c_str()), _wtoi(c[3].c_str())};
        t.frame = f[6];
        t.caption = f[7];
        tabs.push_back(t);
    }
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
    EnumChildWindows(w, [](HWND h, LPARAM l) -> BOOL {
        if (simtest::ClassOf(h) == L"TBrowserFrame")
            reinterpret_cast<std::vector<FrameInfo>*>(l)->push_back(
                {h, simtest::TextOf(h), (GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE) != 0});
        return TRUE;
    }, reinterpret_cast<LPARAM>(&frames));
    // Creation order: the number in the name.
    std::sort(frames.begin(), frames.end(), [](const FrameInfo& a, const FrameInfo& b) {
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

std::optional<DWORD> StartAndWait(const std::vector<std::wstring>& args, DWORD timeoutMs, const std::wstring& dir) {
    simtest::ChildProcess p;
    std::map<std::wstring, std::wstring> env{{L"SIMCEF_DRIVER", L""}};
    if (!p.Start((dir.empty() ? TestBinFolder() : dir) + L"Vormel.exe", args, env)) return std::nullopt;
    return p.WaitExit(timeoutMs);
}

} // namespace vt
