// The game browser's shell: single instance and hand-off, engine settings, the window, and
// the close sequence. The real Vormel.exe on the simulated engine, driven through the driver
// and through Win32.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <memory>
#include <set>

#include "common/uCommonFunction.h"
#include "vormel_support.h"

using namespace vt;
using simtest::JsValue;
using simtest::json;
using simtest::WaitUntil;

namespace {

// Waits for the engine's "createBrowser" after `after` for a tab and returns its address.
std::optional<std::wstring> CreatedAddress(RunningVormel& v, uint64_t after, bool succeeded = true) {
    auto ev = v.driver.WaitEvent("createBrowser", [&](const json& j) { return j.value("result", false) == succeeded; },
                                 15000, after);
    if (!ev) return std::nullopt;
    return simtest::WField(*ev, "url");
}

int CountBrowsersCreated(const std::vector<json>& events) {
    int n = 0;
    for (const auto& e : events) n += e.value("event", "") == "createBrowser" && e.value("result", false);
    return n;
}

std::string Unpadded(std::string b64) {
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return b64;
}

std::string UrlSafe(std::string b64) {
    for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return b64;
}

std::string WithLineBreaks(const std::string& b64) {
    std::string out;
    for (size_t i = 0; i < b64.size(); ++i) out += (i && i % 8 == 0 ? "\r\n" : "") + std::string(1, b64[i]);
    return out;
}

// "~~~" and "???" give "+" and "/" in Base64, so the URL-safe form differs from the standard one.
const std::string kGame = "http://games.example/play?q=~~~&r=???&id=42";

struct HandOffCase {
    const char* name;
    std::wstring arg;
    std::optional<std::wstring> address;  // the tab's address; nullopt: anything but the plain text
};

std::vector<HandOffCase> HandOffCases() {
    const std::string b64 = Base64(kGame);
    const std::wstring game = simtest::Wide(kGame);
    return {
        {"padded", L"-U" + simtest::Wide(b64), game},
        {"unpadded", L"-U" + simtest::Wide(Unpadded(b64)), game},
        {"url-safe", L"-U" + simtest::Wide(UrlSafe(b64)), game},
        {"line breaks", L"-U" + simtest::Wide(WithLineBreaks(b64)), game},
        {"trailing zero bytes", HandOffArg(kGame + std::string("\0\0", 2)), game},
        {"empty", L"-U", std::wstring()},
        {"plain url", L"-Uhttp://games.example/", std::nullopt},
    };
}

} // namespace

TEST(VormelHandOff, ToARunningWindowByTable) {
    ASSERT_TRUE(VormelWindows().empty()) << "a game browser of an earlier test is still alive";
    RunningVormel v;
    ASSERT_TRUE(v.Start());
    ASSERT_EQ(v.WaitTabs(1).size(), 1u);
    size_t tabs = 1;
    for (const auto& c : HandOffCases()) {
        SCOPED_TRACE(c.name);
        const uint64_t mark = v.driver.Mark();
        auto code = StartAndWait({c.arg}, 30000);
        ASSERT_TRUE(code) << "the second start must end by itself";
        EXPECT_EQ(*code, 0u);
        auto address = CreatedAddress(v, mark);
        ASSERT_TRUE(address);
        if (c.address) EXPECT_EQ(*address, *c.address);
        else EXPECT_NE(*address, L"http://games.example/");
        auto now = v.WaitTabs(++tabs);
        ASSERT_EQ(now.size(), tabs);
        EXPECT_TRUE(v.WaitActive(tabs - 1)) << "the new tab is the active one";
    }
    // "-u" is no hand-off: it starts the engine, which allows one browser process per data
    // folder and hands that start's command line to this instance; the start ends quietly.
    auto code = StartAndWait({L"-u" + simtest::Wide(Base64(kGame))}, 30000);
    ASSERT_TRUE(code) << "the second start must end by itself";
    EXPECT_EQ(*code, 0u);
    EXPECT_EQ(VormelWindows().size(), 1u);
    EXPECT_EQ(v.Tabs().size(), tabs);
}

TEST(VormelHandOff, WithoutARunningWindowTheFirstTabOpensTheAddress) {
    auto cases = HandOffCases();
    cases.push_back({"small u", L"-u" + simtest::Wide(Base64(kGame)), std::wstring(L"about:blank")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningVormel v;
        ASSERT_TRUE(v.Start({c.arg}));
        auto address = CreatedAddress(v, 0);
        ASSERT_TRUE(address);
        if (c.address) EXPECT_EQ(*address, *c.address);
        else EXPECT_NE(*address, L"http://games.example/");
        EXPECT_EQ(v.WaitTabs(1).size(), 1u);
    }
}

TEST(VormelHandOff, TwoHandOffsTwoTabsAndAPlainStartChangesNothing) {
    RunningVormel v;
    ASSERT_TRUE(v.Start());
    ASSERT_EQ(v.WaitTabs(1).size(), 1u);
    const uint64_t mark = v.driver.Mark();
    ASSERT_TRUE(StartAndWait({HandOffArg("http://a.example/one")}, 30000));
    ASSERT_TRUE(StartAndWait({HandOffArg("http://b.example/two")}, 30000));
    auto tabs = v.WaitTabs(3);
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_TRUE(v.WaitActive(2));
    int one = v.WaitBrowserOfFrame(tabs[1].frame), two = v.WaitBrowserOfFrame(tabs[2].frame);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(v.driver.Browser(one)->url, L"http://a.example/one");
    EXPECT_EQ(v.driver.Browser(two)->url, L"http://b.example/two");

    // A start without arguments while one runs: ends at once, no tab, no window, no browser.
    auto code = StartAndWait({}, 10000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
    ASSERT_TRUE(v.driver.Sync());
    EXPECT_EQ(v.Tabs().size(), 3u);
    EXPECT_EQ(VormelWindows().size(), 1u);
    EXPECT_EQ(CountBrowsersCreated(v.driver.Events(mark)), 2);
}

namespace {

// The captions of a window's tabs: the simulated engine titles a page with its address.
std::multiset<std::wstring> Captions(HWND window) {
    std::multiset<std::wstring> out;
    for (const auto& t : TabsOf(window)) out.insert(t.caption);
    return out;
}

DWORD ProcessOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// Closes whatever game browser is left, the next instance of one that handed a game on included.
void CloseEveryWindow() { EXPECT_TRUE(CloseEveryVormel()) << "a game browser is left"; }

std::string ReadWhole(const std::wstring& path) {
    std::string out;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f, buf, sizeof(buf), &n, nullptr) && n) out.append(buf, n);
    CloseHandle(f);
    return out;
}

} // namespace

// A player start and fifteen more close behind it, most before any window exists: every
// address gets a tab in one window and every other start ends.
TEST(VormelHandOff, AStormOfStartsLosesNone) {
    const DWORD delays[] = {0, 5, 10, 20, 30, 50, 75, 100, 150, 200, 300, 450, 700, 1000, 1500};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(VormelWindows().empty());
        std::vector<std::wstring> urls{L"http://storm.example/first-" + std::to_wstring(round)};
        for (DWORD d : delays) urls.push_back(L"http://storm.example/at-" + std::to_wstring(d) + L"-" + std::to_wstring(round));
        std::vector<std::unique_ptr<simtest::ChildProcess>> starts;
        // The engine is slow to get ready, as under load: the window exists long before its tabs can.
        const std::map<std::wstring, std::wstring> env{{L"SIMCEF_DRIVER", L""}, {L"SIMCEF_CONTEXT_DELAY_MS", L"1500"}};
        const ULONGLONG t0 = GetTickCount64();
        for (size_t i = 0; i < urls.size(); ++i) {
            if (i > 0) {
                const ULONGLONG at = t0 + delays[i - 1];
                if (GetTickCount64() < at) Sleep(static_cast<DWORD>(at - GetTickCount64()));
            }
            starts.push_back(std::make_unique<simtest::ChildProcess>());
            ASSERT_TRUE(starts.back()->Start(TestBinFolder() + L"Vormel.exe", {HandOffArg(simtest::Utf8(urls[i]))}, env));
        }
        HWND window = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            auto w = VormelWindows();
            window = w.size() == 1 ? w[0] : nullptr;
            return window && Captions(window).size() == urls.size();
        }, 60000)) << "tabs: " << (window ? Captions(window).size() : 0);
        const std::multiset<std::wstring> expected(urls.begin(), urls.end());
        EXPECT_EQ(Captions(window), expected) << "each address once";
        const DWORD instance = ProcessOf(window);
        for (size_t i = 0; i < starts.size(); ++i) {
            if (starts[i]->Pid() == instance) continue;
            auto code = starts[i]->WaitExit(30000);
            ASSERT_TRUE(code) << simtest::Utf8(urls[i]) << " still runs";
            EXPECT_EQ(*code, 0u);
        }
        EXPECT_EQ(VormelWindows().size(), 1u);
        CloseEveryWindow();
    }
}

namespace {

// Once the closing instance has ended: the one window of the next instance, when it has
// opened game (null when none did within a minute; a first start in a fresh prefix is slow).
HWND NextInstanceWith(const std::wstring& game) {
    HWND next = nullptr;
    WaitUntil([&] {
        auto found = VormelWindows();
        next = found.size() == 1 ? found[0] : nullptr;
        return next && Captions(next).count(game);
    }, 60000);
    return next && Captions(next).count(game) ? next : nullptr;
}

} // namespace

// A hand-off the window took just before it began to close (a page's exitapp, the player's
// click on the window's cross) was never the player's: the next instance opens it. One taken
// a while before the close closes with the rest, as does one the player closed himself.
TEST(VormelHandOff, AGameHandedOverJustBeforeTheCloseOpensInTheNextInstance) {
    const struct {
        const char* name;
        DWORD closeAfterMs;
    } cases[] = {{"closed at once", 0}, {"closed 300 ms after", 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(VormelWindows().empty());
        // A next instance left by a failed row would take the later tests' hand-offs.
        struct CloseAllAtEnd {
            ~CloseAllAtEnd() { CloseEveryVormel(); }
        } closeAll;
        RunningVormel v;
        ASSERT_TRUE(v.Start());
        HWND w = v.Window();
        ASSERT_TRUE(w);
        ASSERT_EQ(v.WaitTabs(1).size(), 1u);
        // A game handed over well before the close: the player had it.
        ASSERT_TRUE(StartAndWait({HandOffArg("http://older.example/")}, 30000));
        ASSERT_EQ(v.WaitTabs(2).size(), 2u);
        Sleep(2500);  // longer than a close already on its way can take
        static char game[] = "http://game.example/just-now";
        COPYDATASTRUCT record{0, sizeof(game), game};
        ASSERT_EQ(SendMessageW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 1) << "taken";
        if (c.closeAfterMs) Sleep(c.closeAfterMs);
        PostMessageW(w, WM_CLOSE, 0, 0);
        auto code = v.WaitExit(30000);
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0u);
        HWND next = NextInstanceWith(L"http://game.example/just-now");
        ASSERT_TRUE(next) << "the next instance opens the game";
        EXPECT_EQ(Captions(next), std::multiset<std::wstring>{L"http://game.example/just-now"})
            << "only what the close took before the player had it";
        CloseEveryWindow();
    }
}

// A page's exitapp counts from when the page asked: on a loaded machine its message reaches the
// window seconds later, and a game taken just before the page asked was never the player's.
TEST(VormelHandOff, AGameTakenJustBeforeAPagesExitappOpensInTheNextInstanceHoweverLateTheExitArrives) {
    ASSERT_TRUE(VormelWindows().empty());
    struct CloseAllAtEnd {
        ~CloseAllAtEnd() { CloseEveryVormel(); }
    } closeAll;
    RunningVormel v;
    ASSERT_TRUE(v.Start({}, {{L"SIMCEF_PROCESS_MESSAGE_DELAY_MS", L"3000"}}));
    HWND w = v.Window();
    ASSERT_TRUE(w);
    ASSERT_EQ(v.WaitTabs(1).size(), 1u);
    const int first = v.WaitBrowserOfTab(0);
    ASSERT_TRUE(v.WaitPage(first));
    static char game[] = "http://game.example/before-the-exit";
    COPYDATASTRUCT record{0, sizeof(game), game};
    ASSERT_EQ(SendMessageW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 1) << "taken";
    v.driver.Call(first, 0, L"cmd", {JsValue::String(L"exitapp")});
    auto code = v.WaitExit(30000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
    ASSERT_TRUE(NextInstanceWith(L"http://game.example/before-the-exit")) << "the next instance opens the game";
    CloseEveryWindow();
}

// A window that does not answer keeps the game: the start waits on while the window lives and
// tells the player; the game opens once it answers, in a window of the start's own once the
// hung one is gone, or not at all when the player gives it up.
TEST(VormelHandOff, ABusyWindowKeepsTheGameAndThePlayerIsTold) {
    enum class Then { Wakes, Killed, Cancelled };
    for (Then then : {Then::Wakes, Then::Killed, Then::Cancelled}) {
        SCOPED_TRACE(then == Then::Wakes ? "it wakes" : then == Then::Killed ? "it is killed" : "the player gives up");
        ASSERT_TRUE(VormelWindows().empty());
        static int round = 0;
        const std::wstring event =
            L"vormel-hung-wake-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++round);
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        const std::wstring file = std::wstring(tmp) + L"vormel-hung-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
        DeleteFileW(file.c_str());
        HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
        simtest::ChildProcess hung;
        ASSERT_TRUE(hung.Start(TestBinFolder() + L"vormel_hung.exe", {L"wake", event, file}));
        ASSERT_TRUE(WaitUntil([] { return !VormelWindows().empty(); }, 10000));

        simtest::ChildProcess second;
        ASSERT_TRUE(second.Start(TestBinFolder() + L"Vormel.exe", {HandOffArg("http://busy.example/game")},
                                 {{L"SIMCEF_DRIVER", L""}}));
        auto box = simtest::WaitMessageBox(second.Pid(), 60000);
        ASSERT_TRUE(box) << "the player is told; the start " << (second.Running() ? "runs" : "ended") << ", "
                         << VormelWindows().size() << " window(s)";
        EXPECT_NE(box->text.find(L"没有响应"), std::wstring::npos) << simtest::Utf8(box->text);
        EXPECT_TRUE(second.Running()) << "and the start waits on";
        switch (then) {
        case Then::Wakes: {
            SetEvent(wake);
            auto code = second.WaitExit(20000);
            ASSERT_TRUE(code) << "it ends once the window took the game";
            EXPECT_EQ(*code, 0u);
            EXPECT_EQ(ReadWhole(file), std::string("http://busy.example/game", 24) + '\0');
            break;
        }
        case Then::Killed: {
            hung.KillTree();
            HWND own = nullptr;
            ASSERT_TRUE(WaitUntil([&] {
                auto found = VormelWindows();
                own = found.size() == 1 && ProcessOf(found[0]) == second.Pid() ? found[0] : nullptr;
                return own && Captions(own).count(L"http://busy.example/game");
            }, 30000)) << "the start becomes the game browser with the game";
            CloseEveryWindow();
            break;
        }
        case Then::Cancelled: {
            PostMessageW(box->hwnd, WM_COMMAND, IDCANCEL, 0);
            auto code = second.WaitExit(20000);
            ASSERT_TRUE(code) << "given up";
            EXPECT_EQ(*code, 0u);
            break;
        }
        }
        hung.KillTree();
        CloseHandle(wake);
        DeleteFileW(file.c_str());
        WaitUntil([] { return VormelWindows().empty(); }, 5000);
    }
}

TEST(VormelHandOff, CopyDataIsReadWithinItsRecord) {
    RunningVormel v;
    ASSERT_TRUE(v.Start());
    HWND w = v.Window();
    ASSERT_TRUE(w);
    ASSERT_EQ(v.WaitTabs(1).size(), 1u);
    static char text[] = "http://a.example/pageXYZ";
    static char embedded[] = "http://b.example/\0junk";
    const struct {
        const char* name;
        void* data;
        DWORD size;
        std::wstring address;
    } cases[] = {
        {"no terminator, shorter than the text", text, 21, L"http://a.example/page"},
        {"a zero inside", embedded, sizeof(embedded), L"http://b.example/"},
        {"null data, size 0", nullptr, 0, L""},
        {"data, size 0", text, 0, L""},
    };
    size_t tabs = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t mark = v.driver.Mark();
        COPYDATASTRUCT record{0, c.size, c.data};
        DWORD_PTR result = 0;
        ASSERT_TRUE(SendMessageTimeoutW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record), SMTO_ABORTIFHUNG, 10000,
                                        &result));
        EXPECT_EQ(result, 1u) << "taken";
        auto address = CreatedAddress(v, mark);
        ASSERT_TRUE(address);
        EXPECT_EQ(*address, c.address);
        EXPECT_EQ(v.WaitTabs(++tabs).size(), tabs);
    }
}

TEST(VormelStart, EngineSettingsAndUserAgent) {
    RunningVormel v;
    ASSERT_TRUE(v.Start());
    json info = v.driver.Info();
    const std::wstring version = GetFileVersionString(TestBinFolder() + L"Vormel.exe");
    ASSERT_NE(version, L"0.0.0.0");
    const std::wstring ua = simtest::WField(info, "userAgent");
    EXPECT_EQ(ua, simtest::WField(info, "defaultUserAgent") + L" Vormel/" + version);
    EXPECT_NE(ua.find(L"Chrome/98.0.4758.102 Safari/537.36"), std::wstring::npos);
    wchar_t local[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local);
    EXPECT_EQ(simtest::WField(info, "userDataPath"), std::wstring(local) + L"\\nuvra\\Vormel");
    EXPECT_EQ(simtest::WField(info, "cache"), std::wstring(local) + L"\\nuvra\\Vormel\\cache");
    EXPECT_EQ(simtest::WField(info, "frameworkDirPath"), TestBinFolder() + L"Bin");
    EXPECT_EQ(simtest::WField(info, "resourcesDirPath"), TestBinFolder() + L"Bin");
    EXPECT_EQ(simtest::WField(info, "localesDirPath"), TestBinFolder() + L"Bin\\locales");
    EXPECT_EQ(info.value("locale", ""), "zh-CN");
    EXPECT_EQ(info.value("disableFeatures", ""), "WinUseBrowserSpellChecker");
    EXPECT_TRUE(info.value("enableGPU", false));
    EXPECT_TRUE(info.value("enableHighDPISupport", false));
    EXPECT_TRUE(info.value("multiThreadedMessageLoop", false));
}

TEST(VormelStart, MissingEngineFilesEndWithAMessageAndNoWindow) {
    const auto dir = MakeAppFolder(false);
    RunningVormel v;
    ASSERT_TRUE(v.Start({}, {}, false, dir));
    auto box = simtest::WaitMessageBox(v.process.Pid(), 15000);
    ASSERT_TRUE(box);
    EXPECT_NE(box->text.find(L"libcef.dll"), std::wstring::npos) << simtest::Utf8(box->text);
    EXPECT_TRUE(simtest::TopLevelWindows(v.process.Pid(), kWindowClass).empty());
    simtest::DismissMessageBox(box->hwnd);
    auto code = v.WaitExit(10000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
    RemoveTree(dir);
}

TEST(VormelWindow, FirstStartOneTabOneSpareFrameAndTheTitleAsCaption) {
    RunningVormel v;
    // The page's answer is held, so the tab is seen before its title arrives.
    ASSERT_TRUE(v.Start({}, {{L"SIMCEF_CONTEXT_DELAY_MS", L"1500"}}));
    v.driver.HoldLoads(L"about:blank");
    HWND w = v.Window();
    ASSERT_TRUE(w);
    EXPECT_EQ(simtest::TextOf(w), kWindowCaption);
    auto tabs = v.WaitTabs(1);
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].caption, L"新标签页");
    EXPECT_TRUE(v.WaitActive(0));
    ASSERT_TRUE(v.driver.WaitEvent("loadHeld"));
    EXPECT_TRUE(WaitUntil([&] { return v.Tabs()[0].spinner; }, 5000)) << "a loading tab spins";
    auto address = CreatedAddress(v, 0);
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, L"about:blank");

    auto frames = v.Frames();
    ASSERT_EQ(frames.size(), 2u) << "the tab's frame and one spare";
    EXPECT_EQ(frames[0].name, L"BrowserFrame_1") << "the spare frame comes first";
    EXPECT_EQ(frames[1].name, L"BrowserFrame_2");
    EXPECT_EQ(tabs[0].frame, L"BrowserFrame_2");
    int visible = 0;
    for (const auto& f : frames) {
        visible += f.visible;
        if (f.name == tabs[0].frame) EXPECT_TRUE(f.visible);
        else EXPECT_FALSE(f.visible) << "the spare frame stays hidden";
    }
    EXPECT_EQ(visible, 1);

    // Shown maximised; 1024 x 708 of client area, centred, when restored.
    EXPECT_TRUE(IsZoomed(w));
    SendMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsZoomed(w); }, 5000));
    RECT client, outer;
    GetClientRect(w, &client);
    GetWindowRect(w, &outer);
    EXPECT_EQ(client.right, 1024);
    EXPECT_EQ(client.bottom, 708);
    EXPECT_NEAR((outer.left + outer.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);

    // The page answers: its title becomes the caption and the spinner stops.
    EXPECT_EQ(v.driver.ReleaseLoads(L"about:blank"), 1);
    int browser = v.WaitBrowserOfTab(0);
    ASSERT_TRUE(browser);
    v.driver.FireTitle(browser, L"游戏大厅");
    EXPECT_TRUE(WaitUntil([&] { return v.Tabs()[0].caption == L"游戏大厅"; }, 5000));
    EXPECT_FALSE(v.Tabs()[0].spinner);
    EXPECT_EQ(v.Tabs()[0].imageIndex, 0) << "the default picture";
}

TEST(VormelWindow, MovesAndTheWindowMenuLoopReachTheEngine) {
    RunningVormel v;
    ASSERT_TRUE(v.Start());
    HWND w = v.Window();
    ASSERT_TRUE(w);
    const int browser = v.WaitBrowserOfTab(0);
    ASSERT_TRUE(browser);
    SendMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0);
    uint64_t mark = v.driver.Mark();
    SetWindowPos(w, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(v.driver.WaitEvent("notifyMove", [&](const json& j) { return j.value("browser", 0) == browser; }, 5000,
                                   mark));
    // The window's own menu loop (wParam 0) is told to the engine; a pop-up menu's is not.
    const struct { UINT msg; WPARAM popup; bool told; bool value; } cases[] = {
        {WM_ENTERMENULOOP, 0, true, true}, {WM_EXITMENULOOP, 0, true, false},
        {WM_ENTERMENULOOP, 1, false, false}, {WM_EXITMENULOOP, 1, false, false},
    };
    for (const auto& c : cases) {
        mark = v.driver.Mark();
        SendMessageW(w, c.msg, c.popup, 0);
        auto ev = v.driver.WaitEvent("osmodalLoop", {}, c.told ? 5000 : 500, mark);
        ASSERT_EQ(ev.has_value(), c.told);
        if (ev) {
            EXPECT_EQ(ev->value("value", !c.value), c.value);
        }
    }
}

TEST(VormelWindow, AHandOffBeforeTheEngineIsReadyGetsItsBrowserLater) {
    RunningVormel v;
    ASSERT_TRUE(v.Start({}, {{L"SIMCEF_CONTEXT_DELAY_MS", L"4000"}}));
    ASSERT_TRUE(v.Window());
    ASSERT_TRUE(StartAndWait({HandOffArg("http://early.example/")}, 30000));
    auto refused = CreatedAddress(v, 0, false);
    ASSERT_TRUE(refused) << "the engine refuses a browser before it is ready";
    EXPECT_EQ(*refused, L"http://early.example/");
    auto later = CreatedAddress(v, 0, true);
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, L"http://early.example/");
    auto tabs = v.WaitTabs(1);
    ASSERT_EQ(tabs.size(), 1u) << "no default tab besides it";
    EXPECT_TRUE(v.WaitBrowserOfTab(0));
}

// ---- closing --------------------------------------------------------------------------------

namespace {

void ClickAt(HWND w, const RECT& r) {
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    PostMessageW(w, WM_MOUSEMOVE, 0, at);
    PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(w, WM_LBUTTONUP, 0, at);
}

// A window that closes hands the games it took in the last 2 s on to its next instance (the
// player may not have seen them yet).
const ULONGLONG kHandOnWindowMs = 2000;

// Opens tabs by hand-off until the strip holds n, each with its page loaded and old enough to
// close with the window: the player's own tabs.
bool OpenTabs(RunningVormel& v, size_t n) {
    if (v.WaitTabs(1).size() != 1) return false;  // the first tab, at the default address
    ULONGLONG lastTaken = 0;
    for (size_t i = 1; i < n; ++i) {
        if (!StartAndWait({HandOffArg("http://tab" + std::to_string(i) + ".example/")}, 30000)) return false;
        lastTaken = GetTickCount64();
    }
    if (v.WaitTabs(n).size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (!v.WaitBrowserOfTab(i)) return false;
    const ULONGLONG settled = lastTaken + kHandOnWindowMs + 100;
    if (lastTaken && GetTickCount64() < settled) Sleep(static_cast<DWORD>(settled - GetTickCount64()));
    return true;
}

int Count(const std::vector<json>& events, const std::string& name) {
    int n = 0;
    for (const auto& e : events) n += e.value("event", "") == name;
    return n;
}

} // namespace

TEST(VormelClose, TheFirstOfTwoTabsFreesExactlyItsFrame) {
    RunningVormel v;
    ASSERT_TRUE(v.Start());
    ASSERT_TRUE(OpenTabs(v, 2));
    auto tabs = v.Tabs();
    const int first = v.BrowserOfFrame(tabs[0].frame), second = v.BrowserOfFrame(tabs[1].frame);
    auto framesBefore = v.Frames();
    ASSERT_EQ(framesBefore.size(), 3u);

    ClickAt(v.Strip(), tabs[0].rect);  // the cross shows on the active tab only
    ASSERT_TRUE(WaitUntil([&] { return v.Tabs()[0].active; }, 5000));
    ClickAt(v.Strip(), v.Tabs()[0].close);
    ASSERT_TRUE(v.driver.WaitEvent("beforeClose", [&](const json& j) { return j.value("browser", 0) == first; }));
    auto after = v.WaitTabs(1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].frame, tabs[1].frame);
    EXPECT_TRUE(v.WaitActive(0));
    ASSERT_TRUE(WaitUntil([&] { return v.Frames().size() == 2u; }, 5000));
    for (const auto& f : v.Frames()) EXPECT_NE(f.name, tabs[0].frame);
    EXPECT_TRUE(v.driver.Browser(second)) << "the other tab's browser lives on";

    // The spare frame survived: a pop-up still becomes a tab.
    auto popup = v.driver.FirePopup(second, 0, L"http://popup.example/", 6);
    EXPECT_EQ(popup.decision, "child");
    EXPECT_EQ(v.WaitTabs(2).size(), 2u);
}

TEST(VormelClose, TheOnlyTabEndsTheProgram) {
    RunningVormel v;
    ASSERT_TRUE(v.Start());
    ASSERT_TRUE(OpenTabs(v, 1));
    v.driver.HoldEndForDrain();
    ClickAt(v.Strip(), v.Tabs()[0].close);
    auto events = v.driver.Drain();  // to the program's end
    auto code = v.WaitExit(20000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
    EXPECT_EQ(Count(events, "beforeClose"), 1);
}

TEST(VormelClose, ThreeTabsHideTheWindowAtOnceAndEndAfterThreeBrowsers) {
    RunningVormel v;
    ASSERT_TRUE(v.Start());
    ASSERT_TRUE(OpenTabs(v, 3));
    HWND w = v.Window();
    const uint64_t mark = v.driver.Mark();
    v.driver.HoldEndForDrain();
    SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(w)) << "hidden before any browser is gone";
    EXPECT_TRUE(v.process.Running());
    auto events = v.driver.Drain();  // to the program's end
    auto code = v.WaitExit(20000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
    std::vector<json> since;
    for (const auto& e : events)
        if (e.value("seq", uint64_t(0)) > mark) since.push_back(e);
    EXPECT_EQ(Count(since, "beforeClose"), 3);
    EXPECT_EQ(Count(since, "closeBrowser"), 3);
}

TEST(VormelClose, BeforeTheFirstTabAndWithATabThatNeverGotABrowser) {
    for (bool withTab : {false, true}) {
        SCOPED_TRACE(withTab ? "a tab without browser" : "no tab yet");
        RunningVormel v;
        ASSERT_TRUE(v.Start({}, {{L"SIMCEF_CONTEXT_DELAY_MS", L"600000"}}));
        HWND w = v.Window();
        ASSERT_TRUE(w);
        if (withTab) {
            ASSERT_TRUE(StartAndWait({HandOffArg("http://never.example/")}, 30000));
            ASSERT_EQ(v.WaitTabs(1).size(), 1u);
        }
        PostMessageW(w, WM_CLOSE, 0, 0);
        auto code = v.WaitExit(10000);
        ASSERT_TRUE(code) << "nothing is left to wait for";
        EXPECT_EQ(*code, 0u);
    }
}

TEST(VormelClose, TabsWithoutABrowserCloseOnTheirCrossAtOnce) {
    RunningVormel v;
    ASSERT_TRUE(v.Start({}, {{L"SIMCEF_CONTEXT_DELAY_MS", L"600000"}}));
    ASSERT_TRUE(v.Window());
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(StartAndWait({HandOffArg("http://never" + std::to_string(i) + ".example/")}, 30000));
    auto tabs = v.WaitTabs(2);
    ASSERT_EQ(tabs.size(), 2u);
    ASSERT_TRUE(v.WaitActive(1));
    // The new tab may still be growing into its place: click its cross until it is hit.
    for (int i = 0; i < 5 && v.Tabs().size() == 2; ++i) {
        ClickAt(v.Strip(), v.Tabs()[1].close);
        WaitUntil([&] { return v.Tabs().size() == 1; }, 2000);
    }
    auto left = v.WaitTabs(1);
    ASSERT_EQ(left.size(), 1u) << "no browser will report it gone, so it goes now";
    EXPECT_EQ(left[0].frame, tabs[0].frame);
    for (const auto& f : v.Frames()) EXPECT_NE(f.name, tabs[1].frame) << "its frame is freed";
    ASSERT_TRUE(v.WaitActive(0));
    ClickAt(v.Strip(), v.Tabs()[0].close);  // the last one closes the window
    auto code = v.WaitExit(20000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
}

TEST(VormelClose, APopupOpenedJustBeforeTheCloseEndsWithTheRest) {
    RunningVormel v;
    ASSERT_TRUE(v.Start());
    ASSERT_TRUE(OpenTabs(v, 1));
    const int first = v.BrowserOfFrame(v.Tabs()[0].frame);
    auto popup = v.driver.FirePopup(first, 0, L"http://popup.example/late", 5);
    ASSERT_EQ(popup.decision, "child");
    v.driver.HoldEndForDrain();
    SendMessageW(v.Window(), WM_CLOSE, 0, 0);  // before the pop-up's tab exists, most likely
    auto events = v.driver.Drain();
    auto code = v.WaitExit(30000);
    ASSERT_TRUE(code) << "the close sequence ends";
    EXPECT_EQ(*code, 0u);
    bool popupClosed = false;
    for (const auto& e : events)
        popupClosed |= e.value("event", "") == "beforeClose" && e.value("browser", 0) == popup.browserId;
    EXPECT_TRUE(popupClosed) << "the pop-up's browser was closed, not left behind";
}

namespace {

// The instance a start became made its browser at the game's address; then it is closed.
void ExpectTheGameThenClose(RunningVormel& next, const std::wstring& game) {
    auto created = next.driver.WaitEvent("createBrowser", [](const json& j) { return j.value("result", false); }, 30000);
    ASSERT_TRUE(created);
    EXPECT_EQ(simtest::WField(*created, "url"), game);
    SendMessageW(next.Window(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(next.WaitExit(30000));
}

// Starts the game browser with an engine that takes 4 s to shut down, and closes it: on return
// its window is gone and its engine still shuts down.
void CloseIntoALongShutdown(RunningVormel& v) {
    ASSERT_TRUE(v.Start({}, {{L"SIMCEF_SHUTDOWN_DELAY_MS", L"4000"}}));
    ASSERT_TRUE(OpenTabs(v, 1));
    HWND w = v.Window();
    PostMessageW(w, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(w); }, 20000)) << "the window closes";
    ASSERT_TRUE(v.process.Running()) << "its engine still shuts down";
}

} // namespace

TEST(VormelHandOff, RefusedWhileClosingTheSenderStartsAnewWithTheAddress) {
    RunningVormel v;
    ASSERT_TRUE(v.Start());
    ASSERT_TRUE(OpenTabs(v, 3));
    HWND w = v.Window();
    SendMessageW(w, WM_CLOSE, 0, 0);
    static char late[] = "http://late.example/";
    COPYDATASTRUCT record{0, sizeof(late), late};
    EXPECT_EQ(SendMessageW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 0) << "refused while closing";
    // A real second start now: it waits for the closing instance and becomes the first.
    RunningVormel next;
    ASSERT_TRUE(next.Start({HandOffArg("http://late.example/game")}));
    auto code = v.WaitExit(30000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
    auto tabs = next.WaitTabs(1, 30000);
    ASSERT_EQ(tabs.size(), 1u);
    ExpectTheGameThenClose(next, L"http://late.example/game");
}

// Between the window's end and the process's, the engine still holds its data folder: a start
// then waits for the process to end instead of handing its game to an engine that opens nothing.
TEST(VormelHandOff, AStartWhileTheEngineShutsDownOpensOnceItHasEnded) {
    RunningVormel v;
    ASSERT_NO_FATAL_FAILURE(CloseIntoALongShutdown(v));
    RunningVormel next;
    ASSERT_TRUE(next.Start({HandOffArg("http://gap.example/game")})) << "the start gets an engine of its own";
    auto code = v.WaitExit(30000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
    EXPECT_EQ(next.WaitTabs(1).size(), 1u);
    ExpectTheGameThenClose(next, L"http://gap.example/game");
}

// A start that does not look for the window (an argument that is no hand-off) reaches the
// shutting-down engine itself: its relaunch is answered there, and nothing fails for it.
TEST(VormelHandOff, ARelaunchDuringTheEnginesShutdownEndsBothQuietly) {
    RunningVormel v;
    ASSERT_NO_FATAL_FAILURE(CloseIntoALongShutdown(v));
    auto started = StartAndWait({L"--not-a-hand-off"}, 60000);
    ASSERT_TRUE(started) << "the start ends";
    EXPECT_EQ(*started, 0u);
    auto code = v.WaitExit(30000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u) << "no thread check failed in the shutdown";
}

TEST(VormelClose, LogoffIsRefusedThenTheWindowClosesItself) {
    RunningVormel v;
    ASSERT_TRUE(v.Start());
    ASSERT_TRUE(OpenTabs(v, 1));
    DWORD_PTR answer = 1;
    ASSERT_TRUE(SendMessageTimeoutW(v.Window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000,
                                    &answer));
    EXPECT_EQ(answer, 0u);
    auto code = v.WaitExit(20000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
}

TEST(VormelClose, HandOffsAndPopUpsWhileClosingAddNoTab) {
    RunningVormel v;
    ASSERT_TRUE(v.Start());
    ASSERT_TRUE(OpenTabs(v, 3));
    const int opener = v.BrowserOfFrame(v.Tabs()[2].frame);
    HWND w = v.Window();
    const uint64_t mark = v.driver.Mark();
    v.driver.HoldEndForDrain();
    SendMessageW(w, WM_CLOSE, 0, 0);
    // Sent messages come before the posted ones that report browsers gone.
    static char late[] = "http://late.example/";
    COPYDATASTRUCT record{0, sizeof(late), late};
    EXPECT_EQ(SendMessageW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 0) << "refused";
    std::string decision;
    try {
        decision = v.driver.FirePopup(opener, 0, L"http://popup.example/", 3).decision;
    } catch (const simtest::DriverError&) {
        decision = "opener already gone";
    }
    EXPECT_NE(decision, "child") << "a closing window hosts no pop-up";
    auto events = v.driver.Drain();
    auto code = v.WaitExit(20000);
    ASSERT_TRUE(code) << "the close sequence finishes";
    EXPECT_EQ(*code, 0u);
    for (const auto& e : events) {
        if (e.value("seq", uint64_t(0)) <= mark) continue;
        if (e.value("event", "") == "createBrowser") ADD_FAILURE() << "a tab was added while closing: " << e.dump();
        if (e.value("event", "") == "afterCreated" && e.value("popup", false)) ADD_FAILURE() << "a pop-up was created";
    }
}

// ---- the tabs of a run that did not end normally ------------------------------------------

namespace {

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void PutFile(const std::wstring& path, const std::string& bytes) {
    SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

// What the file holds for these addresses.
std::string OpenTabsText(const std::vector<std::wstring>& addresses) {
    std::string text = "Lumiq open tabs 1\n";
    for (const auto& a : addresses) text += simtest::Utf8(a) + "\n";
    return text;
}

// The addresses the tabs' browsers show, in the strip's order.
std::vector<std::wstring> TabAddresses(RunningVormel& v) {
    std::vector<std::wstring> out;
    for (const auto& t : v.Tabs()) {
        auto b = v.driver.Browser(v.BrowserOfFrame(t.frame));
        out.push_back(b ? b->url : L"(no browser)");
    }
    return out;
}

bool WaitTabAddresses(RunningVormel& v, const std::vector<std::wstring>& expected) {
    return WaitUntil([&] { return TabAddresses(v) == expected; }, 15000);
}

// Presses one of the offer's buttons, as the player's click does.
bool Press(HWND bar, const wchar_t* caption) {
    HWND button = bar ? FindWindowExW(bar, nullptr, L"Button", caption) : nullptr;
    return button && PostMessageW(button, BM_CLICK, 0, 0);
}

std::string Joined(const std::vector<std::wstring>& v) {
    std::string s;
    for (const auto& a : v) s += simtest::Utf8(a) + " ";
    return s;
}

}  // namespace

// Killed with three tabs, the next start offers them back and they open where they were; ended
// again, a hand-off start keeps its game (and takes another) while the offer shows, and a declined
// offer opens nothing; a normal end, by the window's close or by the last tab's cross, forgets them.
TEST(VormelRestore, AForcedEndOffersTheTabsBackANormalEndForgetsThem) {
    const std::wstring file = OpenTabsFile();
    const std::vector<std::wstring> tabs = {L"http://tab1.example/level-2", L"http://tab2.example/",
                                            L"https://tab3.example/play?id=7"};
    {
        RunningVormel v;
        ASSERT_TRUE(v.Start());
        ASSERT_EQ(v.WaitTabs(1).size(), 1u);
        const int first = v.WaitBrowserOfTab(0);
        ASSERT_TRUE(first);
        EXPECT_FALSE(v.RestoreBar()) << "no file, no offer";
        v.driver.Navigate(first, 0, tabs[0]);
        for (size_t i = 1; i < 3; ++i) {
            const auto popup = v.driver.FirePopup(first, 0, tabs[i], 5);
            ASSERT_TRUE(popup.decision == "child" || popup.decision == "cancelled") << popup.decision;
            ASSERT_EQ(v.WaitTabs(i + 1).size(), i + 1);
        }
        ASSERT_TRUE(WaitUntil([&] { return ReadWhole(file) == OpenTabsText(tabs); }, 10000)) << ReadWhole(file);
        v.process.KillTree();  // TerminateProcess, and waits for the end: no close sequence
    }
    {
        RunningVormel v;
        v.keepOpenTabs = true;
        ASSERT_TRUE(v.Start());
        ASSERT_TRUE(v.WaitBrowserOfTab(0));
        HWND bar = v.RestoreBar();
        ASSERT_TRUE(bar) << "the offer shows";
        EXPECT_TRUE(Press(bar, L"恢复上次的标签页"));
        EXPECT_TRUE(WaitTabAddresses(v, tabs)) << "the start's blank tab made way: " << Joined(TabAddresses(v));
        EXPECT_FALSE(v.RestoreBar());
        ASSERT_TRUE(WaitUntil([&] { return ReadWhole(file) == OpenTabsText(tabs); }, 10000)) << ReadWhole(file);
        v.process.KillTree();
    }
    {
        RunningVormel v;
        v.keepOpenTabs = true;
        ASSERT_TRUE(v.Start({HandOffArg(kGame)}));
        ASSERT_TRUE(v.WaitBrowserOfTab(0));
        HWND bar = v.RestoreBar();
        ASSERT_TRUE(bar);
        ASSERT_TRUE(StartAndWait({HandOffArg("http://second.example/")}, 30000)) << "hand-offs go on while it shows";
        const ULONGLONG settled = GetTickCount64() + kHandOnWindowMs + 100;  // closes with the window then
        const std::vector<std::wstring> games = {simtest::Wide(kGame), L"http://second.example/"};
        ASSERT_TRUE(WaitTabAddresses(v, games)) << Joined(TabAddresses(v));
        // The unanswered offer stays in the file with the tabs of this run.
        std::vector<std::wstring> kept = games;
        kept.insert(kept.end(), tabs.begin(), tabs.end());
        EXPECT_TRUE(WaitUntil([&] { return ReadWhole(file) == OpenTabsText(kept); }, 10000)) << ReadWhole(file);
        EXPECT_TRUE(Press(bar, L"不用了"));
        ASSERT_TRUE(WaitUntil([&] { return ReadWhole(file) == OpenTabsText(games); }, 10000)) << ReadWhole(file);
        EXPECT_FALSE(v.RestoreBar());
        EXPECT_EQ(TabAddresses(v), games) << "declined: nothing opens";
        if (GetTickCount64() < settled) Sleep(static_cast<DWORD>(settled - GetTickCount64()));
        SendMessageW(v.Window(), WM_CLOSE, 0, 0);
        ASSERT_TRUE(v.WaitExit(20000));
        EXPECT_FALSE(FileExists(file)) << "the window's close forgets the tabs";
    }
    {
        RunningVormel v;
        v.keepOpenTabs = true;
        ASSERT_TRUE(v.Start());
        ASSERT_TRUE(v.WaitBrowserOfTab(0));
        EXPECT_FALSE(v.RestoreBar()) << "after a normal end, no offer";
        ASSERT_TRUE(WaitUntil([&] { return FileExists(file); }, 10000)) << "kept while it runs";
        ClickAt(v.Strip(), v.Tabs()[0].close);
        ASSERT_TRUE(v.WaitExit(20000));
        EXPECT_FALSE(FileExists(file)) << "the last tab's close forgets them too";
    }
}

// The file is outside input: a damaged or planted one crashes nothing and brings back only what
// it holds of whole web addresses.
TEST(VormelRestore, ADamagedFileOffersOnlyItsWebAddresses) {
    const std::wstring file = OpenTabsFile();
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::wstring> offered;
    } cases[] = {
        {"garbage", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\xFF\xFE", 18), {}},
        {"only other schemes", "Lumiq open tabs 1\nfile:///C:/windows/system32/calc.exe\njavascript:alert(1)\n", {}},
        {"mixed",
         std::string("Lumiq open tabs 1\nms-settings:\n\xFF\xFEhttp://bad.example/\n") +
             "http://ok.example/\nhttp://cut.exa",
         {L"http://ok.example/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PutFile(file, c.bytes);
        RunningVormel v;
        v.keepOpenTabs = true;
        ASSERT_TRUE(v.Start());
        ASSERT_TRUE(v.WaitBrowserOfTab(0));
        HWND bar = v.RestoreBar();
        if (c.offered.empty()) {
            EXPECT_FALSE(bar) << "nothing to offer";
            EXPECT_EQ(TabAddresses(v), std::vector<std::wstring>{L"about:blank"});
            continue;
        }
        ASSERT_TRUE(bar);
        EXPECT_TRUE(Press(bar, L"恢复上次的标签页"));
        EXPECT_TRUE(WaitTabAddresses(v, c.offered)) << Joined(TabAddresses(v));
    }
}
