// The launcher's shell: single instance, engine settings, the window and its browser, the
// close sequence, the frame and the download daemon. The real launcher.exe on the simulated
// engine, driven through the driver and through Win32.
#include <winsock2.h>
#include <gtest/gtest.h>

#include "common/fileurl.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "common/uCommonFunction.h"
#include "launcher_support.h"

using namespace lt;
using simtest::CallResult;
using simtest::ChildProcess;
using simtest::JsValue;
using simtest::json;
using simtest::WaitUntil;

namespace {

const wchar_t kMutex[] = L"zellauncher_E7526D53-725B-4A86-981F-E07F092C6DBA";

bool MutexExists() {
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kMutex);
    if (h) CloseHandle(h);
    return h != nullptr;
}

int CountLauncherWindows() {
    int n = 0;
    EnumWindows([](HWND h, LPARAM l) CALLBACK -> BOOL {
        if (simtest::ClassOf(h) == L"UIFrameEx") ++*reinterpret_cast<int*>(l);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&n));
    return n;
}

void Cmd(RunningLauncher& l, const wchar_t* word) {
    l.driver.Call(l.browser, 0, L"native_system_cmd", {JsValue::String(word)});
}

RECT WindowRect(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return r;
}

} // namespace

TEST(LauncherStart, SingleInstanceByMutexAndArgumentCount) {
    ASSERT_FALSE(MutexExists()) << "a launcher of an earlier test is still alive";
    const auto dir = MakeAppFolder();
    RunningLauncher first;
    ASSERT_TRUE(first.Start(dir));
    ASSERT_TRUE(first.WaitPage());
    HWND window = first.Window();
    ASSERT_TRUE(window);
    Cmd(first, L"hideapp");
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); }, 5000));

    // No argument or one argument: the new process ends at once and changes nothing.
    for (const auto& args : {std::vector<std::wstring>{}, std::vector<std::wstring>{L"one"}}) {
        ChildProcess again;
        ASSERT_TRUE(again.Start(dir + L"launcher.exe", args));
        auto code = again.WaitExit(10000);
        ASSERT_TRUE(code) << "a refused start must end by itself";
        EXPECT_EQ(*code, 0u);
    }
    EXPECT_FALSE(IsWindowVisible(window)) << "the hidden window must stay hidden";
    EXPECT_EQ(CountLauncherWindows(), 1);

    // Two arguments pass the mutex, but the engine allows one browser process per data folder:
    // the new process hands its command line to the running one, which opens nothing, and ends
    // quietly.
    const uint64_t mark = first.driver.Mark();
    ChildProcess second;
    ASSERT_TRUE(second.Start(dir + L"launcher.exe", {L"a", L"b"}));
    auto code = second.WaitExit(20000);
    ASSERT_TRUE(code) << "the second start must end by itself";
    EXPECT_EQ(*code, 0u);
    // It ended by itself: a box of its own would have held it open.
    EXPECT_FALSE(simtest::WaitMessageBox(second.Pid(), 0));
    auto relaunch = first.driver.WaitEvent("alreadyRunningAppRelaunch", {}, 5000, mark);
    ASSERT_TRUE(relaunch);
    EXPECT_TRUE((*relaunch)["handled"].get<bool>());
    const auto argv = (*relaunch)["argv"];
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[1], "a");
    EXPECT_EQ(argv[2], "b");
    EXPECT_EQ(CountLauncherWindows(), 1);
    EXPECT_FALSE(IsWindowVisible(window)) << "the hidden window must stay hidden";

    // The mutex lives while any launcher process lives.
    RunningLauncher child;  // stands for a subprocess outliving its browser process
    first.process.KillTree();
    ASSERT_TRUE(child.Start(dir, {L"a", L"b"}));  // the data folder is free again: a full instance
    EXPECT_TRUE(child.WaitPage());
    EXPECT_TRUE(MutexExists());
    ChildProcess plain;
    ASSERT_TRUE(plain.Start(dir + L"launcher.exe"));
    EXPECT_TRUE(plain.WaitExit(10000));
    child.process.KillTree();
    EXPECT_TRUE(WaitUntil([] { return !MutexExists(); }, 5000));
}

// A start that asks for a game (a desktop shortcut's) passes the single-instance test: the first
// becomes the launcher, whose page is told once it listens; a later one is handed to the running
// launcher, which comes back from the tray. An argument that names no game is refused as any
// other single argument.
TEST(LauncherStart, AStartThatAsksForAGameReachesThePageOfTheRunningLauncher) {
    ASSERT_FALSE(MutexExists()) << "a launcher of an earlier test is still alive";
    const auto dir = MakeAppFolder();
    RunningLauncher first;
    ASSERT_TRUE(first.Start(dir, {L"--lumiq-play=starfall"}));
    ASSERT_TRUE(first.WaitPage());
    HWND window = first.Window();
    ASSERT_TRUE(window);
    auto told = [&](uint64_t after, const std::wstring& script) {
        return WaitUntil(
            [&] {
                auto s = first.ScriptsSince(after);
                return std::find(s.begin(), s.end(), script) != s.end();
            },
            10000);
    };
    uint64_t mark = first.driver.Mark();
    first.driver.Call(first.browser, 0, L"native_startrequests", {JsValue::String(L"onStart")});
    EXPECT_TRUE(told(mark, L"window.onStart({\"game\":\"starfall\"})")) << "its own argument, once the page listens";

    Cmd(first, L"hideapp");
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); }, 5000));
    mark = first.driver.Mark();
    for (const wchar_t* arg : {L"--lumiq-play=../x", L"--lumiq-play=", L"--LUMIQ-PLAY=Neon_2"}) {
        ChildProcess again;
        ASSERT_TRUE(again.Start(dir + L"launcher.exe", {arg}));
        auto code = again.WaitExit(20000);
        ASSERT_TRUE(code) << "the start must end by itself";
        EXPECT_EQ(*code, 0u);
    }
    EXPECT_TRUE(told(mark, L"window.onStart({\"game\":\"Neon_2\"})")) << "the id as given";
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != FALSE; }, 5000)) << "back from the tray";
    EXPECT_EQ(CountLauncherWindows(), 1);
    // Only the start that named a game reached the engine; the page heard of nothing else.
    int relaunches = 0;
    for (auto& e : first.driver.Events(mark)) relaunches += e.value("event", "") == "alreadyRunningAppRelaunch";
    EXPECT_EQ(relaunches, 1);
    const auto scripts = first.ScriptsSince(mark);
    EXPECT_EQ(std::count_if(scripts.begin(), scripts.end(),
                            [](const std::wstring& s) { return s.rfind(L"window.onStart", 0) == 0; }),
              1);
    first.process.KillTree();
    EXPECT_TRUE(WaitUntil([] { return !MutexExists(); }, 5000));
}

TEST(LauncherStart, EngineSettingsAndUserAgent) {
    const std::wstring version = GetFileVersionString(TestBinFolder() + L"launcher.exe");
    ASSERT_NE(version, L"0.0.0.0");
    const struct { bool withVersion; std::wstring suffix; } cases[] = {
        {true, L" nuvra/" + version},
        {false, L" nuvra/0.0.0.0"},
    };
    for (const auto& c : cases) {
        AppFolderOptions o;
        o.withVersion = c.withVersion;
        const auto dir = MakeAppFolder(o);
        RunningLauncher l;
        ASSERT_TRUE(l.Start(dir));
        json info = l.driver.Info();
        const std::wstring ua = simtest::WField(info, "userAgent");
        EXPECT_EQ(ua, simtest::WField(info, "defaultUserAgent") + c.suffix);
        EXPECT_EQ(ua.rfind(L"Mozilla/5.0 (Windows NT ", 0), 0u) << simtest::Utf8(ua);
        EXPECT_NE(ua.find(L"Chrome/98.0.4758.102 Safari/537.36"), std::wstring::npos);
        if (!c.withVersion) continue;
        wchar_t local[MAX_PATH];
        SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local);
        EXPECT_EQ(simtest::WField(info, "userDataPath"), std::wstring(local) + L"\\nuvra\\launcher");
        EXPECT_EQ(simtest::WField(info, "cache"), std::wstring(local) + L"\\nuvra\\launcher\\cache");
        EXPECT_EQ(simtest::WField(info, "frameworkDirPath"), dir + L"Bin");
        EXPECT_EQ(simtest::WField(info, "localesDirPath"), dir + L"Bin\\locales");
        EXPECT_EQ(info.value("locale", ""), "zh-CN");
        EXPECT_EQ(info.value("disableFeatures", ""), "WinUseBrowserSpellChecker");
        EXPECT_TRUE(info.value("enableGPU", false));
        EXPECT_TRUE(info.value("multiThreadedMessageLoop", false));
    }
}

TEST(LauncherStart, MissingEngineFilesEndWithAMessageAndNoWindow) {
    const auto dir = MakeAppFolder();
    DeleteFileW((dir + L"Bin\\libcef.dll").c_str());
    RunningLauncher l;
    ASSERT_TRUE(l.Start(dir, {}, {}, false));
    auto box = simtest::WaitMessageBox(l.process.Pid(), 15000);
    ASSERT_TRUE(box);
    EXPECT_NE(box->text.find(L"libcef.dll"), std::wstring::npos) << simtest::Utf8(box->text);
    EXPECT_FALSE(MainWindow(l.process.Pid()));
    simtest::DismissMessageBox(box->hwnd);
    auto code = l.process.WaitExit(10000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
}

TEST(LauncherWindow, FirstShowGeometry) {
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder()));
    ASSERT_TRUE(l.WaitPage());
    HWND w = l.Window();
    RECT wr = WindowRect(w), cr;
    GetClientRect(w, &cr);
    EXPECT_EQ(cr.right, 1284);
    EXPECT_EQ(cr.bottom, 811);
    EXPECT_EQ(wr.right - wr.left, 1286) << "one pixel of frame on each side";
    EXPECT_EQ(wr.bottom - wr.top, 813);
    EXPECT_EQ(simtest::TextOf(w), L"Lumiq");
    EXPECT_NEAR((wr.left + wr.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    // The browser window fills the client area.
    auto b = l.driver.Browser(l.browser);
    ASSERT_TRUE(b);
    RECT br;
    GetClientRect(b->hwnd, &br);
    EXPECT_EQ(br.right, 1284);
    EXPECT_EQ(br.bottom, 811);
    // The page beside the program, not at the root of the drive.
    EXPECT_EQ(b->url, common::FileUrlFromPath(l.folder + L"launcherui\\index.html"));
    // The minimum size holds.
    SetWindowPos(w, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    wr = WindowRect(w);
    EXPECT_EQ(wr.right - wr.left, 1024);
    EXPECT_EQ(wr.bottom - wr.top, 720);
}

TEST(LauncherWindow, SlowEngineIsRetriedAndShowingAgainMakesNoSecondBrowser) {
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder(), {}, {{L"SIMCEF_CONTEXT_DELAY_MS", L"2500"}}));
    HWND w = l.Window();
    ASSERT_TRUE(w);
    // The window is created hidden and shown once created: wait for the show, not the handle.
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(w) != FALSE; }, 5000)) << "the window waits, visible, for the engine";
    EXPECT_TRUE(l.driver.Browsers().empty());
    ASSERT_TRUE(l.WaitPage(20000)) << "the retry timer creates the browser once the engine is ready";
    EXPECT_EQ(l.driver.Browsers().size(), 1u);

    Cmd(l, L"hideapp");
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(w); }, 5000));
    const uint64_t shown = l.driver.Mark();
    TrayClick(l.process.Pid());
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(w) != FALSE; }, 5000));
    // The show asks for a browser and is refused, which arms the retry timer; its attempt a
    // second later is refused too and arms nothing: after it, no later attempt is due.
    const auto attempts = [&] {
        std::vector<json> out;
        for (auto& e : l.driver.Events(shown))
            if (e.value("event", "") == "createBrowser") out.push_back(e);
        return out;
    };
    ASSERT_TRUE(WaitUntil([&] { return attempts().size() >= 2; }, 10000)) << "the show's attempt and the timer's";
    ASSERT_TRUE(l.driver.Sync());
    for (const auto& a : attempts()) EXPECT_FALSE(a.value("result", true)) << a.dump();
    EXPECT_EQ(l.driver.Browsers().size(), 1u);
    auto events = l.driver.Events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const json& e) { return e.value("event", "") == "afterCreated"; }), 1);
}

TEST(LauncherWindow, MaximiseAndRestoreTellThePage) {
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder()));
    ASSERT_TRUE(l.WaitPage());
    HWND w = l.Window();
    const uint64_t mark = l.driver.Mark();
    auto told = [&](const wchar_t* script, uint64_t after) {
        return WaitUntil([&] {
            auto s = l.ScriptsSince(after);
            return std::find(s.begin(), s.end(), script) != s.end();
        }, 5000);
    };
    // The screen's own work area, then a taskbar on each side where Wine lets the test set one.
    RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, original;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &original, 0);
    const RECT areas[] = {
        original,
        {screen.left, screen.top, screen.right, screen.bottom - 40},
        {screen.left + 60, screen.top, screen.right, screen.bottom},
        {screen.left, screen.top + 30, screen.right, screen.bottom},
        {screen.left, screen.top, screen.right - 50, screen.bottom},
    };
    int tried = 0;
    for (const RECT& area : areas) {
        RECT a = area;
        SystemParametersInfoW(SPI_SETWORKAREA, 0, &a, 0);
        MONITORINFO mi{sizeof(mi)};
        GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi);
        if (!EqualRect(&mi.rcWork, &area)) continue;
        ++tried;
        SCOPED_TRACE(testing::Message() << "work area " << area.left << "," << area.top << "," << area.right << ","
                                        << area.bottom);
        const uint64_t before = l.driver.Mark();
        Cmd(l, L"maxwindows");
        // The page is told after the resize, so the geometry is final by then.
        ASSERT_TRUE(told(L"window.IsZoomed(1)", before));
        EXPECT_TRUE(IsZoomed(w));
        // Maximised, the client area and the window itself are the monitor's work area exactly.
        RECT cr;
        GetClientRect(w, &cr);
        POINT origin{0, 0};
        ClientToScreen(w, &origin);
        EXPECT_EQ(origin.x, mi.rcWork.left);
        EXPECT_EQ(origin.y, mi.rcWork.top);
        EXPECT_EQ(cr.right, mi.rcWork.right - mi.rcWork.left);
        EXPECT_EQ(cr.bottom, mi.rcWork.bottom - mi.rcWork.top);
        RECT wr = WindowRect(w);
        EXPECT_TRUE(EqualRect(&wr, &mi.rcWork)) << "the window leaves the taskbar free";

        const uint64_t restoring = l.driver.Mark();
        Cmd(l, L"maxwindows");
        ASSERT_TRUE(told(L"window.IsZoomed(0)", restoring));
        EXPECT_FALSE(IsZoomed(w));
    }
    SystemParametersInfoW(SPI_SETWORKAREA, 0, &original, 0);
    EXPECT_GE(tried, 1);
    if (tried < 2) std::printf("note: Wine kept the work area; only the screen's own one was tried\n");
    auto scripts = l.ScriptsSince(mark);
    auto one = std::find(scripts.begin(), scripts.end(), L"window.IsZoomed(1)");
    auto zero = std::find(scripts.begin(), scripts.end(), L"window.IsZoomed(0)");
    EXPECT_TRUE(one != scripts.end() && one < zero) << "IsZoomed(1) must come before IsZoomed(0)";
    RECT cr;
    GetClientRect(w, &cr);
    RECT wr = WindowRect(w);
    EXPECT_EQ(cr.right, wr.right - wr.left - 2);
    EXPECT_EQ(cr.bottom, wr.bottom - wr.top - 2);
}

TEST(LauncherWindow, TypedKeysReachThePageWhenTheWindowIsActivatedAgain) {
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder()));
    const int page = l.WaitPage();
    ASSERT_TRUE(page);
    HWND w = l.Window();
    json reply;
    auto typedInto = [&](int browser) {
        return WaitUntil([&] { return (reply = l.driver.TypeKey('A')).value("browser", -1) == browser; }, 10000);
    };
    // Activates a window and runs this thread's messages until it is the foreground window.
    auto activate = [&](HWND target) {
        SetForegroundWindow(target);
        return WaitUntil([&] {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            return GetForegroundWindow() == target;
        }, 5000);
    };
    HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(other);
    ASSERT_TRUE(activate(other));
    EXPECT_TRUE(typedInto(0)) << "keys go to the other window: " << reply.dump();
    ASSERT_TRUE(activate(w));
    EXPECT_TRUE(typedInto(page)) << "the launcher activated again: " << reply.dump();
    DestroyWindow(other);
}

TEST(LauncherWindow, PopupsAndContextMenusByTheirTables) {
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder()));
    ASSERT_TRUE(l.WaitPage());
    // Every disposition, the engine's own included: 11 is a Picture-in-Picture window of the page's.
    for (int disposition = 0; disposition <= 11; ++disposition) {
        auto d = l.driver.FirePopup(l.browser, 0, L"https://example.com/popup", disposition);
        EXPECT_EQ(d.decision, "cancelled") << disposition;
    }
    auto pip = l.driver.Request({{"op", "pictureInPicture"}, {"browser", l.browser}});
    EXPECT_EQ(pip.value("decision", ""), "cancelled") << pip.dump();
    const struct { int flags; bool kept; } menus[] = {
        {1, false}, {1 | 16, false}, {1 | 4, false}, {1 | 8, false}, {1 | 2 | 32, false}, {32, false},
        {1 | 32, true}, {1 | 16 | 32, true},
    };
    for (const auto& m : menus) {
        auto items = l.driver.FireContextMenu(l.browser, 0, m.flags);
        EXPECT_EQ(!items.empty(), m.kept) << "type flags " << m.flags;
        if (m.kept) {
            EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](auto& i) { return i.id == 114; }))
                << "the engine's edit menu (paste)";
        }
    }
}

TEST(LauncherWindow, MainFrameShowsOnlyLocalPagesAndDropsNeverNavigate) {
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder()));
    ASSERT_TRUE(l.WaitPage());
    const std::wstring page = common::FileUrlFromPath(l.folder + L"launcherui\\index.html");
    const int64_t sub = l.driver.AddFrame(l.browser, common::FileUrlFromPath(l.folder + L"launcherui\\news.html"));
    auto navigate = [&](int64_t frame, const std::wstring& url) {
        l.driver.Request({{"op", "navigate"}, {"browser", l.browser}, {"frame", frame}, {"url", simtest::Utf8(url)},
                          {"userGesture", true}});
    };
    enum Outcome { Refused, TurnedBack, Shown };
    const std::wstring folder = common::FileUrlFromPath(l.folder);  // ends in '/'
    const struct { int64_t frame; std::wstring url; Outcome outcome; } navigations[] = {
        {sub, L"https://example.com/news.html", Shown},  // a frame inside the page gets no native functions anyway
        {sub, L"file:///C:/users/me/Downloads/evil.html", Shown},
        {0, L"https://example.com/phish.html", Refused},
        {0, L"data:text/html,<b>x</b>", Refused},
        // Local pages that are not the launcher's.
        {0, L"file:///C:/users/me/Downloads/evil.html", Refused},
        {0, folder + L"cfg.html", Refused},
        {0, folder + L"launcherui2/index.html", Refused},
        {0, folder + L"launcherui/%2E%2E/evil.html", Refused},
        {0, folder + L"launcherui/..%5Cevil.html", Refused},
        {0, folder + L"launcherui", Refused},
        // A share is never opened, by any frame: that would connect to its machine.
        {0, L"file://fileserver/share/launcherui/index.html", Refused},
        {sub, L"file://fileserver/share/x.html", Refused},
        {sub, L"file:////fileserver/share/x.html", Refused},
        {sub, L"file:///%5C%5Cfileserver/share/x.html", Refused},
        // The engine asks nothing before these: the launcher's page is loaded again.
        {0, L"about:blank", TurnedBack},
        {0, L"about:blank#top", TurnedBack},
    };
    for (const auto& n : navigations) {
        SCOPED_TRACE(simtest::Utf8(n.url));
        const uint64_t mark = l.driver.Mark();
        navigate(n.frame, n.url);
        if (n.outcome == TurnedBack) {
            ASSERT_TRUE(l.driver.WaitEvent("addressChange", [&](const json& e) { return e.value("url", "") == simtest::Utf8(n.url); },
                                           5000, mark));
            ASSERT_TRUE(l.driver.WaitEvent("contextCreated", [&](const json& e) {
                return e.value("main", false) && e.value("url", "") == simtest::Utf8(page);
            }, 10000, mark)) << "the launcher's page is loaded again";
            auto asked = l.driver.Events(mark);
            EXPECT_FALSE(std::any_of(asked.begin(), asked.end(), [&](const json& e) {
                return e.value("event", "") == "beforeBrowse" && e.value("url", "") == simtest::Utf8(n.url);
            })) << "the engine asks nothing before it";
            continue;
        }
        auto ev = l.driver.WaitEvent("beforeBrowse", {}, 5000, mark);
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->value("cancelled", n.outcome == Shown), n.outcome == Refused);
        if (n.outcome == Refused) {
            EXPECT_TRUE(l.driver.WaitEvent("loadError", [](const json& e) { return e.value("errorCode", 0) == -3; }, 5000,
                                           mark));
        }
    }
    // Files and links dropped from outside are refused at the door; a text fragment is harmless.
    const struct { json data; bool cancelled; } drops[] = {
        {{{"files", {"C:\\users\\me\\Downloads\\evil.html"}}}, true},
        {{{"linkUrl", "file:///C:/users/me/Downloads/evil.html"}}, true},
        {{{"linkUrl", "https://example.com/"}, {"fragmentText", "example"}}, true},
        {{{"fragmentText", "some words"}}, false},
    };
    for (const auto& d : drops) {
        json request = d.data;
        request["op"] = "drop";
        request["browser"] = l.browser;
        const json reply = l.driver.Request(request);
        EXPECT_EQ(reply.value("cancelled", !d.cancelled), d.cancelled) << d.data.dump();
        EXPECT_EQ(reply.value("dropUrl", "?"), "") << d.data.dump();
    }
    ASSERT_TRUE(l.driver.Sync());
    ASSERT_TRUE(l.WindowCaughtUp());
    EXPECT_EQ(l.driver.Browser(l.browser)->url, page);
    EXPECT_FALSE(simtest::WaitMessageBox(l.process.Pid(), 0)) << "a refused navigation is no load error";
    auto all = l.driver.Events(0);
    EXPECT_FALSE(std::any_of(all.begin(), all.end(), [](const json& e) { return e.value("event", "") == "shareOpened"; }))
        << "no share was connected to";

    // Other pages of the launcher's own, in any case and spelling, are fine.
    for (const std::wstring& url : {page + L"?again", folder + L"LAUNCHERUI/Index.html",
                                    folder + L"launcherui/./img/../index.html#top"}) {
        navigate(0, url);
        EXPECT_TRUE(WaitUntil([&] { return l.driver.Browser(l.browser)->url == url; }, 5000)) << simtest::Utf8(url);
    }
}

TEST(LauncherClose, OnlyThePageFailingClosesAfterTheMessageNotAFrameOrAnAbort) {
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder()));
    ASSERT_TRUE(l.WaitPage());
    const int64_t sub = l.driver.AddFrame(l.browser, L"https://example.com/ad.html");
    const int64_t inner = l.driver.AddFrame(l.browser, L"https://cdn.example.net/inner.html");
    const uint64_t mark = l.driver.Mark();
    l.driver.FireLoadError(l.browser, sub, -105, L"ERR_NAME_NOT_RESOLVED", L"https://example.com/ad.html");
    l.driver.FireLoadError(l.browser, inner, -2, L"ERR_FAILED", L"https://cdn.example.net/inner.html");
    l.driver.FireLoadError(l.browser, 0, -3, L"ERR_ABORTED", l.driver.Browser(l.browser)->url);
    ASSERT_TRUE(l.driver.WaitEvent("loadError", [](const json& e) { return e.value("errorCode", 0) == -3; }, 5000, mark));
    // Their handlers have run, and the window has handled what they posted to it: a box they
    // raised would be up by now.
    EXPECT_TRUE(l.driver.Call(l.browser, 0, L"native_getversion").handled);
    ASSERT_TRUE(l.WindowCaughtUp());
    EXPECT_FALSE(simtest::WaitMessageBox(l.process.Pid(), 0)) << "a frame's failure, or an abort, is no error of the page";
    EXPECT_TRUE(l.process.Running());

    l.driver.FireLoadError(l.browser, 0, -105, L"ERR_NAME_NOT_RESOLVED", l.driver.Browser(l.browser)->url);
    l.driver.FireLoadError(l.browser, 0, -106, L"ERR_INTERNET_DISCONNECTED", l.driver.Browser(l.browser)->url);
    auto box = simtest::WaitMessageBox(l.process.Pid(), 10000);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, L"提示");
    EXPECT_EQ(box->text, L"网络出错，请确保网络正常后再运行！");
    EXPECT_EQ(GetWindowThreadProcessId(box->hwnd, nullptr), GetWindowThreadProcessId(l.Window(), nullptr))
        << "the box is the UI thread's: the engine thread goes on meanwhile";
    // The engine thread still answers while the box is up.
    EXPECT_EQ(l.driver.FirePopup(l.browser, 0, L"https://example.com/popup", 3).decision, "cancelled");
    EXPECT_TRUE(l.process.Running()) << "nothing closes before the user dismissed the box";
    simtest::DismissMessageBox(box->hwnd);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box->hwnd); }, 5000));
    // The second failure was posted before the close that the dismissal posts: a box of its own
    // would come up before the program ends.
    std::optional<simtest::MessageBoxInfo> second;
    WaitUntil([&] { return !l.process.Running() || (second = simtest::WaitMessageBox(l.process.Pid(), 0)); }, 15000);
    EXPECT_FALSE(second) << "one box for both failures";
    if (second) simtest::DismissMessageBox(second->hwnd);
    auto code = l.process.WaitExit(15000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
}

TEST(LauncherClose, FromTheTrayHidesAtOnceAndEndsAfterTheEngineClosedTheBrowser) {
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder()));
    ASSERT_TRUE(l.WaitPage());
    HWND w = l.Window();
    l.driver.HoldEndForDrain();
    TrayMenuCommand(l.process.Pid(), 3);  // "退出"
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(w); }, 3000));
    // Read to the program's end in one go: it may be gone before a later question reaches it.
    const auto events = l.driver.Drain(15000);
    auto find = [&](const char* name) -> const json* {
        for (const auto& e : events)
            if (e.value("event", "") == name) return &e;
        return nullptr;
    };
    const json* close = find("close");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->value("action", ""), "delay");
    const json* before = find("beforeClose");
    ASSERT_TRUE(before);
    if (const json* destroyed = find("parentDestroyed")) {
        EXPECT_LT(destroyed->value("seq", 0), before->value("seq", 0));
    }
    auto code = l.process.WaitExit(15000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
}

TEST(LauncherClose, LogoffQueryIsRefusedThenTheLauncherCloses) {
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder()));
    ASSERT_TRUE(l.WaitPage());
    LRESULT answer = SendMessageW(l.Window(), WM_QUERYENDSESSION, 0, 0);
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(l.driver.WaitEvent("beforeClose"));
    EXPECT_TRUE(l.process.WaitExit(15000));
}

TEST(LauncherClose, BeforeAnyBrowserExistsClosesAtOnce) {
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder(), {}, {{L"SIMCEF_CONTEXT_DELAY_MS", L"8000"}}));
    HWND w = l.Window();
    ASSERT_TRUE(w);
    PostMessageW(w, WM_CLOSE, 0, 0);
    auto code = l.process.WaitExit(5000);
    ASSERT_TRUE(code) << "no hidden window may be left waiting for an engine that has no browser";
    EXPECT_EQ(*code, 0u);
}

TEST(LauncherFrame, HitTestOnEveryEdgeAndCornerAlsoAtNegativeCoordinates) {
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder()));
    ASSERT_TRUE(l.WaitPage());
    HWND w = l.Window();
    for (POINT origin : {POINT{40, 30}, POINT{-700, -400}}) {
        SetWindowPos(w, nullptr, origin.x, origin.y, 1100, 760, SWP_NOZORDER | SWP_NOACTIVATE);
        const RECT r = WindowRect(w);
        ASSERT_EQ(r.left, origin.x);
        const int L = r.left, T = r.top, R = r.right - 1, B = r.bottom - 1;
        const struct { int x, y; LRESULT expect; } points[] = {
            {L, T, HTTOPLEFT},      {L + 4, T + 4, HTTOPLEFT},    {R, T, HTRIGHT},
            {L, B, HTBOTTOMLEFT},   {R, B, HTBOTTOMRIGHT},        {R - 3, B - 3, HTBOTTOMRIGHT},
            {L, T + 300, HTLEFT},   {R, T + 300, HTRIGHT},        {L + 300, T, HTTOP},
            {L + 300, B, HTBOTTOM}, {L + 300, T + 300, HTCLIENT}, {L + 5, T + 300, HTCLIENT},
        };
        for (const auto& p : points)
            EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), p.expect)
                << "at " << p.x - L << "," << p.y - T << " from a window at " << origin.x << "," << origin.y;
    }
}

TEST(LauncherFrame, WindowTextStaysAsCreated) {
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder()));
    HWND w = l.Window();
    ASSERT_TRUE(w);
    SendMessageW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"changed"));
    EXPECT_EQ(simtest::TextOf(w), L"Lumiq");
    wchar_t cls[64];
    GetClassNameW(w, cls, 64);
    EXPECT_STREQ(cls, L"UIFrameEx");
    EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_NE(GetWindowLongW(w, GWL_STYLE) & WS_THICKFRAME, 0);
    EXPECT_EQ(GetClassLongW(w, GCL_STYLE), CS_VREDRAW | CS_HREDRAW | CS_OWNDC);
}

TEST(LauncherDaemon, FirstStartWritesTheConfigurationAndRunsTheDaemonForTheWindowsLife) {
    ASSERT_TRUE(WaitForFreeDaemonPort()) << "an earlier test's daemon still on the port";
    RemoveTree(DataFolder());
    AppFolderOptions o;
    o.withDaemon = true;
    const auto dir = MakeAppFolder(o);
    // An unrelated program whose name merely contains aria2c.exe must survive the close.
    const auto other = MakeAppFolder({});
    CopyFileW((TestBinFolder() + L"sleeper.exe").c_str(), (other + L"notaria2c.exe").c_str(), FALSE);
    ChildProcess unrelated;
    ASSERT_TRUE(unrelated.Start(other + L"notaria2c.exe"));
    // Started from a second name of its folder, the launcher still ends its own daemon. (Wine
    // reports every process image by its canonical path, so there the spellings agree; the
    // identity test itself is checked against the Z: spelling of the same file.)
    const std::wstring linked = dir.substr(0, dir.size() - 1) + L"-linked\\";
    ASSERT_TRUE(LinkFolder(dir, linked));
    std::wstring zSpelling = L"Z:" + UnixSpelling(dir + L"aria2c.exe");
    std::replace(zSpelling.begin(), zSpelling.end(), L'/', L'\\');
    EXPECT_TRUE(SameFile(dir + L"aria2c.exe", zSpelling)) << simtest::Utf8(zSpelling);
    EXPECT_TRUE(SameFile(dir + L"aria2c.exe", linked + L"ARIA2C.EXE"));
    EXPECT_FALSE(SameFile(dir + L"aria2c.exe", other + L"notaria2c.exe"));

    std::set<std::string> secrets;
    for (const std::wstring& from : {dir, linked}) {
        SCOPED_TRACE(simtest::Utf8(from));
        RunningLauncher l;
        ASSERT_TRUE(l.Start(from));
        ASSERT_TRUE(l.WaitPage());
        const std::wstring data = DataFolder();
        EXPECT_NE(GetFileAttributesW((data + L"download").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
        EXPECT_NE(GetFileAttributesW((data + L"update").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
        std::string slashed = WideToAnsi(data);
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        const std::string expected =
            "file-allocation=falloc\r\ncontinue=true\r\nmax-concurrent-downloads=5\r\nmax-connection-per-server=5\r\n"
            "save-session-interval=10\r\nenable-rpc=true\r\nrpc-listen-port=51324\r\nrpc-allow-origin-all=true\r\n"
            "enable-dht=false\r\nenable-peer-exchange=false\r\nbt-seed-unverified=true\r\nbt-save-metadata=true\r\n"
            "follow-metalink=false\r\nfollow-torrent=false\r\nenable-dht6=false\r\nrpc-listen-all=false\r\n"
            "auto-file-renaming=false\r\nauto-save-interval=5\r\n"
            "dir=" + slashed + "download/\r\nsave-session=" + slashed + "aria2.session\r\nrpc-secret=";
        const std::string conf = ReadFileBytes(data + L"aria2.conf");
        ASSERT_EQ(conf.substr(0, expected.size()), expected);
        const std::string secret = conf.substr(expected.size(), conf.size() - expected.size() - 2);
        EXPECT_EQ(conf.substr(conf.size() - 2), "\r\n");
        EXPECT_EQ(secret.size(), 32u) << "128 bits as hexadecimal digits";
        EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
        secrets.insert(secret);
        // The page, and only the page, learns it.
        EXPECT_EQ(l.driver.Call(l.browser, 0, L"native_rpcsecret").result, JsValue::String(simtest::Wide(secret)));

        std::string version;
        ASSERT_TRUE(WaitUntil([&] { return !(version = Aria2Rpc("aria2.getVersion", secret)).empty(); }, 15000))
            << "the daemon must answer on 127.0.0.1:51324";
        EXPECT_NE(version.find("\"version\""), std::string::npos) << version;
        const std::string refused = Aria2Rpc("aria2.getGlobalOption");
        EXPECT_NE(refused.find("\"error\""), std::string::npos) << "a call without the token is refused: " << refused;
        EXPECT_EQ(refused.find("dir"), std::string::npos) << refused;

        Cmd(l, L"exitapp");
        ASSERT_TRUE(l.process.WaitExit(15000));
        EXPECT_TRUE(WaitUntil([] { return !Aria2Listening(); }, 10000)) << "the daemon ends with the launcher";
    }
    EXPECT_EQ(secrets.size(), 2u) << "a fresh secret at every start";
    EXPECT_TRUE(unrelated.Running()) << "only this launcher's own aria2c.exe is ended";
}

TEST(LauncherDaemon, AnUnwritableConfigurationShowsTheErrorAndLeavesThePageAddressEmpty) {
    ASSERT_TRUE(WaitForFreeDaemonPort()) << "an earlier test's daemon still on the port";
    RemoveTree(DataFolder());
    CreateDirectoryW(DataFolder().c_str(), nullptr);
    CreateDirectoryW((DataFolder() + L"aria2.conf").c_str(), nullptr);  // a folder where the file goes
    AppFolderOptions o;
    o.withDaemon = true;
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder(o)));
    auto box = simtest::WaitMessageBox(l.process.Pid(), 15000);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text.rfind(L"Cannot create file \"" + DataFolder() + L"aria2.conf\". ", 0), 0u)
        << simtest::Utf8(box->text);
    EXPECT_EQ(box->caption, L"Lumiq");
    simtest::DismissMessageBox(box->hwnd);
    ASSERT_TRUE(l.driver.WaitEvent("afterCreated"));
    auto browsers = l.driver.Browsers();
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_EQ(browsers[0].url.rfind(L"file:", 0), std::wstring::npos) << "no start address";
    // The daemon starts, if at all, before the window is shown and asks for its browser: its
    // process would exist by now, whether or not it listens yet.
    EXPECT_TRUE(ProcessesOf(l.folder + L"aria2c.exe").empty()) << "the daemon is not started";
    EXPECT_FALSE(Aria2Listening()) << "the daemon is not started";
    RemoveTree(DataFolder());
}

// The daemons running from a folder's aria2c.exe (the same file, not merely the name).
std::vector<DWORD> DaemonsOf(const std::wstring& dir) { return ProcessesOf(dir + L"aria2c.exe"); }

bool Kill(DWORD pid) {
    HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!p) return false;
    const bool ok = TerminateProcess(p, 9) && WaitForSingleObject(p, 10000) == WAIT_OBJECT_0;
    CloseHandle(p);
    return ok;
}

std::string ConfSecret() {
    const std::string conf = ReadFileBytes(DataFolder() + L"aria2.conf");
    const auto at = conf.find("rpc-secret=");
    return at == std::string::npos ? "" : conf.substr(at + 11, 32);
}

// Whether the daemon on the port takes this secret.
bool Answers(const std::string& secret) {
    return Aria2Rpc("aria2.getVersion", secret).find("\"version\"") != std::string::npos;
}

JsValue DaemonState(RunningLauncher& l) { return l.driver.Call(l.browser, 0, L"native_daemonstate").result; }

// A crashed launcher's daemon held the port with a secret nobody knows; a daemon that ends was
// never started again. Now: the earlier daemon of the same aria2c.exe is ended at the start (a
// program of that name elsewhere is not), a daemon that ends is started again with a new secret
// that the page reads, three times within a minute, and then the page is told it waits.
TEST(LauncherDaemon, AnEarlierDaemonIsEndedAndOneThatEndsIsStartedAgainWithANewSecretThreeTimesAMinute) {
    RemoveTree(DataFolder());
    CreateDirectoryW(DataFolder().c_str(), nullptr);
    AppFolderOptions o;
    o.withDaemon = true;
    const auto dir = MakeAppFolder(o);
    const std::string staleSecret = "5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e";
    WriteFileBytes(DataFolder() + L"stale.conf",
                   "enable-rpc=true\r\nrpc-listen-port=51324\r\nrpc-secret=" + staleSecret + "\r\n");
    ChildProcess stale;
    ASSERT_TRUE(stale.Start(dir + L"aria2c.exe", {L"--conf-path=" + DataFolder() + L"stale.conf"}));
    ASSERT_TRUE(WaitUntil([&] { return Aria2Rpc("aria2.getVersion", staleSecret).find("\"version\"") != std::string::npos; }, 15000))
        << "the earlier daemon answers with its secret";
    const auto other = MakeAppFolder({});
    CopyFileW((TestBinFolder() + L"sleeper.exe").c_str(), (other + L"aria2c.exe").c_str(), FALSE);
    ChildProcess foreign;
    ASSERT_TRUE(foreign.Start(other + L"aria2c.exe"));

    RunningLauncher l;
    ASSERT_TRUE(l.Start(dir));
    ASSERT_TRUE(l.WaitPage());
    EXPECT_TRUE(stale.WaitExit(10000)) << "the earlier daemon of the same aria2c.exe is ended";
    // Its daemon may wait for the earlier one's port, and is started with a fresh secret then.
    std::string secret;
    ASSERT_TRUE(WaitUntil([&] { return Answers(secret = ConfSecret()); }, 20000))
        << "the launcher's own daemon answers on the port";
    ASSERT_EQ(secret.size(), 32u);
    EXPECT_NE(Aria2Rpc("aria2.getVersion", staleSecret).find("\"error\""), std::string::npos);
    EXPECT_TRUE(DaemonState(l) == JsValue::String(L"running"));
    EXPECT_TRUE(foreign.Running()) << "another program named aria2c.exe is left alone";

    std::set<std::string> secrets{secret};
    for (int restart = 1; restart <= 3; ++restart) {  // the launcher allows three a minute
        SCOPED_TRACE(restart);
        const auto daemons = DaemonsOf(dir);
        ASSERT_EQ(daemons.size(), 1u);
        ASSERT_TRUE(Kill(daemons[0]));
        const std::string before = secret;
        ASSERT_TRUE(WaitUntil([&] { return (secret = ConfSecret()) != before && Answers(secret); }, 20000))
            << "started again, with a new secret";
        EXPECT_TRUE(secrets.insert(secret).second);
        EXPECT_TRUE(l.driver.Call(l.browser, 0, L"native_rpcsecret").result == JsValue::String(simtest::Wide(secret)))
            << "the page reads the new secret";
        EXPECT_TRUE(DaemonState(l) == JsValue::String(L"running"));
    }
    // A fourth end within the minute: not started again at once, and the page can say so.
    const auto daemons = DaemonsOf(dir);
    ASSERT_EQ(daemons.size(), 1u);
    ASSERT_TRUE(Kill(daemons[0]));
    EXPECT_TRUE(WaitUntil([&] { return DaemonState(l) == JsValue::String(L"restarting"); }, 20000));
    EXPECT_TRUE(DaemonsOf(dir).empty());
    EXPECT_EQ(ConfSecret(), secret);

    Cmd(l, L"exitapp");
    ASSERT_TRUE(l.process.WaitExit(15000));
    EXPECT_TRUE(foreign.Running());
    foreign.KillTree();
    RemoveTree(DataFolder());
}

// Another program on the daemon's port: aria2 would start on the port's IPv6 half only, and the
// page would time out for ever without a word. The launcher says so and starts its daemon as
// soon as the port is free.
TEST(LauncherDaemon, APortHeldByAnotherProgramIsSaidAndTheDaemonStartsOnceItIsFree) {
    RemoveTree(DataFolder());
    ASSERT_TRUE(WaitForFreeDaemonPort()) << "an earlier test's daemon still on the port";
    SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(51324);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(holder, 4), 0);

    AppFolderOptions o;
    o.withDaemon = true;
    const auto dir = MakeAppFolder(o);
    RunningLauncher l;
    ASSERT_TRUE(l.Start(dir));
    ASSERT_TRUE(l.WaitPage());
    EXPECT_TRUE(WaitUntil([&] { return DaemonState(l) == JsValue::String(L"port-busy"); }, 10000));
    EXPECT_TRUE(DaemonsOf(dir).empty()) << "no daemon started on a taken port";
    const std::string secret = ConfSecret();
    EXPECT_EQ(secret.size(), 32u) << "a fresh secret all the same: the last run's must not be used";

    closesocket(holder);
    EXPECT_TRUE(WaitUntil([&] { return DaemonState(l) == JsValue::String(L"running"); }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return Answers(ConfSecret()); }, 20000))
        << "the daemon starts once the port is free";
    Cmd(l, L"exitapp");
    ASSERT_TRUE(l.process.WaitExit(15000));
    EXPECT_TRUE(WaitUntil([] { return !Aria2Listening(); }, 10000));
    RemoveTree(DataFolder());
}

// The page is the whole interface: a page whose render process went is reloaded, with its
// native functions, three times within a minute; the fourth end is reported as a failed load.
TEST(LauncherCrash, APageThatCrashesIsReloadedThreeTimesThenTheLauncherEndsAsAFailedLoad) {
    RunningLauncher l;
    ASSERT_TRUE(l.Start(MakeAppFolder()));
    ASSERT_TRUE(l.WaitPage());
    const CallResult before = l.driver.Call(l.browser, 0, L"native_rpcsecret");
    ASSERT_TRUE(before.result.type == JsValue::Type::String);
    const char* statuses[] = {"crashed", "killed", "oom"};
    for (const char* how : statuses) {
        SCOPED_TRACE(how);
        const uint64_t mark = l.driver.Mark();
        const DWORD old = l.driver.EndRenderProcess(l.browser, how);
        ASSERT_TRUE(l.driver.WaitEvent("renderProcessTerminated", {}, 15000, mark));
        ASSERT_TRUE(l.driver.WaitEvent("contextCreated", [&](const json& e) { return e["main"] == true; }, 15000, mark))
            << "the page did not come back";
        const CallResult after = l.driver.Call(l.browser, 0, L"native_rpcsecret");
        EXPECT_NE(after.pid, old);
        EXPECT_TRUE(after.result == before.result) << "the daemon keeps its secret";
        ASSERT_TRUE(l.WindowCaughtUp());
        EXPECT_FALSE(simtest::WaitMessageBox(l.process.Pid(), 0));
    }
    l.driver.EndRenderProcess(l.browser, "crashed");
    auto box = simtest::WaitMessageBox(l.process.Pid(), 15000);
    ASSERT_TRUE(box) << "a fourth crash within the minute must end the launcher";
    EXPECT_EQ(box->caption, L"提示");
    EXPECT_EQ(box->text, L"网络出错，请确保网络正常后再运行！");
    simtest::DismissMessageBox(box->hwnd);
    auto code = l.process.WaitExit(15000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
}
