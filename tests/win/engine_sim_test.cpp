// The simulated engine under a real program: simhost is started with the driver and driven
// like a page and a network would. Every test checks at teardown that no engine event ran
// off the engine thread and that no handler threw.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/win/support/process.h"
#include "tests/win/support/sim_driver.h"

using namespace simtest;

namespace {

// These go in as the last argument of FirePopup and FireOpenUrlFromTab. In the pop-up test 6 ends
// cancelled, 3 is hosted as a child window and 5 gets a top-level window.
const int WOD_NEW_FOREGROUND_TAB = 3, WOD_NEW_POPUP = 5, WOD_NEW_WINDOW = 6;

std::wstring HostExe() { return ExeFolder() + L"simhost.exe"; }

// The process id keeps test programs running side by side apart, and the counter keeps apart the
// hosts started by one of them. In process 4120 the first two names are simtest-4120-1 and
// simtest-4120-2. The counter is a plain int, so call this from one thread.
std::wstring UniqueName() {
    static int counter = 0;
    return L"simtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

// GoogleTest builds a new fixture for each test, so the members below start fresh every time. A
// test calls StartHost first, then MainBrowser for the id most driver calls need, and CloseHost
// only if it examines the shutdown. TearDown judges the whole journal afterwards, so a test can
// fail there although its own checks passed.
class HostTest : public testing::Test {
protected:
    // Starts simhost with the driver; contextDelayMs makes the engine slow to get ready.
    void StartHost(std::vector<std::wstring> args = {}, int contextDelayMs = 300) {
        // The list is taken by value, so the caller's copy stays as it was. The same folder
        // expression is built again in the second-start test, and the two must stay equal for that
        // test to mean anything.
        args.push_back(L"--user-data=" + data_.Path() + L"\\data");
        // One name has to serve both ends: the host gets it through its environment and Connect
        // uses it below.
        std::wstring name = UniqueName();
        // A failed ASSERT only leaves this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, which stops the test as well.
        ASSERT_TRUE(host_.Start(HostExe(), args,
                                {{L"SIMCEF_DRIVER", name}, {L"SIMCEF_CONTEXT_DELAY_MS", std::to_wstring(contextDelayMs)}}));
        ASSERT_TRUE(driver_.Connect(host_.Pid(), name, 20000, host_.Handle())) << "no driver pipe";
        auto windows = driver_.WaitEvent("host.windows");
        ASSERT_TRUE(windows);
        // Window handles are valid across processes, so they can travel as 64-bit integers in the
        // event and be used here directly. form_ is set last and stays null when starting failed
        // earlier; TearDown relies on that.
        parent1_ = reinterpret_cast<HWND>((*windows)["parent1"].get<int64_t>());
        parent2_ = reinterpret_cast<HWND>((*windows)["parent2"].get<int64_t>());
        form_ = reinterpret_cast<HWND>((*windows)["form"].get<int64_t>());
    }

    // Waits for the main browser's first page to have loaded; returns its id.
    int MainBrowser() {
        auto loaded = driver_.WaitEvent("loadingStateChange", [](const json& e) {
            return e["clientName"] == "Chromium1" && e["isLoading"] == false;
        });
        // ASSERT macros need a function returning void, so a failure is recorded with EXPECT and
        // reported to the caller as id 0. Callers must stop on 0, since the later driver calls
        // need a real browser.
        EXPECT_TRUE(loaded) << "the first page never finished loading";
        return loaded ? (*loaded)["browser"].get<int>() : 0;
    }

    // Asks the host window to close, reads the journal to its end and waits for the exit.
    std::optional<DWORD> CloseHost() {
        // Set before anything can fail, so TearDown asks for host.loopEnded even if draining or
        // waiting goes wrong.
        closed_ = true;
        // The hold is requested before WM_CLOSE is posted, because the host may start to end as
        // soon as it has the message. PostMessageW returns at once, which lets Drain read while
        // the host is closing. The exit is waited for only after the journal has been read; an
        // empty result means it did not come in time.
        driver_.HoldEndForDrain();
        PostMessageW(form_, WM_CLOSE, 0, 0);
        drained_ = driver_.Drain();
        return host_.WaitExit(20000);
    }

    std::vector<json> AllEvents() {
        // While the pipe is up the journal is fetched live. Once it is gone, or breaks during the
        // request, the copy kept by CloseHost is returned instead. That copy is empty if CloseHost
        // never ran, so a lost connection then looks like a journal without events.
        if (driver_.Connected()) {
            try {
                return driver_.Events();
            } catch (const DriverError&) {
            }
        }
        return drained_;
    }

    void TearDown() override {
        // The journal has to be taken before Disconnect below, after which only the drained copy
        // would be left.
        std::vector<json> events = AllEvents();
        // Callbacks every started host must have seen, and the end of a host asked to close.
        auto count = [&](const char* name) {
            return std::count_if(events.begin(), events.end(), [&](const json& e) { return e["event"] == name; });
        };
        // A null form_ means StartHost did not get as far as the windows event. The counts are
        // skipped then, so a failed start is not buried under follow-up failures.
        if (form_) {
            EXPECT_EQ(count("host.contextInitialized"), 1);
            EXPECT_GE(count("host.afterCreated"), 1);
            EXPECT_GE(count("host.contextCreated"), 1) << "OnContextCreated never ran in a render process";
        }
        // Hosts that were not asked to close are simply ended by KillTree, so no end of their
        // message loop can be expected.
        if (closed_) {
            EXPECT_EQ(count("host.loopEnded"), 1);
        }
        for (const auto& e : events) {
            std::string name = e.value("event", "");
            EXPECT_NE(name, "host.wrongThread") << e.dump();
            EXPECT_NE(name, "handlerException") << e.dump();
            // Calls a program may make from any thread are journaled where they were made.
            static const char* const anyThread[] = {"executeJavaScript", "closeBrowser", "notifyMove", "setFocus",
                                                    "wasHidden", "downloadImage", "setZoomLevel", "exitFullscreen"};
            bool fromAnyThread = std::find_if(std::begin(anyThread), std::end(anyThread),
                                              [&](const char* n) { return name == n; }) != std::end(anyThread);
            // Only events that carry the flag are judged, and the names listed above are let off.
            // A notifyMove made on another thread passes, while a loadStart with the flag false
            // fails the test and prints the event.
            if (e.contains("onEngineThread") && !fromAnyThread) {
                EXPECT_TRUE(e["onEngineThread"].get<bool>()) << e.dump();
            }
        }
        driver_.Disconnect();
        // Needed for the many tests that never call CloseHost; their host is still running at this
        // point.
        host_.KillTree();
    }

    std::vector<json> EventsNamed(const std::string& name) {
        // Each call fetches the journal again. While the host runs, two calls in a row may
        // therefore see different numbers of events, so keep one result when several checks must
        // agree.
        std::vector<json> out;
        for (const auto& e : AllEvents())
            if (e.value("event", "") == name) out.push_back(e);
        return out;
    }

    // Members are destroyed in reverse order of declaration, so the data folder outlives the
    // driver connection and the process object that use it.
    TempDir data_;
    ChildProcess host_;
    SimDriver driver_;
    // Filled by CloseHost alone, and read by AllEvents when the live connection can no longer
    // answer.
    std::vector<json> drained_;
    bool closed_ = false;
    HWND form_ = nullptr, parent1_ = nullptr, parent2_ = nullptr;
};

// ---------------------------------------------------------------------------------------

TEST_F(HostTest, StartsOnceTheEngineIsReadyAndLoadsInOrder) {
    // The context is held back for 1500 ms instead of the default 300, so that the host tries to
    // create its browser too early at least once.
    ASSERT_NO_FATAL_FAILURE(StartHost({}, 1500));
    int id = MainBrowser();
    ASSERT_NE(id, 0);

    // The host's first attempts failed until the global context was ready, then one held.
    std::vector<bool> attempts;
    for (const auto& e : EventsNamed("host.createBrowser")) attempts.push_back(e["result"].get<bool>());
    // Two attempts are the least that can show a refusal followed by a success. The first must be
    // false, the last true and the number of true ones 1, which together mean that each attempt
    // before the last failed and none followed the success.
    ASSERT_GE(attempts.size(), 2u);
    EXPECT_FALSE(attempts.front());
    EXPECT_TRUE(attempts.back());
    EXPECT_EQ(std::count(attempts.begin(), attempts.end(), true), 1);
    ASSERT_EQ(EventsNamed("host.contextInitialized").size(), 1u);

    // After-created, then the load of the start address with its script context in between.
    std::vector<std::string> order;
    for (const auto& e : AllEvents()) {
        // Events without a browser id read as 0 and drop out here along with those of other
        // browsers. MainBrowser's result was checked against 0, so the two cannot be confused.
        if (e.value("browser", 0) != id) continue;
        std::string name = e["event"];
        if (name == "afterCreated" || name == "addressChange" || name == "loadStart" || name == "contextCreated" ||
            name == "titleChange" || name == "loadEnd")
            order.push_back(name);
        // One event name covers both the start and the end of loading. It is split into two words
        // so that the expected list can pin down where each of them falls.
        if (name == "loadingStateChange") order.push_back(e["isLoading"].get<bool>() ? "loading" : "loaded");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"afterCreated", "addressChange", "loading", "loadStart", "contextCreated",
                                               "titleChange", "loadEnd", "loaded"}));
    auto ready = EventsNamed("contextInitialized");
    auto created = EventsNamed("afterCreated");
    ASSERT_EQ(ready.size(), 1u);
    ASSERT_FALSE(created.empty());
    EXPECT_GE(created[0]["t"].get<int64_t>() - ready[0]["t"].get<int64_t>(), 0);

    // The browser window: a child of the host made by another thread, filling the host.
    auto b = driver_.Browser(id);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->parent, parent1_);
    EXPECT_EQ(GetParent(b->hwnd), parent1_);
    EXPECT_EQ(ClassOf(b->hwnd), L"CefBrowserWindow");
    // The window is a child of the host's window yet owned by a different thread, so its position
    // and size can lag behind the parent's. That is why the size check further down polls.
    EXPECT_NE(GetWindowThreadProcessId(b->hwnd, nullptr), GetWindowThreadProcessId(parent1_, nullptr));
    EXPECT_EQ(b->url, L"https://host.test/index.html");
    EXPECT_EQ(b->title, L"https://host.test/index.html");
    EXPECT_TRUE(WaitUntil([&] {
        RECT host{}, browser{};
        // A client rectangle starts at 0,0, so its right and bottom are already the width and
        // height. The browser's window rectangle is in screen coordinates and has to be subtracted
        // out first.
        GetClientRect(parent1_, &host);
        GetWindowRect(b->hwnd, &browser);
        return browser.right - browser.left == host.right && browser.bottom - browser.top == host.bottom;
    }, 5000)) << "the browser window does not fill its host";

    // The settings the engine got, after the path rules.
    json info = driver_.Info();
    EXPECT_EQ(info["pid"].get<DWORD>(), host_.Pid());
    EXPECT_TRUE(info["contextReady"].get<bool>());
    EXPECT_EQ(info["locale"], "zh-CN");
    EXPECT_EQ(info["disableFeatures"], "WinUseBrowserSpellChecker");
    // The paths are compared in their final form: the framework folder is Bin beside the program,
    // and the locales folder lies below it.
    EXPECT_EQ(WField(info, "frameworkDirPath"), ExeFolder() + L"Bin");
    EXPECT_EQ(WField(info, "localesDirPath"), ExeFolder() + L"Bin\\locales");
    EXPECT_EQ(WField(info, "userAgent"), WField(info, "defaultUserAgent") + L" simhost/1.0");
    EXPECT_NE(WField(info, "userAgent").find(L"Chrome/98.0.4758.102 Safari/537.36"), std::wstring::npos);
    EXPECT_NE(GetFileAttributesW((data_.Path() + L"\\data\\cache").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the engine makes its data folders";

    auto windows = EventsNamed("host.windows");
    // Index 0 is there because StartHost already waited for this event and gave up without it.
    EXPECT_FALSE(windows[0]["uiThreadIsEngine"].get<bool>());
    EXPECT_FALSE(windows[0]["v8InBrowserProcess"].get<bool>()) << "script values exist only in render processes";
}

// Covers both directions of the native functions: typed results coming back from hostReturn, then
// typed arguments going out through hostSend and on to the browser process as a message.
TEST_F(HostTest, NativeFunctionsLiveInTheRenderProcessAndAnswerTyped) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    int id = MainBrowser();
    ASSERT_NE(id, 0);

    // Each kind is handed to hostReturn as its argument and names the value to produce. The throw
    // row still counts as handled: its result is undefined and the text arrives in the exception
    // instead.
    const struct { const wchar_t* kind; JsValue expected; std::wstring exception; } rows[] = {
        {L"int", JsValue::Int(-42), L""},
        {L"double", JsValue::Double(2.5), L""},
        {L"bool", JsValue::Bool(true), L""},
        {L"string", JsValue::String(L"文本 text"), L""},
        {L"null", JsValue::Null(), L""},
        {L"undefined", JsValue::Undefined(), L""},
        {L"throw", JsValue::Undefined(), L"host failure"},
        {L"context", JsValue::Bool(true), L""},  // the calling context is the current one
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(Utf8(r.kind));
        CallResult c = driver_.Call(id, 0, L"hostReturn", {JsValue::String(r.kind)});
        EXPECT_TRUE(c.found);
        EXPECT_TRUE(c.handled);
        EXPECT_EQ(c.result, r.expected) << c.result.Describe();
        EXPECT_EQ(c.exception, r.exception);
        EXPECT_NE(c.pid, 0u);
        EXPECT_NE(c.pid, host_.Pid()) << "native functions run in the render process";
    }
    // A function has no plain value to compare, so this kind stays out of the table and is checked
    // by its type and name.
    CallResult fn = driver_.Call(id, 0, L"hostReturn", {JsValue::String(L"function")});
    EXPECT_EQ(fn.result.type, JsValue::Type::Function);
    EXPECT_EQ(fn.result.s, L"inner");
    CallResult pid = driver_.Call(id, 0, L"hostReturn", {JsValue::String(L"pid")});
    auto b = driver_.Browser(id);
    ASSERT_TRUE(b);
    // Two sources have to agree with the driver's record: the process id the native code returned
    // as a value, and the one noted for where the call ran.
    EXPECT_EQ(pid.result.i, static_cast<int64_t>(b->rendererPid));
    EXPECT_EQ(pid.pid, b->rendererPid);
    // Two different failures are told apart here. With an unknown kind the function exists but
    // declines the call, so handled is false. With an unknown name there is nothing to call, so
    // found is false and the script error is a ReferenceError.
    EXPECT_FALSE(driver_.Call(id, 0, L"hostReturn", {JsValue::String(L"no such kind")}).handled);
    CallResult missing = driver_.Call(id, 0, L"noSuchFunction");
    EXPECT_FALSE(missing.found);
    EXPECT_NE(missing.exception.find(L"ReferenceError"), std::wstring::npos);

    // In: string, integer, double, boolean, none. A whole number sent as a double is an
    // integer by the time native code sees it, as script numbers are.
    uint64_t mark = driver_.Mark();
    CallResult sent = driver_.Call(id, 0, L"hostSend",
                                   {JsValue::String(L"名字"), JsValue::Int(42), JsValue::Double(2.5), JsValue::Bool(false),
                                    JsValue::Undefined(), JsValue::Double(3.0), JsValue::Null()});
    // The double 3.0 shows up as int:3, while 2.5 stays a double and is printed with six decimals.
    // Undefined and null have nothing after the colon but keep separate type names at this stage.
    EXPECT_EQ(sent.result, JsValue::String(L"string:名字|int:42|double:2.500000|bool:false|undefined:|int:3|null:"));

    // Out: the process message reaches the browser process with its typed entries.
    auto host = driver_.WaitEvent("host.processMessage", {}, 15000, mark);
    ASSERT_TRUE(host);
    EXPECT_EQ((*host)["pid"].get<DWORD>(), host_.Pid());
    EXPECT_EQ((*host)["name"], "host_msg");
    EXPECT_TRUE((*host)["fromRenderer"].get<bool>());
    EXPECT_TRUE((*host)["handled"].get<bool>());
    // The seven arguments arrive as seven entries, in order. Undefined, in fifth place, and null,
    // in seventh, were distinct in the render process but are both of type null here.
    json expected = json::parse(R"([{"type":"string","value":"名字"},{"type":"int","value":42},{"type":"double","value":2.5},
        {"type":"bool","value":false},{"type":"null"},{"type":"int","value":3},{"type":"null"}])");
    EXPECT_EQ((*host)["entries"], expected) << (*host)["entries"].dump();
    // One message leaves two journal entries: the host's own, checked above, and the engine's,
    // which must agree that it was handled.
    auto engine = driver_.WaitEvent("processMessage", {}, 5000, mark);
    ASSERT_TRUE(engine);
    EXPECT_TRUE((*engine)["handled"].get<bool>());
}

// Follows script contexts through a sub-frame being added, a function being deleted and the main
// frame moving to a new page, with a look at how messages from either frame are treated.
TEST_F(HostTest, EveryFrameLoadGetsAFreshContext) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    int id = MainBrowser();
    ASSERT_NE(id, 0);
    int64_t main = driver_.Frames(id).at(0).id;

    int64_t sub = driver_.AddFrame(id, L"https://host.test/inner.html", L"inner");
    auto context = driver_.WaitEvent("contextCreated", [&](const json& e) { return e["frame"] == sub; });
    ASSERT_TRUE(context);
    auto contexts = EventsNamed("host.contextCreated");
    // The main frame's first page accounts for one context and the added frame for the other, so
    // index 1 is the sub-frame's.
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_FALSE(contexts[1]["main"].get<bool>());
    EXPECT_FALSE(contexts[1]["engineThread"].get<bool>());
    EXPECT_TRUE(contexts[1]["current"].get<bool>());
    auto keys = driver_.GlobalKeys(id, sub);
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"hostReturn", L"hostSend"}));

    // A call in the sub-frame sends through the main frame; a message the sub-frame's page
    // makes itself arrives from the sub-frame and is not taken.
    uint64_t mark = driver_.Mark();
    // The call is made in the sub-frame, yet the message is expected to carry the main frame's id.
    // This shows that hostSend does not simply send through the frame it was called in.
    driver_.Call(id, sub, L"hostSend", {JsValue::String(L"from sub")});
    auto viaMain = driver_.WaitEvent("processMessage", {}, 10000, mark);
    ASSERT_TRUE(viaMain);
    EXPECT_EQ((*viaMain)["frame"], main);
    EXPECT_TRUE((*viaMain)["handled"].get<bool>());
    // A new mark is needed before each send. All three waits look for the same event name, and
    // with the old mark the earlier message could satisfy the later wait.
    mark = driver_.Mark();
    // The name is the one accepted a moment ago, so only the sending frame can be the reason for
    // the refusal.
    driver_.SendMessageFromFrame(id, sub, L"host_msg", {JsValue::String(L"forged"), JsValue::Int(1)});
    auto forged = driver_.WaitEvent("processMessage", {}, 10000, mark);
    ASSERT_TRUE(forged);
    EXPECT_EQ((*forged)["frame"], sub);
    EXPECT_FALSE((*forged)["handled"].get<bool>());
    mark = driver_.Mark();
    // The reverse case: frame 0 stands for the main frame, so the sender is acceptable and only
    // the name is wrong.
    driver_.SendMessageFromFrame(id, 0, L"unknown", {});
    auto unknown = driver_.WaitEvent("processMessage", {}, 10000, mark);
    ASSERT_TRUE(unknown);
    EXPECT_FALSE((*unknown)["handled"].get<bool>());

    // Deleting a function lasts only as long as its context: a reload brings a fresh one.
    EXPECT_TRUE(driver_.DeleteProperty(id, 0, L"hostSend"));
    EXPECT_FALSE(driver_.GetProperty(id, 0, L"hostSend"));
    EXPECT_FALSE(driver_.Call(id, 0, L"hostSend").found);
    mark = driver_.Mark();
    driver_.Navigate(id, 0, L"https://host.test/next.html");
    // Waiting for the load to end in the main frame makes sure that the property is looked up in
    // the new page's context rather than the one it was deleted from.
    ASSERT_TRUE(driver_.WaitEvent("loadEnd", [&](const json& e) { return e["frame"] == main; }, 10000, mark));
    auto fn = driver_.GetProperty(id, 0, L"hostSend");
    ASSERT_TRUE(fn);
    EXPECT_EQ(fn->type, JsValue::Type::Function);
    auto frames = driver_.Frames(id);
    ASSERT_EQ(frames.size(), 1u) << "a new document starts without the old sub-frames";
    EXPECT_EQ(frames[0].url, L"https://host.test/next.html");
    // The detach must lie after the mark, which ties it to this navigation. A short wait is
    // enough, since the new page has already finished loading.
    EXPECT_TRUE(driver_.WaitEvent("frameDetached", [&](const json& e) { return e["frame"] == sub; }, 1000, mark));
}

TEST_F(HostTest, ExecuteJavaScriptIsRecordedInOrder) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    int id = MainBrowser();
    ASSERT_NE(id, 0);
    // Scripts run during the start are counted first and left out of everything below.
    size_t before = driver_.Scripts(id).size();
    PostMessageW(form_, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    // The restore is posted only once the window really is maximized; otherwise the two size
    // changes might not both be seen.
    ASSERT_TRUE(WaitUntil([&] { return IsZoomed(form_); }, 5000));
    PostMessageW(form_, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsZoomed(form_); }, 5000));
    std::vector<ScriptRecord> scripts;
    // Both conditions matter. Without the count, a script with the same text left over from the
    // start could end the wait before the restore had been reported.
    ASSERT_TRUE(WaitUntil([&] {
        scripts = driver_.Scripts(id);
        return scripts.size() > before && scripts.back().code == L"window.IsZoomed(0)";
    }, 5000));
    std::vector<std::wstring> codes;
    for (size_t i = before; i < scripts.size(); ++i) {
        codes.push_back(scripts[i].code);
        EXPECT_EQ(scripts[i].frame, driver_.Frames(id).at(0).id);
        EXPECT_EQ(scripts[i].url, L"");
        EXPECT_EQ(scripts[i].line, 0);
        EXPECT_EQ(scripts[i].frameUrl, L"https://host.test/index.html");
    }
    // The number of scripts is left open. It is enough that the maximized state was reported at
    // some point and that the restored state came last.
    auto first1 = std::find(codes.begin(), codes.end(), L"window.IsZoomed(1)");
    ASSERT_NE(first1, codes.end());
    EXPECT_EQ(codes.back(), L"window.IsZoomed(0)");
    EXPECT_TRUE(driver_.WaitEvent("executeJavaScript", [](const json& e) { return e["code"] == "window.IsZoomed(1)"; }, 1000));

    // Moving the window tells the engine, which journals it.
    uint64_t mark = driver_.Mark();
    // Only the position changes: SWP_NOSIZE makes Windows ignore the two zeros given as width and
    // height.
    SetWindowPos(form_, nullptr, 70, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(driver_.WaitEvent("notifyMove", [&](const json& e) { return e["browser"] == id; }, 5000, mark));
}

TEST_F(HostTest, PopupsAreCancelledHostedOrTopLevel) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    int id = MainBrowser();
    ASSERT_NE(id, 0);

    PopupDecision cancelled = driver_.FirePopup(id, 0, L"https://host.test/win", WOD_NEW_WINDOW);
    EXPECT_EQ(cancelled.decision, "cancelled");
    EXPECT_EQ(cancelled.browserId, 0);

    // Hosted in the other component's window; every event of it goes to that component.
    PopupDecision hosted = driver_.FirePopup(id, 0, L"https://host.test/tab", WOD_NEW_FOREGROUND_TAB);
    ASSERT_EQ(hosted.decision, "child");
    EXPECT_EQ(hosted.parent, parent2_);
    EXPECT_EQ(hosted.clientName, L"Chromium2");
    auto created = driver_.WaitEvent("host.afterCreated", [&](const json& e) { return e["browser"] == hosted.browserId; });
    ASSERT_TRUE(created);
    EXPECT_EQ((*created)["component"], "Chromium2");
    EXPECT_TRUE((*created)["popup"].get<bool>());
    // The address is read only after the load has ended, when it has settled on the pop-up's page.
    ASSERT_TRUE(driver_.WaitEvent("loadEnd", [&](const json& e) { return e["browser"] == hosted.browserId; }));
    auto popup = driver_.Browser(hosted.browserId);
    ASSERT_TRUE(popup);
    EXPECT_EQ(GetParent(popup->hwnd), parent2_);
    EXPECT_NE(GetWindowThreadProcessId(popup->hwnd, nullptr), GetWindowThreadProcessId(parent2_, nullptr));
    EXPECT_EQ(popup->url, L"https://host.test/tab");
    // Goes over the whole journal so far, not just the creation, to show that no event naming a
    // component went to the opener's. Events without a clientName have nothing to compare and are
    // passed over.
    for (const auto& e : AllEvents())
        if (e.value("browser", 0) == hosted.browserId && e.contains("clientName")) {
            EXPECT_EQ(e["clientName"], "Chromium2") << e.dump();
        }
    CallResult inPopup = driver_.Call(hosted.browserId, 0, L"hostReturn", {JsValue::String(L"pid")});
    EXPECT_EQ(inPopup.pid, popup->rendererPid) << "each browser has a render process of its own";
    EXPECT_NE(inPopup.pid, driver_.Browser(id)->rendererPid);

    // Anything else opens in a top-level window of its own, still served by the opener's component.
    PopupDecision window = driver_.FirePopup(id, 0, L"https://host.test/popup", WOD_NEW_POPUP);
    ASSERT_EQ(window.decision, "topLevel");
    EXPECT_EQ(window.clientName, L"Chromium1");
    ASSERT_TRUE(driver_.WaitEvent("afterCreated", [&](const json& e) { return e["browser"] == window.browserId; }));
    auto top = driver_.Browser(window.browserId);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->parent, nullptr);
    // A window that is its own root ancestor is not a child of another, which confirms in Windows
    // itself what the driver reports as a null parent.
    EXPECT_EQ(GetAncestor(top->hwnd, GA_ROOT), top->hwnd);
    EXPECT_TRUE(IsWindowVisible(top->hwnd));

    // Closing the host closes all three: the top-level one at once, the hosted ones with their hosts.
    auto code = CloseHost();
    ASSERT_TRUE(code) << "the host did not end";
    EXPECT_EQ(*code, 0u);
    // The main browser, the hosted pop-up and the top-level one make three. The cancelled pop-up
    // never had a browser, so it adds nothing.
    EXPECT_EQ(EventsNamed("beforeClose").size(), 3u);
}

// Reduces the journal of one shutdown to a list of words and compares it whole, so that a step
// missing, repeated or out of place shows up as a difference.
TEST_F(HostTest, DelayedCloseEndsOnlyAfterTheHostWindowIsGone) {
    ASSERT_NO_FATAL_FAILURE(StartHost({L"--release-delay-ms=400"}));
    int id = MainBrowser();
    ASSERT_NE(id, 0);
    // Must be asked before closing, since the driver cannot be queried once the host has ended.
    DWORD renderer = driver_.Browser(id)->rendererPid;
    auto code = CloseHost();
    ASSERT_TRUE(code) << "the host did not end";
    EXPECT_EQ(*code, 0u);
    EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(renderer); }, 5000)) << "the render process outlived its browser";

    std::vector<std::string> order;
    for (const auto& e : AllEvents()) {
        std::string name = e["event"];
        // Of the host's own events only these two matter to the order. They are also exempt from
        // the browser id filter on the next line.
        if (name.rfind("host.", 0) == 0 && name != "host.releaseHost" && name != "host.closing") continue;
        if (name != "host.closing" && name != "host.releaseHost" && e.value("browser", 0) != id) continue;
        // The detail that matters is joined to the name, so the final comparison covers it too. A
        // close event whose action is delay becomes close:delay. The colon also lets the prefix
        // test below accept it without confusing it with closeBrowser.
        if (name == "close") name += std::string(":") + e["action"].get<std::string>();
        if (name == "browserWindowDestroyed") name += e["byEngine"].get<bool>() ? ":byEngine" : ":withParent";
        if (name == "parentDestroyed") name += e["parentAlive"].get<bool>() ? ":alive" : ":gone";
        if (name == "host.closing" || name == "host.releaseHost" || name == "closeBrowser" || name.rfind("close:", 0) == 0 ||
            name.rfind("browserWindowDestroyed", 0) == 0 || name.rfind("parentDestroyed", 0) == 0 || name == "beforeClose")
            order.push_back(name);
    }
    // The browser window goes down with its parent rather than by the engine's hand, the parent is
    // gone when the engine looks, and only then does beforeClose follow.
    EXPECT_EQ(order, (std::vector<std::string>{"host.closing", "closeBrowser", "close:delay", "host.releaseHost",
                                               "browserWindowDestroyed:withParent", "parentDestroyed:gone", "beforeClose"}));
}

TEST_F(HostTest, ContextMenusFollowTheTypeFlagsAndTheHandler) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    int id = MainBrowser();
    ASSERT_NE(id, 0);
    auto ids = [](const std::vector<MenuItem>& items) {
        std::vector<int> out;
        for (const auto& i : items) out.push_back(i.id);
        return out;
    };
    // The full list is compared, so an entry added, dropped or moved by the handler or the engine
    // fails the test.
    EXPECT_EQ(ids(driver_.FireContextMenu(id, 0, 1)), (std::vector<int>{26501, -1, 100, 101, -1, 131, 132}));
    uint64_t mark = driver_.Mark();
    EXPECT_TRUE(driver_.ChooseContextMenuCommand(id, 26501));
    EXPECT_TRUE(driver_.WaitEvent("contextCreated", [&](const json& e) { return e["browser"] == id; }, 10000, mark))
        << "the handler's reload made no new context";
    // A shown menu allows a single choice. The id that worked a moment ago now throws, and a
    // further choice needs another FireContextMenu.
    EXPECT_THROW(driver_.ChooseContextMenuCommand(id, 26501), DriverError) << "the menu is gone once used";

    // 33 is 32 + 1, so the flag from the first menu is still set. The menu is nevertheless a
    // different one and lacks the handler's entry 26501.
    EXPECT_EQ(ids(driver_.FireContextMenu(id, 0, 33)), (std::vector<int>{110, 111, -1, 112, 113, 114, 116, -1, 117}));
    mark = driver_.Mark();
    // False means that the handler did not take the command. It then falls to the engine, which
    // journals it as a default command.
    EXPECT_FALSE(driver_.ChooseContextMenuCommand(id, 113));
    EXPECT_TRUE(driver_.WaitEvent("defaultMenuCommand", [](const json& e) { return e["command"] == 113; }, 5000, mark));
    EXPECT_TRUE(driver_.FireContextMenu(id, 0, 4).empty());
    EXPECT_THROW(driver_.ChooseContextMenuCommand(id, 100), DriverError) << "nothing was shown";
}

TEST_F(HostTest, ModalLoadErrorBoxBlocksOnlyTheEngineThread) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    int id = MainBrowser();
    ASSERT_NE(id, 0);
    driver_.FireLoadError(id, 0, -105, L"ERR_NAME_NOT_RESOLVED", L"https://host.test/gone");
    auto box = WaitMessageBox(host_.Pid(), 10000);
    ASSERT_TRUE(box) << "no message box";
    EXPECT_EQ(box->caption, L"SimHost");
    EXPECT_NE(box->text.find(L"https://host.test/gone"), std::wstring::npos);
    EXPECT_NO_THROW(driver_.Browsers()) << "the driver must answer while the box is up";
    // The title is sent while the box is open, but its event is awaited only after the box is
    // dismissed, because the engine thread is held until then. Waiting for it here would run into
    // the timeout.
    EXPECT_NO_THROW(driver_.FireTitle(id, L"still served"));
    EXPECT_TRUE(DismissMessageBox(box->hwnd));
    auto dismissed = driver_.WaitEvent("host.loadErrorDismissed");
    ASSERT_TRUE(dismissed);
    // Matches the code passed to FireLoadError, so the report belongs to this box.
    EXPECT_EQ((*dismissed)["errorCode"], -105);
    auto error = driver_.WaitEvent("loadError");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["failedUrl"], "https://host.test/gone");
    EXPECT_TRUE(driver_.WaitEvent("titleChange", [](const json& e) { return e["title"] == "still served"; }, 5000));
}

TEST_F(HostTest, GameBrowserFeatures) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    int id = MainBrowser();
    ASSERT_NE(id, 0);

    // Developer tools: another browser of the same component, in a window of its own.
    uint64_t mark = driver_.Mark();
    // The page asks for the tools by message, and the new browser is then recognised by its
    // devTools flag, since its id is not known in advance.
    driver_.SendMessageFromFrame(id, 0, L"host_cmd", {JsValue::String(L"devtools")});
    auto tools = driver_.WaitEvent("afterCreated", [](const json& e) { return e["devTools"] == true; }, 15000, mark);
    ASSERT_TRUE(tools);
    EXPECT_EQ((*tools)["clientName"], "Chromium1");
    EXPECT_EQ((*tools)["parent"], 0);
    int toolsId = (*tools)["browser"];
    ASSERT_TRUE(driver_.WaitEvent("loadEnd", [&](const json& e) { return e["browser"] == toolsId; }, 10000, mark));
    EXPECT_EQ(driver_.Browser(toolsId)->url, L"devtools://devtools/devtools_app.html");
    driver_.SendMessageFromFrame(id, 0, L"host_cmd", {JsValue::String(L"closedevtools")});
    // The mark from the start of the test still serves, because the id already restricts the match
    // to the tools' browser.
    EXPECT_TRUE(driver_.WaitEvent("beforeClose", [&](const json& e) { return e["browser"] == toolsId; }, 15000, mark));
    EXPECT_EQ(driver_.Browser(id)->phase, L"open") << "closing the tools leaves the page alone";

    // A download: the handler's decision reaches the engine.
    json download = driver_.FireDownload(id, L"https://host.test/game.zip", L"game.zip");
    EXPECT_EQ(download["decision"]["continued"], true);
    EXPECT_EQ(download["decision"]["showDialog"], true);
    EXPECT_EQ(download["decision"]["path"], "");
    // With the dialog asked for, the engine shows its save dialog; the user cancels it here.
    auto dialog = driver_.WaitEvent("downloadDialog", {}, 15000, mark);
    ASSERT_TRUE(dialog);
    EXPECT_EQ((*dialog)["fileName"], "game.zip");
    HWND box = nullptr;
    ASSERT_TRUE(simtest::WaitUntil([&] {
        // #32770 is the window class Windows gives to standard dialogs. The search is repeated
        // because the event may be journaled before the dialog's window exists.
        auto boxes = simtest::TopLevelWindows(host_.Pid(), L"#32770");
        box = boxes.empty() ? nullptr : boxes.front();
        return box != nullptr;
    }, 10000));
    // The same command that pressing Cancel would send. It is posted rather than sent, so the test
    // does not wait on the dialog.
    PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(driver_.WaitEvent("downloadUpdated", [](const json& e) { return e["canceled"] == true; }));

    // Page icons: the bytes the network serves come back as the image's PNG form.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x03\x08\x06\0\0\0\x9d\x74\x66\x1a"
                          "\0\0\0\0IEND\xae\x42\x60\x82", 41);
    driver_.ServeImage(L"https://host.test/favicon.ico", 200, png);
    // Only the first address is given an image. The second was never served, so its handler must
    // still be called, with status 404 and an empty image.
    const struct { const wchar_t* url; int status; size_t bytes; int width, height; } icons[] = {
        {L"https://host.test/favicon.ico", 200, png.size(), 2, 3},
        {L"https://host.test/missing.ico", 404, 0, 0, 0},
    };
    for (const auto& icon : icons) {
        SCOPED_TRACE(Utf8(icon.url));
        // Taken anew for each icon; otherwise the second wait could be met by the first icon's
        // result.
        mark = driver_.Mark();
        driver_.FireFavIcons(id, {icon.url});
        auto image = driver_.WaitEvent("host.image", {}, 10000, mark);
        ASSERT_TRUE(image);
        EXPECT_EQ((*image)["status"], icon.status);
        EXPECT_EQ((*image)["bytes"], icon.bytes);
        EXPECT_EQ((*image)["width"], icon.width);
        EXPECT_EQ((*image)["height"], icon.height);
    }

    // A link opened elsewhere that the handler lets through loads in this browser.
    mark = driver_.Mark();
    // False says that the handler did not claim the link. The proof that it was opened is the load
    // that follows in this same browser.
    EXPECT_FALSE(driver_.FireOpenUrlFromTab(id, 0, L"https://host.test/linked", WOD_NEW_FOREGROUND_TAB));
    EXPECT_TRUE(driver_.WaitEvent("loadEnd", [&](const json& e) {
        return e["browser"] == id && e["url"] == "https://host.test/linked";
    }, 10000, mark));

    // LoadString into the frame that asked: a data: page whose title is its own.
    int64_t sub = driver_.AddFrame(id, L"https://host.test/inner.html");
    mark = driver_.Mark();
    driver_.SendMessageFromFrame(id, sub, L"host_cmd", {JsValue::String(L"errorpage")});
    // Matching the frame alone would not do: the sub-frame's own first page may also finish after
    // the mark. The data: prefix singles out the error page.
    auto page = driver_.WaitEvent("loadEnd", [&](const json& e) {
        return e["frame"] == sub && e["url"].get<std::string>().rfind("data:", 0) == 0;
    }, 10000, mark);
    ASSERT_TRUE(page) << "the error page did not load in the frame that asked";
    EXPECT_EQ(WField(*page, "url").rfind(L"data:text/html;charset=utf-8;base64,", 0), 0u);
    auto frames = driver_.Frames(id);
    EXPECT_EQ(frames.at(0).url, L"https://host.test/linked") << "the main frame keeps its page";
    // The address taken from the event is loaded once more, this time in the main frame, and the
    // title change is looked for there.
    driver_.Navigate(id, 0, WField(*page, "url"));
    auto title = driver_.WaitEvent("titleChange", [](const json& e) { return e["title"] == "错误页"; }, 10000, mark);
    EXPECT_TRUE(title) << "a data: page is titled by its <title>";
}

TEST_F(HostTest, EndedRenderProcessIsReportedAndTheNextLoadStartsANewOne) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    int id = MainBrowser();
    ASSERT_NE(id, 0);
    // A normal end (exit code 0) takes the page too, but the engine tells no handler of it.
    const struct { const char* how; int status; } rows[] = {
        {"crashed", 2}, {"killed", 1}, {"oom", 3}, {"abnormal", 0}, {"normal", -1}};
    // The rounds build on each other: each ends with a reloaded page and a running render process,
    // which the next one then ends. A status of -1 is this table's sign that no report to the host
    // is expected.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.how);
        uint64_t mark = driver_.Mark();
        // Read again in every round, because the previous reload brought a process with a new id.
        const DWORD old = driver_.Browser(id)->rendererPid;
        EXPECT_EQ(driver_.EndRenderProcess(id, r.how), old);
        if (r.status < 0) {
            // The absence of a report can only be judged once the end itself is in the journal.
            // Looking earlier would pass without showing anything.
            ASSERT_TRUE(driver_.WaitEvent("renderProcessEndedNormally", {}, 15000, mark));
            for (const auto& e : driver_.Events(mark))
                EXPECT_NE(e.value("event", ""), "host.renderProcessTerminated");
        } else {
            auto ended = driver_.WaitEvent("host.renderProcessTerminated", {}, 15000, mark);
            ASSERT_TRUE(ended);
            EXPECT_EQ((*ended)["browser"], id);
            EXPECT_EQ((*ended)["status"], r.status);
        }
        auto gone = driver_.Browser(id);
        ASSERT_TRUE(gone);
        EXPECT_TRUE(gone->rendererGone);
        EXPECT_EQ(gone->phase, L"open") << "the browser stays; only its page went";
        // With no process behind the page there is nothing to run a call in, and the driver
        // answers with an error. The same call succeeds again after the reload below.
        EXPECT_THROW(driver_.Call(id, 0, L"hostReturn", {JsValue::String(L"pid")}), DriverError);

        driver_.Reload(id);
        // Waiting for the context and then the load makes sure that the new process is in place
        // before its id is compared and a call is made in it.
        ASSERT_TRUE(driver_.WaitEvent("host.contextCreated", {}, 15000, mark)) << "no new script context";
        ASSERT_TRUE(driver_.WaitEvent("loadEnd", [&](const json& e) { return e["browser"] == id; }, 15000, mark));
        auto back = driver_.Browser(id);
        EXPECT_FALSE(back->rendererGone);
        EXPECT_NE(back->rendererPid, old);
        EXPECT_EQ(driver_.Call(id, 0, L"hostReturn", {JsValue::String(L"pid")}).pid, back->rendererPid);
    }
}

TEST_F(HostTest, AnAbortedPopupIsNeverCreated) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    int id = MainBrowser();
    ASSERT_NE(id, 0);
    // Applies to the next pop-up and is used up by it, as the second FirePopup shows.
    driver_.AbortNextPopup();
    PopupDecision dropped = driver_.FirePopup(id, 0, L"https://host.test/dropped", WOD_NEW_POPUP);
    EXPECT_EQ(dropped.decision, "aborted");
    // No browser was made, so there is no id to wait for, only 0.
    EXPECT_EQ(dropped.browserId, 0);
    // Only the next one: it is created as usual, and is the only pop-up ever heard of.
    PopupDecision next = driver_.FirePopup(id, 0, L"https://host.test/next", WOD_NEW_POPUP);
    ASSERT_EQ(next.decision, "topLevel");
    ASSERT_TRUE(driver_.WaitEvent("afterCreated", [&](const json& e) { return e["browser"] == next.browserId; }));
    auto code = CloseHost();
    ASSERT_TRUE(code);
    // Counted after the host has closed, so the journal is complete and a late creation of the
    // dropped pop-up could not be missed.
    size_t created = 0;
    for (const auto& e : EventsNamed("host.afterCreated")) created += e["popup"].get<bool>() ? 1 : 0;
    EXPECT_EQ(created, 1u);
    // The main browser and the second pop-up. The aborted one may leave no trace here either.
    EXPECT_EQ(EventsNamed("beforeClose").size(), 2u);
}

TEST_F(HostTest, FullScreenKeysAndZoom) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    int id = MainBrowser();
    ASSERT_NE(id, 0);

    // The page enters full screen (twice: the mode changes once); the host asks it to leave.
    uint64_t mark = driver_.Mark();
    driver_.FireFullscreen(id, true);
    ASSERT_TRUE(driver_.WaitEvent("host.fullscreen", [](const json& e) { return e["fullscreen"] == true; }, 10000, mark));
    EXPECT_TRUE(driver_.Browser(id)->fullscreen);
    // The page is already in full screen, so this repeat must not reach the host as another
    // change; the count below would expose it.
    driver_.FireFullscreen(id, true);
    PostMessageW(form_, WM_APP + 0x301, 0, 0);
    ASSERT_TRUE(driver_.WaitEvent("host.fullscreen", [](const json& e) { return e["fullscreen"] == false; }, 10000, mark));
    EXPECT_FALSE(driver_.Browser(id)->fullscreen);
    // One change into full screen and one out of it make 2. A third would mean that the repeated
    // request was passed on.
    size_t changes = 0;
    for (const auto& e : driver_.Events(mark)) changes += e["event"] == "host.fullscreen" ? 1 : 0;
    EXPECT_EQ(changes, 2u);

    // Keys: the host takes F11; Ctrl+S is a shortcut that still reaches the page; A just reaches it.
    const int kControl = 1 << 2;
    // A key the host handles stops there, as F11 does. Being a shortcut does not stop a key:
    // Ctrl+S is marked as one and still reaches the page.
    const struct { int key; int modifiers; bool handled, shortcut, reached; } keys[] = {
        {VK_F11, 0, true, false, false},
        {'S', kControl, false, true, true},
        {'A', 0, false, false, true},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        json r = driver_.PressKey(id, k.key, k.modifiers);
        EXPECT_EQ(r["handled"], k.handled);
        EXPECT_EQ(r["isKeyboardShortcut"], k.shortcut);
        EXPECT_EQ(r["reachedPage"], k.reached);
    }
    auto seen = driver_.PageKeys(id);
    // Three keys were pressed but the page may know only two. F11 must be missing, and the others
    // must appear in the order they were pressed.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["keyCode"], 'S');
    EXPECT_EQ(seen[0]["modifiers"], kControl);
    EXPECT_EQ(seen[1]["keyCode"], 'A');

    // Zoom set by the host reads back through the component and the engine.
    mark = driver_.Mark();
    // The host takes the zoom in hundredths, so 150 is expected to come back as 1.5, both in its
    // own event and in the driver's record of the browser.
    PostMessageW(form_, WM_APP + 0x300, 0, 150);
    auto zoom = driver_.WaitEvent("host.zoom", {}, 10000, mark);
    ASSERT_TRUE(zoom);
    EXPECT_DOUBLE_EQ((*zoom)["level"].get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(driver_.Browser(id)->zoomLevel, 1.5);
}

TEST_F(HostTest, ASecondStartWithTheSameDataFolderHandsOverItsCommandLine) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_NE(MainBrowser(), 0);
    uint64_t mark = driver_.Mark();
    ChildProcess second;
    // The same data folder as StartHost passed is what makes this start meet the running host. It
    // ends by itself and leaves the work to the first one.
    ASSERT_TRUE(second.Start(HostExe(), {L"--user-data=" + data_.Path() + L"\\data", L"--url=https://host.test/second"}));
    auto code = second.WaitExit(20000);
    ASSERT_TRUE(code) << "the second start must end by itself";
    EXPECT_EQ(*code, 0u);
    auto relaunch = driver_.WaitEvent("host.relaunch", {}, 10000, mark);
    ASSERT_TRUE(relaunch);
    // The program, the data folder and the address make three arguments, so the address is at
    // index 2.
    ASSERT_EQ((*relaunch)["argv"].size(), 3u);
    EXPECT_EQ((*relaunch)["argv"][2], "--url=https://host.test/second");
    EXPECT_FALSE(WField(*relaunch, "currentDirectory").empty());
    auto engine = driver_.WaitEvent("alreadyRunningAppRelaunch", {}, 10000, mark);
    ASSERT_TRUE(engine);
    EXPECT_TRUE((*engine)["handled"].get<bool>());
    // The second start must not have opened a window of its own, and the first host must still
    // have exactly one.
    EXPECT_EQ(TopLevelWindows(second.Pid(), L"SimHostForm").size(), 0u);
    EXPECT_EQ(TopLevelWindows(host_.Pid(), L"SimHostForm").size(), 1u);
}

// ---------------------------------------------------------------------------------------

TEST(EngineFiles, MissingOrUnusableEndTheStartWithAMessage) {
    // Made outside the loop because the rows refer to their paths for the whole test. The HostTest
    // fixture is not used, since these hosts stop before a driver session or window could exist.
    TempDir empty, garbage;
    // The name is right but the content is not a library, so the file is found and then fails to
    // load. That separates the unusable case from the missing one.
    ASSERT_TRUE(WriteFileBytes(garbage.File(L"libcef.dll"), "not a library"));
    const struct { std::wstring framework; std::wstring mentions; std::wstring word; } rows[] = {
        {empty.Path(), empty.Path(), L"missing"},
        {L"NoSuchFolder", ExeFolder().substr(0, ExeFolder().size() - 1), L"missing"},  // cleared: the exe's folder
        {garbage.Path(), garbage.File(L"libcef.dll"), L"unusable"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(Utf8(r.framework));
        // A fresh folder for every row keeps a host from meeting data, or a running instance, left
        // by the row before.
        TempDir data;
        ChildProcess host;
        ASSERT_TRUE(host.Start(HostExe(), {L"--framework=" + r.framework, L"--user-data=" + data.Path()},
                               {{L"SIMCEF_DRIVER", UniqueName()}}));
        auto box = WaitMessageBox(host.Pid(), 15000);
        ASSERT_TRUE(box) << "no message";
        EXPECT_NE(box->text.find(r.word), std::wstring::npos) << Utf8(box->text);
        EXPECT_NE(box->text.find(L"libcef.dll"), std::wstring::npos);
        EXPECT_NE(box->text.find(r.mentions), std::wstring::npos) << Utf8(box->text);
        EXPECT_TRUE(TopLevelWindows(host.Pid(), L"SimHostForm").empty());
        EXPECT_TRUE(DismissMessageBox(box->hwnd));
        auto code = host.WaitExit(10000);
        ASSERT_TRUE(code) << "the program did not end after the message";
        // The start failed, yet the exit code is 0, so the message box is the only sign of the
        // failure that this test can rely on.
        EXPECT_EQ(*code, 0u);
        EXPECT_TRUE(ChildPids(host.Pid()).empty()) << "no render process may have started";
    }
}

} // namespace
