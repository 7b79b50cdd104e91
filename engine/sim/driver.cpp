// The driver pipe \\.\pipe\<name>.<pid>: one client at a time, one JSON request per line,
// one JSON reply per line. Requests whose events may block (a handler showing a modal box)
// are posted to the engine thread and answered at once; the test waits on the journal.
#include "engine/sim/engine.h"

#include <algorithm>

#include "common/base64.h"

namespace sim {

namespace {

// Default wait for a request that crosses to the engine thread or the render process; most can
// override it with "timeoutMs". It applies to each wait, so a "sync" of several rounds may take a
// multiple of it.
const DWORD kEngineTimeoutMs = 10000;

// Carries its own "ok", so Run, which adds ok:true only where the field is missing, leaves it as a
// failure.
json Error(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// How a test names the way a render process ends; "normal" is told apart by the caller.
TCefTerminationStatus StatusNamed(const std::string& how) {
    // Any name not listed counts as a crash, and so does "normal": endRenderer therefore tests for
    // that word itself.
    return how == "killed"     ? TS_PROCESS_WAS_KILLED
           : how == "oom"      ? TS_PROCESS_OOM
           : how == "abnormal" ? TS_ABNORMAL_TERMINATION
                               : TS_PROCESS_CRASHED;
}

} // namespace

// The process id in the name gives each process its own pipe. The stop event is manual-reset, so
// once set it stays set for the loop's test and for whichever pipe call is waiting on it.
Driver::Driver(Engine& engine, const std::wstring& name)
    : engine_(engine), pipeName_(name + L"." + std::to_wstring(GetCurrentProcessId())),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

// The thread has to be joined before the event is closed, because it waits on that handle. A Stop
// made earlier does no harm: the thread is then no longer joinable.
Driver::~Driver() {
    Stop();
    CloseHandle(stop_);
}

void Driver::Start() { thread_ = std::thread([this] { Run(); }); }

// Must not be called on the driver's own thread, which it joins. The time limit is fixed on entry,
// while the journal's end is read anew in each round: with entry 120 the last and 118 delivered,
// it waits until an "events" request has fetched 120, the client leaves or time runs out.
void Driver::Stop() {
    // A test reading the journal gets its last entries before the pipe goes; one that said it
    // reads to the end is waited for longer, as a loaded machine may answer it slowly.
    ULONGLONG deadline = GetTickCount64() + (draining_ ? 15000 : 1000);
    while (clientConnected_ && delivered_ < engine_.journal.Last() && GetTickCount64() < deadline) Sleep(10);
    // Set before the join, since Run may be sitting in an accept without time limit that only this
    // event ends.
    SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
}

// The outer loop makes a new pipe for each client; the inner one answers its requests strictly in
// turn, so a request that waits holds up those behind it.
void Driver::Run() {
    engine_.journal.Add("driverListening", {{"pipe", ToUtf8(pipeName_)}});
    while (WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
        // One instance at most, so a second client cannot connect while the first is served.
        // Overlapped mode lets a wait on the pipe end on the stop event as well; byte mode carries
        // no message boundaries, hence the line framing.
        HANDLE h = CreateNamedPipeW((L"\\\\.\\pipe\\" + pipeName_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                    1 << 16, 1 << 16, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // This ends the driver thread for good; the engine itself goes on without a driver.
            engine_.journal.Add("driverFailed", {{"error", GetLastError()}});
            return;
        }
        PipeEnd pipe(h);
        // On failure the loop's own test decides: it ends if a stop was asked for, otherwise a
        // fresh pipe is made.
        if (!pipe.Accept(stop_, nullptr, INFINITE)) continue;
        clientConnected_ = true;
        std::string line;
        while (pipe.ReadLine(line, stop_)) {
            if (line.empty()) continue;
            // With exceptions switched off, malformed text gives a discarded value, which the next
            // test turns into an error reply; the connection stays open.
            json request = json::parse(line, nullptr, false);
            json reply;
            if (request.is_discarded() || !request.is_object()) {
                reply = Error("the request is not a JSON object");
            } else {
                // Reading a field of the wrong type throws, for example "browser":"1" where a
                // number is expected. The catch turns this into a reply, so one bad request does
                // not end the thread.
                try {
                    reply = Handle(request);
                } catch (const std::exception& e) {
                    reply = Error(std::string("bad request: ") + e.what());
                }
                // Echoed as it came, on error replies too, so the client can match replies to
                // requests.
                if (request.contains("id")) reply["id"] = request["id"];
            }
            // A handler with nothing to tell returns {}, which is JSON null; this assignment turns
            // it into an object, and the client sees ok:true.
            if (!reply.contains("ok")) reply["ok"] = true;
            if (!pipe.WriteLine(Dump(reply))) break;
        }
        clientConnected_ = false;
        // The promise to read to the end belongs to the client that made it; the next one starts
        // with the short wait again.
        draining_ = false;
        DisconnectNamedPipe(pipe.Handle());
    }
}

// Runs on the driver thread. Requests that need no browser come first; after the lookup a missing
// browser is answered before the op is even recognised, so an unknown op without a valid browser
// gets "no such browser".
json Driver::Handle(const json& r) {
    const std::string op = r.value("op", "");
    Engine& e = engine_;

    if (op == "info") {
        TCefApplication& a = e.app;
        return {{"pid", GetCurrentProcessId()},
                {"exe", ToUtf8(e.exePath)},
                {"contextReady", e.ContextReady()},
                {"userAgent", ToUtf8(a.UserAgent)},
                {"locale", ToUtf8(a.Locale)},
                {"frameworkDirPath", ToUtf8(a.FrameworkDirPath())},
                {"resourcesDirPath", ToUtf8(a.ResourcesDirPath())},
                {"localesDirPath", ToUtf8(a.LocalesDirPath())},
                {"userDataPath", ToUtf8(a.UserDataPath())},
                {"cache", ToUtf8(a.Cache())},
                {"disableFeatures", ToUtf8(a.DisableFeatures)},
                {"enableGPU", a.EnableGPU},
                {"enableHighDPISupport", a.EnableHighDPISupport},
                {"multiThreadedMessageLoop", a.MultiThreadedMessageLoop},
                {"singleProcess", a.SingleProcess},
                {"browserSubprocessPath", ToUtf8(a.BrowserSubprocessPath)},
                {"osmodalLoop", a.OsmodalLoop()},
                {"defaultUserAgent", ToUtf8(a.DefaultUserAgent())}};
    }
    if (op == "events") {
        // The cap limits how long one poll can hold up the next request and a Stop: 20000 asked
        // for becomes 5000.
        uint32_t waitMs = std::min<uint32_t>(r.value("waitMs", 0u), 5000u);
        auto events = e.journal.Since(r.value("after", uint64_t(0)), waitMs);
        uint64_t last = events.empty() ? 0 : events.back().value("seq", uint64_t(0));
        // Only ever raised, since Stop compares it with the journal's end. A poll that returned no
        // events has last 0 and changes nothing.
        if (last > delivered_) delivered_ = last;
        return {{"events", events}, {"last", e.journal.Last()}};
    }
    if (op == "drain") {
        draining_ = true;
        return {};
    }
    // The number can serve as "after" in a later "events" request, to see only what came since.
    if (op == "mark") return {{"last", e.journal.Last()}};
    if (op == "note") {
        e.journal.Add(r.value("event", "test.note"), r.contains("fields") ? r["fields"] : json::object());
        return {};
    }
    // A round trip through the engine thread's queue: whatever the program posted to that
    // thread before it has been handled when this answers, so a test can tell that nothing
    // came of it without sleeping.
    if (op == "sync") {
        // Each round is queued after the previous one was answered, so a second round also covers
        // work that tasks ahead of the first had posted in turn. Values are clamped: 0 becomes 1,
        // 50 becomes 16.
        const int rounds = std::clamp(r.value("rounds", 1), 1, 16);
        for (int i = 0; i < rounds; ++i) {
            auto reply = e.Invoke([] { return json::object(); }, r.value("timeoutMs", kEngineTimeoutMs));
            if (!reply) return Error("the engine thread did not answer in time");
        }
        e.journal.Add("sync", {{"rounds", rounds}});
        return {};
    }
    if (op == "browsers") {
        json list = json::array();
        // Held over the whole list for a consistent picture, so BrowserJson runs under the lock
        // and must not take it itself.
        std::lock_guard<std::mutex> lock(e.mu);
        for (const auto& [id, b] : e.browsers) list.push_back(e.BrowserJson(*b));
        return {{"browsers", list}};
    }
    if (op == "scripts") {
        // 0, also the default, selects the scripts of all browsers.
        int only = r.value("browser", 0);
        json list = json::array();
        std::lock_guard<std::mutex> lock(e.mu);
        for (const auto& s : e.scripts)
            if (!only || s["browser"] == only) list.push_back(s);
        return {{"scripts", list}};
    }
    if (op == "holdLoads") {
        std::lock_guard<std::mutex> lock(e.mu);
        e.heldPrefixes.push_back(JsonWString(r, "prefix"));
        return {};
    }
    if (op == "abortNextPopup") {
        std::lock_guard<std::mutex> lock(e.mu);
        e.abortNextPopup = r.value("abort", true);
        return {};
    }
    if (op == "cutNextPopup") {
        std::lock_guard<std::mutex> lock(e.mu);
        // Both fields are set under one lock, so a reader that holds it never sees one without the
        // other.
        e.cutNextPopup = StatusNamed(r.value("status", "crashed"));
        e.cutNextPopupAddressAfter = r.value("addressAfter", true);
        return {};
    }
    if (op == "releaseLoads") return {{"released", e.ReleaseLoads(JsonWString(r, "prefix"))}};
    if (op == "serveImage") {
        // Decoded before the lock is taken, which then covers the store alone. A second image for
        // the same address replaces the first.
        Engine::Image image;
        image.status = r.value("status", 200);
        const std::string png = common::Base64Decode(r.value("pngBase64", ""));
        image.bytes.assign(png.begin(), png.end());
        std::lock_guard<std::mutex> lock(e.mu);
        e.images[JsonWString(r, "url")] = std::move(image);
        return {};
    }

    if (op == "type") {
        // A key typed on the keyboard: it reaches the window that has the focus in the foreground
        // window's thread, and a browser only when that window is the browser's.
        HWND focus = nullptr;
        GUITHREADINFO gui{};
        // GetGUIThreadInfo fails unless the size is filled in.
        gui.cbSize = sizeof gui;
        HWND foreground = GetForegroundWindow();
        // GetFocus would only report on the calling thread, so the foreground window's thread is
        // asked instead, which may belong to another process.
        if (foreground && GetGUIThreadInfo(GetWindowThreadProcessId(foreground, nullptr), &gui)) focus = gui.hwndFocus;
        SimBrowserRef target;
        {
            std::lock_guard<std::mutex> lock(e.mu);
            for (const auto& [id, b] : e.browsers)
                if (focus && b->hwnd && (b->hwnd == focus || IsChild(b->hwnd, focus))) target = b;
        }
        // A key that reaches no browser is an answer, not an error: the reply has browser 0 and
        // the window classes that had focus and foreground, empty where there was none.
        if (!target) {
            wchar_t cls[64] = L"", top[64] = L"";
            if (focus) GetClassNameW(focus, cls, 64);
            if (foreground) GetClassNameW(foreground, top, 64);
            return {{"browser", 0}, {"focus", ToUtf8(cls)}, {"foreground", ToUtf8(top)}};
        }
        // target and the request are captured by value, so the task does not depend on this
        // function's locals should the wait time out first.
        auto reply = e.Invoke([&e, target, r] { return e.PressKey(target, r); }, r.value("timeoutMs", kEngineTimeoutMs));
        if (!reply) return Error("the engine thread did not answer in time");
        (*reply)["browser"] = target->id;
        return *reply;
    }

    // Everything below is about one browser (and one of its frames: 0 or none is the main one).
    auto b = e.FindBrowser(r.value("browser", 0));
    if (!b) return Error("no such browser");
    // May be null. Requests that cannot do without a frame test it themselves; the others pass it
    // on or ignore it.
    auto f = e.FindFrame(b, r.value("frame", int64_t(0)));

    if (op == "frames") {
        json list = json::array();
        std::lock_guard<std::mutex> lock(e.mu);
        for (const auto& frame : b->frames) list.push_back(e.FrameJson(*frame));
        return {{"frames", list}};
    }
    if (op == "call" || op == "get" || op == "delete" || op == "keys" || op == "forgeMessage") {
        if (!f) return Error("no such frame");
        json forward = r;
        // The render process gets the frame's real id in place of a 0 or a missing one. The
        // client's "id" and the browser number mean nothing there and are removed; Run puts "id"
        // back on the reply.
        forward["frame"] = f->id;
        forward.erase("id");
        forward.erase("browser");
        auto reply = b->renderer->Request(forward, r.value("timeoutMs", kEngineTimeoutMs));
        if (!reply) return Error("the render process did not answer");
        // These two fields belong to the exchange with the render process and are kept from the
        // client.
        reply->erase("op");
        reply->erase("req");
        return *reply;
    }
    if (op == "addFrame") {
        std::wstring url = JsonWString(r, "url", L"about:blank");
        std::wstring name = JsonWString(r, "name");
        auto id = e.Invoke(
            [&e, b, url, name]() -> int64_t {
                SimFrameRef frame;
                {
                    std::lock_guard<std::mutex> lock(e.mu);
                    // Checked again on the engine thread, as the browser may have begun to close
                    // since the lookup. 0 stands for that failure, so real frame ids must differ
                    // from it.
                    if (b->phase != SimBrowser::Phase::Open || b->frames.empty()) return 0;
                    frame = std::make_shared<SimFrame>(e, b, e.nextFrameId++, false, name);
                    b->frames.push_back(frame);
                }
                // Noted before the navigation, so the journal shows the frame attached ahead of
                // its loading; the lock has been released by now.
                e.Note("frameAttached", b.get(), {{"frame", frame->id}, {"url", ToUtf8(url)}});
                e.Navigate(b, frame, url, Engine::Nav::New);
                return frame->id;
            },
            kEngineTimeoutMs);
        if (!id) return Error("the engine thread did not answer");
        if (*id == 0) return Error("the browser is not open");
        return {{"frame", *id}};
    }

    // Requests that raise events without waiting for their handlers.
    auto post = [&](std::function<void()> fn) -> json {
        // Handle may have returned before the task runs, so tasks take their values by copy; only
        // e is by reference, and it names the engine, not a local.
        if (!e.Post(std::move(fn))) return Error("the engine no longer runs");
        return {};
    };
    if (op == "navigate") {
        if (!f) return Error("no such frame");
        std::wstring url = JsonWString(r, "url");
        bool gesture = r.value("userGesture", false), redirect = r.value("isRedirect", false);
        return post([&e, b, f, url, gesture, redirect] { e.Navigate(b, f, url, Engine::Nav::New, gesture, redirect); });
    }
    if (op == "reload") {
        b->Reload();
        return {};
    }
    if (op == "endRenderer") {
        const std::string how = r.value("status", "crashed");
        const bool normal = how == "normal";
        const TCefTerminationStatus status = StatusNamed(how);
        std::shared_ptr<RendererLink> link;
        {
            // The flag and the link are read together, and the copied pointer keeps the link alive
            // after the lock is gone.
            std::lock_guard<std::mutex> lock(e.mu);
            if (!b->rendererGone) link = b->renderer;
        }
        if (!link || !link->Pid()) return Error("the browser has no running render process");
        // Read before the process is ended, for the reply.
        DWORD pid = link->Pid();
        if (normal)
            link->EndNormally();
        else
            link->End(status);
        return {{"pid", pid}};
    }
    if (op == "fullscreen") {
        bool enter = r.value("enter", true);
        return post([&e, b, enter] { e.FullscreenChanged(b, enter, "page"); });
    }
    if (op == "pageKeys") {
        std::lock_guard<std::mutex> lock(e.mu);
        // Copy and clear happen under one lock, so no key can slip in between and be lost.
        json keys = b->pageKeys;
        if (r.value("clear", false)) b->pageKeys = json::array();
        return {{"keys", keys}};
    }
    if (op == "close") {
        return post([&e, b] { e.CloseBrowserNow(b); });
    }
    if (op == "loadError") {
        if (!f) return Error("no such frame");
        // The default code and the default text below describe the same error; a request that
        // changes one should give the other as well.
        int code = r.value("errorCode", -105);
        std::wstring text = JsonWString(r, "errorText", L"ERR_NAME_NOT_RESOLVED");
        std::wstring url = JsonWString(r, "failedUrl", f->GetURL());
        return post([&e, b, f, code, text, url] { e.FireLoadError(b, f, code, text, url); });
    }
    if (op == "title") {
        std::wstring title = JsonWString(r, "title");
        return post([&e, b, title] { e.TitleChanged(b, title); });
    }
    if (op == "status") {
        std::wstring text = JsonWString(r, "text");
        return post([&e, b, text] {
            bool had = e.Raise(*b, "OnStatusMessage", &TChromium::OnStatusMessage, b, text);
            // Written once the handler has returned, so a test that sees it knows the handler is
            // done; "handler" tells whether there was one.
            e.Note("statusMessage", b.get(), {{"value", ToUtf8(text)}, {"handler", had}});
        });
    }
    if (op == "favicons") {
        std::vector<std::wstring> urls;
        // Entries that are not strings are skipped, and without a list the event is still raised,
        // with no addresses.
        if (r.contains("urls") && r["urls"].is_array())
            for (const auto& u : r["urls"])
                if (u.is_string()) urls.push_back(FromUtf8(u.get<std::string>()));
        return post([&e, b, urls] {
            bool had = e.Raise(*b, "OnFavIconUrlChange", &TChromium::OnFavIconUrlChange, b, urls);
            json list = json::array();
            for (const auto& u : urls) list.push_back(ToUtf8(u));
            e.Note("favIconUrlChange", b.get(), {{"urls", list}, {"handler", had}});
        });
    }

    // Requests that answer with what the handlers decided.
    auto invoke = [&](std::function<json()> fn) -> json {
        // The time a handler takes counts towards the wait: one that shows a modal box for longer
        // gives the error reply, though it may still be running.
        auto reply = e.Invoke(std::move(fn), r.value("timeoutMs", kEngineTimeoutMs));
        return reply ? *reply : Error("the engine thread did not answer in time");
    };
    if (op == "popup") return invoke([&e, b, f, r] { return e.Popup(b, f, r); });
    // documentPictureInPicture.requestWindow(): the real engine asks for its window as a pop-up
    // of its own disposition, with a blank address and no name.
    if (op == "pictureInPicture")
        return invoke([&e, b, f] {
            return e.Popup(b, f, {{"url", "about:blank"}, {"disposition", WOD_NEW_PICTURE_IN_PICTURE}, {"userGesture", true}});
        });
    if (op == "openUrlFromTab") return invoke([&e, b, f, r] { return e.OpenUrlFromTab(b, f, r); });
    if (op == "clickLink") return invoke([&e, b, f, r] { return e.ClickLink(b, f, r); });
    if (op == "drop") return invoke([&e, b, r] { return e.DragAndDrop(b, r); });
    if (op == "contextMenu") return invoke([&e, b, f, r] { return e.ContextMenu(b, f, r); });
    if (op == "contextMenuCommand") return invoke([&e, b, r] { return e.ContextMenuCommand(b, r); });
    if (op == "download") return invoke([&e, b, r] { return e.Download(b, r); });
    // Goes straight to the named browser, whichever window has the keyboard focus; "type" is the
    // one that depends on it.
    if (op == "key") return invoke([&e, b, r] { return e.PressKey(b, r); });
    return Error("unknown op '" + op + "'");
}

} // namespace sim
