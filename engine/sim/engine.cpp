// The engine thread, browser creation, page loads and the two-phase close.
#include "engine/sim/engine.h"

#include "common/base64.h"
#include "common/fileurl.h"
#include "common/uCommonFunction.h"

#include <shlobj.h>

#include <algorithm>
#include <cwctype>

namespace sim {

namespace {

// Posted to the engine's message window with a heap-allocated std::function in lParam. Post
// allocates it and MessageWndProc runs and frees it, so nothing else may send this message with a
// different lParam.
const UINT WM_ENGINE_TASK = WM_APP + 0x100;
// Shares its id space with the timers RunLater makes on the same window. An id used by both would
// run the context start and the delayed call on one tick.
const UINT_PTR kContextTimer = 1;
// Set by Start before the engine thread exists and cleared by Stop or by a failed start. It is
// atomic because Running() can be called from threads other than the one that starts the engine.
std::atomic<Engine*> g_running{nullptr};

// Milliseconds between the engine thread's start and OnContextInitialized. Unset, too long, not
// wholly a number or above 600000 all give 300: "250" is taken as 250, while "250ms" falls back
// because parsing stops before the end of the text. Too large a value is replaced by the default,
// not capped.
DWORD ContextDelayFromEnvironment() {
    wchar_t text[32];
    DWORD n = GetEnvironmentVariableW(L"SIMCEF_CONTEXT_DELAY_MS", text, 32);
    if (n == 0 || n >= 32) return 300;
    wchar_t* end = nullptr;
    unsigned long v = wcstoul(text, &end, 10);
    if (end == text || *end != L'\0' || v > 600000) return 300;
    return static_cast<DWORD>(v);
}

const char* ActionName(TCefCloseBrowserAction a) {
    switch (a) {
    case cbaClose: return "close";
    case cbaDelay: return "delay";
    default: return "cancel";
    }
}

// The machine a file: address reaches, as the engine on Windows opens it: its host
// ("file://host/share/x", localhost aside), or a path that is a share once decoded
// ("file:////host/share/x", "file:///%5C%5Chost/share/x"); empty for anything else.
std::wstring ShareHostOf(const std::wstring& url) {
    if (!IsFileUrl(url)) return L"";
    std::wstring path;
    bool share = false;
    // The share host lies between the two leading backslashes and the next one. For \\host\share\x
    // the next backslash is at index 6, so substr(2, 4) gives "host". A path on a local drive
    // gives no host.
    if (common::PathFromFileUrl(url, path, share)) return share ? path.substr(2, path.find(L'\\', 2) - 2) : L"";
    // Reached when the address does not convert to a path. What follows the five characters of
    // "file:" is read directly, with backslashes counted as slashes, and it names a host only if
    // it begins with two of them.
    std::wstring rest = url.substr(5);
    for (auto& c : rest)
        if (c == L'\\') c = L'/';
    if (rest.rfind(L"//", 0) != 0) return L"";
    // With no further slash, find returns npos, and npos - 2 is still long enough for substr to
    // take everything to the end, so a bare host is found too.
    std::wstring host = rest.substr(2, rest.find(L'/', 2) - 2);
    return _wcsicmp(host.c_str(), L"localhost") == 0 ? L"" : host;
}

// Works on bytes, so a multi-byte UTF-8 character written as several %XX groups comes out whole. A
// percent sign without two hex digits after it is copied as it stands, and a plus sign stays a
// plus sign.
std::string PercentDecode(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && isxdigit(uint8_t(in[i + 1])) && isxdigit(uint8_t(in[i + 2]))) {
            out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// A title as the page's document reports it: character references decoded, white space
// collapsed and trimmed.
std::wstring DecodeTitleText(const std::string& raw) {
    std::wstring text = FromUtf8(raw), out;
    static const struct { const wchar_t* name; wchar_t c; } kNamed[] = {
        {L"amp", L'&'}, {L"lt", L'<'}, {L"gt", L'>'}, {L"quot", L'"'}, {L"apos", L'\''}, {L"nbsp", 0xA0}};
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&') {
            size_t semi = text.find(L';', i);
            // A reference is looked for only when its semicolon is at most ten characters after
            // the ampersand, so a stray ampersand in ordinary text does not swallow a distant
            // semicolon. Whatever is not recognised is kept literally.
            if (semi != std::wstring::npos && semi - i <= 10) {
                std::wstring ref = text.substr(i + 1, semi - i - 1);
                unsigned long code = 0;
                bool known = false;
                if (ref.size() > 1 && ref[0] == L'#') {
                    bool hex = ref[1] == L'x' || ref[1] == L'X';
                    wchar_t* end = nullptr;
                    std::wstring digits = ref.substr(hex ? 2 : 1);
                    code = wcstoul(digits.c_str(), &end, hex ? 16 : 10);
                    // Only codes that fit one UTF-16 unit below the surrogate range are decoded.
                    // "&#x41;" leaves the digits "41", read as hex 0x41, and gives "A";
                    // "&#x1F600;" is beyond the range and stays as text.
                    known = !digits.empty() && end && *end == 0 && code > 0 && code < 0xD800;
                } else {
                    for (const auto& n : kNamed)
                        if (ref == n.name) code = n.c, known = true;
                }
                if (known) {
                    out += static_cast<wchar_t>(code);
                    // Jumping to the semicolon means each reference is decoded once: "&amp;lt;"
                    // becomes "&lt;" and not "<".
                    i = semi;
                    continue;
                }
            }
        }
        out += text[i];
    }
    // Collapsing comes after decoding, so a space written as "&#32;" collapses like a typed one.
    // The no-break space 0xA0 is not among the characters tested, so "&nbsp;" survives, even at
    // the ends.
    std::wstring collapsed;
    for (wchar_t c : out) {
        bool space = c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f';
        if (space) {
            if (!collapsed.empty() && collapsed.back() != L' ') collapsed += L' ';
        } else {
            collapsed += c;
        }
    }
    if (!collapsed.empty() && collapsed.back() == L' ') collapsed.pop_back();
    return collapsed;
}

} // namespace

// An optional delay in milliseconds: unset or too long for the buffer gives 0, meaning no delay.
// Unlike ContextDelayFromEnvironment it accepts trailing text and caps large values, so "250ms" is
// 250 and "90000" becomes 60000.
DWORD DelayFromEnvironment(const wchar_t* name) {
    wchar_t text[16];
    const DWORD n = GetEnvironmentVariableW(name, text, 16);
    if (n == 0 || n >= 16) return 0;
    const unsigned long v = wcstoul(text, nullptr, 10);
    return v > 60000 ? 60000 : static_cast<DWORD>(v);
}

Engine* Engine::Running() { return g_running.load(); }

// Both the running engine and a second start of the program must arrive at the same name, since it
// is the title of the message window one looks for. The user data folder is used first, then the
// cache folder, then the program's own path, so two programs sharing a folder also share a name.
std::wstring SingletonName(const TCefApplication& app) {
    std::wstring folder = app.UserDataPath().empty() ? app.Cache() : app.UserDataPath();
    if (folder.empty()) folder = GetAppExeName();
    // Windows paths ignore case, so the folder is lowered before hashing; otherwise the same
    // folder typed with other capitals would give another name.
    for (auto& c : folder) c = static_cast<wchar_t>(std::towlower(c));
    // FNV-1a: a kernel object name may not hold backslashes.
    uint64_t h = 1469598103934665603ull;
    for (wchar_t c : folder) {
        h ^= static_cast<uint16_t>(c);
        h *= 1099511628211ull;
    }
    wchar_t text[40];
    // The prefix is 17 characters and the hash is padded to 16 hex digits, so the name takes 34 of
    // the 40 places with its terminator.
    swprintf(text, 40, L"simcef-singleton.%016llx", static_cast<unsigned long long>(h));
    return text;
}

Engine::Engine(TCefApplication& application) : app(application) {
    exePath = GetAppExeName();
}

// Only closes the handles; it neither ends nor waits for the thread. The thread works through this
// object, so Stop has to have run first.
Engine::~Engine() {
    if (thread_) CloseHandle(thread_);
    if (started_) CloseHandle(started_);
}

// Returns once the engine thread has its message window, not once the context is ready:
// OnContextInitialized comes later from a timer, and RequestBrowser refuses until then.
bool Engine::Start() {
    contextDelayMs_ = ContextDelayFromEnvironment();
    // The engine makes its data folders at start; failing to is not fatal.
    for (const auto& folder : {app.UserDataPath(), app.Cache()})
        if (!folder.empty()) SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);

    wchar_t name[256];
    DWORD n = GetEnvironmentVariableW(L"SIMCEF_DRIVER", name, 256);
    bool driven = n > 0 && n < 256;
    // Journalling is switched on before the thread starts, so that the entries written during
    // start-up are not missed.
    if (driven) Journal::Enable();

    g_running = this;
    started_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    thread_ = CreateThread(nullptr, 0, &Engine::ThreadMain, this, 0, &id);
    // Three failures end here: no thread, no signal within ten seconds, and a signal without a
    // window. The last is possible because ThreadBody sets the event even when creating the window
    // failed.
    if (!thread_ || WaitForSingleObject(started_, 10000) != WAIT_OBJECT_0 || !window_.load()) {
        g_running = nullptr;
        return false;
    }
    journal.Add("engineStarted", {{"pid", GetCurrentProcessId()}, {"contextDelayMs", contextDelayMs_},
                                  {"singleton", ToUtf8(SingletonName(app))}});

    if (driven) {
        // The driver begins only after the message window exists, because Post refuses work
        // without one.
        driver_ = std::make_unique<Driver>(*this, std::wstring(name, n));
        driver_->Start();
    }
    return true;
}

// The shutdown order matters: the renderers are told to stop, the message loop ends, the renderers
// get time to finish, and the driver goes last. It must be called from a thread other than the
// engine's, since it waits for that one to end.
void Engine::Stop() {
    std::vector<std::shared_ptr<RendererLink>> links;
    {
        std::lock_guard<std::mutex> lock(mu);
        for (auto& [id, b] : browsers)
            if (b->renderer) links.push_back(b->renderer);
    }
    // The links were copied under mu and are stopped without it, so a renderer's report that needs
    // mu can still get through meanwhile.
    for (auto& link : links) link->Stop();
    // PostQuitMessage acts on the thread that calls it, so it has to be posted to the engine
    // thread. Tasks queued before it still run first.
    Post([] { PostQuitMessage(0); });
    if (thread_) WaitForSingleObject(thread_, 5000);
    // Renderers end on their own once their pipes close; give them a moment to say so.
    ULONGLONG deadline = GetTickCount64() + 4000;
    // One four-second deadline covers all the links together, so many slow renderers do not add up
    // to a longer shutdown.
    for (auto& link : links)
        while (!link->Finished() && GetTickCount64() < deadline) Sleep(10);
    // Last, so that a test reading to the end gets every entry: an event's handler may end the
    // program before the engine thread has written the event itself (a browser's last close).
    if (driver_) driver_->Stop();
    window_ = nullptr;
    g_running = nullptr;
}

DWORD WINAPI Engine::ThreadMain(void* self) {
    static_cast<Engine*>(self)->ThreadBody();
    return 0;
}

void Engine::ThreadBody() {
    threadId_ = GetCurrentThreadId();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = &Engine::MessageWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"SimCefEngineMessages";
    RegisterClassExW(&wc);
    // Named after the data folder, so another start of the program with that folder finds us.
    HWND w = CreateWindowExW(0, wc.lpszClassName, SingletonName(app).c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             instance, this);
    window_ = w;
    // This timer starts the context after the configured delay. It fires only through the message
    // loop below, so ContextInitialisedNow runs on the engine thread.
    if (w) SetTimer(w, kContextTimer, contextDelayMs_, nullptr);
    // Signalled after window_ is stored, because Start reads window_ as soon as it wakes. It is
    // also signalled on failure, which spares Start the full ten-second wait.
    SetEvent(started_);
    if (!w) return;

    MSG msg;
    // Takes messages for every window of this thread, browser windows included. Comparing with > 0
    // ends the loop both on WM_QUIT, which gives 0, and on an error, which gives -1.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Cleared before the window goes, so that Post and RunLater calls which look from now on turn
    // work away.
    window_ = nullptr;
    DestroyWindow(w);
    // Run what is still queued so every posted callable is freed.
    while (PeekMessageW(&msg, w, WM_ENGINE_TASK, WM_ENGINE_TASK, PM_REMOVE))
        delete reinterpret_cast<std::function<void()>*>(msg.lParam);
}

// Everything the engine thread is asked to do arrives here: posted tasks, another start's command
// line and timers. Handlers run inside it, and one that shows a modal box lets it be entered again
// before the first call has returned.
LRESULT CALLBACK Engine::MessageWndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE)
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    // Null until WM_NCCREATE has stored the engine, and Windows sends some messages before that
    // one, hence the tests of self below.
    auto* self = reinterpret_cast<Engine*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (msg == WM_ENGINE_TASK) {
        // Takes ownership before the call, so the callable is freed however the call ends.
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(l));
        if (fn && *fn) (*fn)();
        return 0;
    }
    if (msg == WM_COPYDATA && self) {
        // Another start of this program with our data folder: its command line, as JSON.
        auto* data = reinterpret_cast<COPYDATASTRUCT*>(l);
        if (!data || data->dwData != kRelaunchRecord || !data->lpData) return 0;
        // Parsing with exceptions off turns malformed text into a discarded value, which is not an
        // object and so is answered with 0. The length comes from cbData, so the text needs no
        // terminator.
        json request = json::parse(std::string(static_cast<const char*>(data->lpData), data->cbData), nullptr, false);
        if (!request.is_object()) return 0;
        return self->Relaunched(request) ? 2 : 1;  // nonzero: we are there and answered
    }
    if (msg == WM_TIMER && self) {
        // Windows timers repeat, while every timer here is meant to fire once. It is killed before
        // the work runs, so a handler that pumps messages does not see it again.
        KillTimer(h, w);
        if (w == kContextTimer) self->ContextInitialisedNow();
        auto later = self->later_.find(w);
        if (later != self->later_.end()) {
            // Moved out and erased before the call, because the callable may itself use RunLater
            // or pump messages and so change later_.
            auto fn = std::move(later->second);
            self->later_.erase(later);
            if (fn) fn();
        }
        return 0;
    }
    return DefWindowProcW(h, msg, w, l);
}

// True means the task was queued, not that it has run. Tasks run on the engine thread in the order
// they were posted, even when posted from that thread itself, so a posted task never runs inside
// the caller.
bool Engine::Post(std::function<void()> fn) {
    HWND w = window_.load();
    if (!w) return false;
    // The message owns this copy once PostMessageW succeeds. If it fails, nobody will receive the
    // pointer and it is freed here.
    auto* heap = new std::function<void()>(std::move(fn));
    if (PostMessageW(w, WM_ENGINE_TASK, 0, reinterpret_cast<LPARAM>(heap))) return true;
    delete heap;
    return false;
}

// later_ has no lock and belongs to the engine thread, and a window's timers must be set by the
// thread that owns it, so other callers are sent over through Post. Their delay counts from when
// that task runs. If no timer can be set, the callable is dropped.
void Engine::RunLater(DWORD ms, std::function<void()> fn) {
    if (!OnEngineThread()) {
        Post([this, ms, fn = std::move(fn)]() mutable { RunLater(ms, std::move(fn)); });
        return;
    }
    HWND w = window_.load();
    if (!w) return;
    const UINT_PTR id = nextLater_++;
    later_[id] = std::move(fn);
    if (!SetTimer(w, id, ms, nullptr)) later_.erase(id);
}

void Engine::ContextInitialisedNow() {
    // Set before the handler runs, because RequestBrowser checks it and the handler is the natural
    // place to ask for the first browser.
    contextReady_ = true;
    journal.Add("contextInitialized", {{"onEngineThread", OnEngineThread()}});
    if (!app.OnContextInitialized) return;
    // Nothing thrown by the program's handler may travel on through the window procedure and the
    // message loop, so it is journalled and the engine carries on.
    try {
        app.OnContextInitialized();
    } catch (const std::exception& e) {
        journal.Add("handlerException", {{"handler", "OnContextInitialized"}, {"what", e.what()}});
    } catch (...) {
        journal.Add("handlerException", {{"handler", "OnContextInitialized"}});
    }
}

// Locks the client for its name, so the caller must not hold that lock already. CloseBrowserNow
// calls this with mu held, which fixes the lock order as mu first and the client's lock second;
// code holding a client's lock must not then take mu.
void Engine::Note(const std::string& event, const SimBrowser* b, json fields) {
    if (b) {
        fields["browser"] = b->id;
        fields["client"] = b->client ? b->client->id : 0;
        if (b->client) {
            std::lock_guard<std::mutex> lock(b->client->lock);
            fields["clientName"] = ToUtf8(b->client->name);
        }
    }
    fields["onEngineThread"] = OnEngineThread();
    journal.Add(event, std::move(fields));
}

// ---------------------------------------------------------------------------------------
// Lookups and views for the driver.

SimBrowserRef Engine::FindBrowser(int id) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = browsers.find(id);
    return it == browsers.end() ? nullptr : it->second;
}

// The result can be stale: the frame is kept alive by the reference, but a navigation may detach
// it at once. Callers that act on it check f->valid as well.
SimFrameRef Engine::FindFrame(const SimBrowserRef& b, int64_t frameId) {
    if (!b) return nullptr;
    std::lock_guard<std::mutex> lock(mu);
    // Id 0 stands for the main frame, which is always kept at the front of the list: NewBrowser
    // puts it there, and Navigate and RendererGone cut the list back to that one entry.
    if (frameId == 0) return b->frames.empty() ? nullptr : b->frames.front();
    for (const auto& f : b->frames)
        if (f->id == frameId) return f;
    return nullptr;
}

json Engine::BrowserJson(const SimBrowser& b) {
    json j{{"id", b.id},
           {"hwnd", reinterpret_cast<int64_t>(b.hwnd)},
           {"parent", reinterpret_cast<int64_t>(b.parent)},
           {"popup", b.popup},
           {"devTools", b.devTools},
           {"url", ToUtf8(b.url)},
           {"title", ToUtf8(b.title)},
           {"loading", b.loading},
           {"client", b.client ? b.client->id : 0},
           {"rendererPid", b.renderer ? b.renderer->Pid() : 0},
           {"rendererGone", b.rendererGone},
           {"fullscreen", b.fullscreen},
           {"zoomLevel", b.zoomLevel}};
    // Indexed by the numeric value of the phase, so the names must stay in the order of
    // SimBrowser::Phase, with one for each value.
    const char* phases[] = {"creating", "open", "closeAsked", "waitingForParent", "destroying", "closed"};
    j["phase"] = phases[static_cast<int>(b.phase)];
    if (b.client) {
        std::lock_guard<std::mutex> lock(b.client->lock);
        j["clientName"] = ToUtf8(b.client->name);
    }
    return j;
}

json Engine::FrameJson(const SimFrame& f) {
    return {{"id", f.id}, {"main", f.main}, {"url", ToUtf8(f.url)}, {"name", ToUtf8(f.name)}, {"valid", f.valid.load()}};
}

// For "data:text/html,<title>A%26amp%3BB</title>" the percent decoding gives "A&amp;B" and
// DecodeTitleText then gives "A&B". A data: page without a comma or a complete title element falls
// back to its address, like any other page.
std::wstring Engine::TitleFor(const std::wstring& url) {
    // A data: page has its <title>; any other page shows its address until it says otherwise.
    if (url.rfind(L"data:", 0) != 0) return url;
    std::string u = ToUtf8(url);
    size_t comma = u.find(',');
    if (comma == std::string::npos) return url;
    // The part between "data:" and the first comma, such as "text/html;base64", decides how the
    // rest is decoded.
    std::string meta = u.substr(5, comma - 5);
    std::string body = meta.find(";base64") != std::string::npos ? common::Base64Decode(u.substr(comma + 1))
                                                                   : PercentDecode(u.substr(comma + 1));
    // The search runs on a lowered copy so that <TITLE> is found too. Lowering byte by byte keeps
    // the length, so positions found in the copy can be used to cut the original, with its
    // capitals intact.
    std::string lower = body;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t open = lower.find("<title>");
    size_t close = open == std::string::npos ? open : lower.find("</title>", open);
    if (close == std::string::npos) return url;
    return DecodeTitleText(body.substr(open + 7, close - open - 7));
}

// ---------------------------------------------------------------------------------------
// Creation.

bool Engine::RequestBrowser(const std::shared_ptr<TCefClientLink>& client, HWND parent, const std::wstring& url,
                            const std::wstring& windowName) {
    // Refuses before OnContextInitialized. The parent is checked again in CreateBrowserNow, since
    // it may be destroyed while the task waits in the queue.
    if (!contextReady_ || !IsWindow(parent)) return false;
    {
        std::lock_guard<std::mutex> lock(client->lock);
        // A client gets one browser through this call. The creating count claims the place at
        // once, so a second call made before the window exists is refused as well.
        if (!client->browsers.empty() || client->creating > 0) return false;
        ++client->creating;
    }
    auto self = this;
    bool posted = Post([self, client, parent, url, windowName] {
        RECT r{0, 0, 0, 0};
        GetClientRect(parent, &r);
        auto b = self->NewBrowser(client, false, false);
        self->CreateBrowserNow(b, parent, r, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP,
                               true, windowName, url);
    });
    // The task will never run, so the claim is given back here. Otherwise CreateBrowserNow gives
    // it back, whether it succeeds or fails.
    if (!posted) {
        std::lock_guard<std::mutex> lock(client->lock);
        --client->creating;
    }
    return posted;
}

// Registers the browser with its main frame and a fresh render process, still without a window. It
// does not touch client->creating: whoever goes on to CreateBrowserNow must have raised that
// count.
SimBrowserRef Engine::NewBrowser(const std::shared_ptr<TCefClientLink>& client, bool popup, bool devTools) {
    auto b = std::make_shared<SimBrowser>(*this, nextBrowserId_++, client, popup, devTools);
    auto link = std::make_shared<RendererLink>(*this, b->id);
    {
        // The browser is in the map before its renderer starts, so that reports, which carry only
        // the browser's id, can find it.
        std::lock_guard<std::mutex> lock(mu);
        b->frames.push_back(std::make_shared<SimFrame>(*this, b, nextFrameId++, true, L""));
        b->renderer = link;
        browsers[b->id] = b;
    }
    link->Start();  // the render process starts while the window is made
    return b;
}

// Makes the window, raises OnAfterCreated and then starts the first load. It must run on the
// engine thread, whose message loop serves the window. A failure is only journalled, since
// RequestBrowser has long returned true.
void Engine::CreateBrowserNow(const SimBrowserRef& b, HWND parent, RECT r, DWORD style, bool child,
                              const std::wstring& windowName, const std::wstring& url) {
    HWND hwnd = nullptr;
    if (!child || IsWindow(parent)) {
        int x = r.left, y = r.top, w = r.right - r.left, h = r.bottom - r.top;
        // A popup without a usable width lets Windows choose its position and size. A child always
        // takes the rectangle given.
        if (!child && w <= 0) x = y = w = h = CW_USEDEFAULT;
        auto* self = new std::weak_ptr<SimBrowser>(b);  // freed at WM_NCDESTROY
        // WS_EX_NOPARENTNOTIFY keeps Windows from sending the host's window, which may belong to
        // another thread, a WM_PARENTNOTIFY when the child is created or destroyed. A popup
        // without a name takes its address as the window title.
        hwnd = CreateWindowExW(child ? WS_EX_NOPARENTNOTIFY : 0, L"CefBrowserWindow",
                               windowName.empty() && !child ? url.c_str() : windowName.c_str(), style, x, y, w, h,
                               child ? parent : nullptr, nullptr, GetModuleHandleW(nullptr), self);
        if (!hwnd) delete self;
    }
    if (!hwnd) {
        Note("createBrowserFailed", b.get(), {{"parent", reinterpret_cast<int64_t>(parent)}});
        {
            std::lock_guard<std::mutex> lock(b->client->lock);
            --b->client->creating;
        }
        // Undoes what NewBrowser registered. With the id gone from the map, anything the renderer
        // still reports finds no browser and is ignored.
        std::shared_ptr<RendererLink> link;
        {
            std::lock_guard<std::mutex> lock(mu);
            b->phase = SimBrowser::Phase::Closed;
            browsers.erase(b->id);
            link = b->renderer;
        }
        if (link) link->Stop();
        return;
    }
    {
        // The phase becomes Open before OnAfterCreated runs, so that a handler which closes the
        // browser or navigates it passes the phase checks.
        std::lock_guard<std::mutex> lock(mu);
        b->hwnd = hwnd;
        b->parent = child ? parent : nullptr;
        b->phase = SimBrowser::Phase::Open;
    }
    // Windows joins the input of a child window's thread to its parent's, so that the engine
    // can give the browser's window the keyboard focus inside the program's window.
    if (child) {
        const DWORD parentThread = GetWindowThreadProcessId(parent, nullptr);
        // A parent on this same thread needs no attaching, and a thread id of 0 means the parent
        // has gone meanwhile.
        if (parentThread && parentThread != GetCurrentThreadId()) AttachThreadInput(GetCurrentThreadId(), parentThread, TRUE);
    }
    {
        // The claim is released and the browser listed under one lock, so RequestBrowser never
        // sees the client as free in between.
        std::lock_guard<std::mutex> lock(b->client->lock);
        --b->client->creating;
        b->client->browsers.push_back({b, b->devTools});
    }
    bool had = false;
    Dispatch(*b, "OnAfterCreated", [&](TChromium& c) {
        {
            std::lock_guard<std::mutex> lock(b->client->lock);
            b->client->name = c.Name;
        }
        if (c.OnAfterCreated) {
            had = true;
            c.OnAfterCreated(b);
        }
    });
    Note("afterCreated", b.get(),
         {{"hwnd", reinterpret_cast<int64_t>(hwnd)}, {"parent", reinterpret_cast<int64_t>(child ? parent : nullptr)},
          {"popup", b->popup}, {"devTools", b->devTools}, {"handler", had}});
    std::optional<TCefTerminationStatus> cut;
    {
        std::lock_guard<std::mutex> lock(mu);
        // Taken and cleared in one step, so the arranged early end applies to this first
        // navigation alone.
        cut = std::exchange(b->endDuringFirstNavigation, std::nullopt);
    }
    if (cut)
        FirstNavigationCutShort(b, url.empty() ? L"about:blank" : url, *cut);
    else
        Navigate(b, FindFrame(b, 0), url.empty() ? L"about:blank" : url, Nav::New);
}

// ---------------------------------------------------------------------------------------
// Loads. Each frame load makes a fresh script context in the renderer; the load ends when
// the renderer reports it.

bool Engine::CommitsWithoutRequest(const std::wstring& url) {
    for (const wchar_t* local : {L"about:blank", L"about:srcdoc"}) {
        const size_t n = wcslen(local);
        // The character after the name decides: "about:blank#top" matches, "about:blankets" does
        // not. Case is ignored.
        if (_wcsnicmp(url.c_str(), local, n) == 0 && (url.size() == n || url[n] == L'?' || url[n] == L'#')) return true;
    }
    return false;
}

// Returns true when the handler cancels. cancel starts as false, so without a handler the
// navigation goes ahead.
bool Engine::BeforeBrowse(const SimBrowserRef& b, const SimFrameRef& f, const std::wstring& url, bool userGesture,
                          bool isRedirect) {
    bool cancel = false;
    bool had = Raise(*b, "OnBeforeBrowse", &TChromium::OnBeforeBrowse, b, f, url, userGesture, isRedirect, cancel);
    Note("beforeBrowse", b.get(), {{"frame", f->id}, {"main", f->main}, {"url", ToUtf8(url)}, {"userGesture", userGesture},
                                   {"isRedirect", isRedirect}, {"cancelled", cancel}, {"handler", had}});
    return cancel;
}

// Puts the frame's new state in place under mu, raises the events without it, and finally asks the
// renderer for a script context. The load ends later in ContextCreated, in StopLoading, or when
// the renderer goes. Handlers may call back into the engine, so mu must not be held by the caller.
void Engine::Navigate(const SimBrowserRef& b, const SimFrameRef& f, const std::wstring& url, Nav kind,
                      bool userGesture, bool isRedirect) {
    if (!b || !f) return;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (b->phase != SimBrowser::Phase::Open && b->phase != SimBrowser::Phase::CloseAsked) return;
        if (!f->valid) return;
    }
    // A cancelled navigation leaves the frame as it was and is reported as aborted. As in the real
    // engine, about:blank and about:srcdoc commit without asking: they make no request.
    if (!CommitsWithoutRequest(url) && BeforeBrowse(b, f, url, userGesture, isRedirect)) {
        FireLoadError(b, f, -3, L"ERR_ABORTED", url);
        return;
    }
    // On Windows the engine opens a share's file: address through the share: a connection to
    // its machine, handing it the user's credentials, before anything loads.
    if (std::wstring host = ShareHostOf(url); !host.empty()) Note("shareOpened", b.get(), {{"frame", f->id}, {"host", ToUtf8(host)}});
    std::wstring abortedUrl;
    bool aborted = false, wasLoading = false;
    std::vector<SimFrameRef> detached;
    uint64_t load = 0;
    HWND hwnd = nullptr;
    std::shared_ptr<RendererLink> fresh;
    {
        std::lock_guard<std::mutex> lock(mu);
        // Checked a second time because the OnBeforeBrowse handler ran without the lock and may
        // have closed the browser or replaced the frame.
        if (b->phase != SimBrowser::Phase::Open && b->phase != SimBrowser::Phase::CloseAsked) return;
        if (!f->valid) return;
        if (b->rendererGone && f->main) {
            // A load after the render process went starts a new one.
            fresh = std::make_shared<RendererLink>(*this, b->id);
            b->renderer = fresh;
            b->rendererGone = false;
        }
        // The frame still has an unfinished load. Its address has to be saved before f->url is
        // overwritten, since the abort event must name the load that failed.
        if (f->pendingLoad) {
            aborted = true;
            abortedUrl = f->url;
        }
        // Identifies this load in the renderer's answer. The value 0 in pendingLoad means that
        // nothing is pending, so it can never serve as a load number.
        load = nextLoad++;
        f->url = url;
        f->pendingLoad = load;
        if (f->main) {
            // A new document has only its main frame until the page (the driver) adds more.
            for (size_t i = 1; i < b->frames.size(); ++i) {
                // Program code may still hold references to these frames, so they are marked
                // invalid as well as being dropped from the list.
                b->frames[i]->valid = false;
                detached.push_back(b->frames[i]);
            }
            b->frames.resize(1);
            b->url = url;
            b->title.clear();
            if (kind == Nav::New) {
                // A new navigation discards the entries ahead of the current one. With four
                // entries and historyIndex 1 the list is cut to two, the address is appended, and
                // the index becomes 2. An index of -1 keeps none. Other kinds of navigation leave
                // the history alone here.
                b->history.resize(static_cast<size_t>(b->historyIndex + 1));
                b->history.push_back(url);
                b->historyIndex = static_cast<int>(b->history.size()) - 1;
            }
        }
        wasLoading = b->loading;
        b->loading = true;
        hwnd = b->hwnd;
    }
    // Started only after b->renderer points to it, because RendererGone ignores a link that is not
    // the browser's current one.
    if (fresh) fresh->Start();
    // Raised after the new state is stored, so the handler sees the frame already at its new
    // address and gets the old one as the failed address.
    if (aborted) FireLoadError(b, f, -3, L"ERR_ABORTED", abortedUrl);
    for (const auto& d : detached) {
        b->renderer->Send({{"op", "detachFrame"}, {"frame", d->id}});
        Note("frameDetached", b.get(), {{"frame", d->id}});
    }
    if (f->main) {
        auto addressChanged = [this, b, f, url, hwnd] {
            bool had = Raise(*b, "OnAddressChange", &TChromium::OnAddressChange, b, f, url);
            Note("addressChange", b.get(), {{"frame", f->id}, {"url", ToUtf8(url)}, {"handler", had}});
            if (hwnd) InvalidateRect(hwnd, nullptr, TRUE);
        };
        // Under load the real engine reports a new address seconds after the frame has it.
        static const DWORD lag = DelayFromEnvironment(L"SIMCEF_ADDRESS_EVENT_DELAY_MS");
        // The lag is read once for the whole process. With a lag, OnAddressChange may come after
        // OnLoadStart or even OnLoadEnd, and it still carries the address of this navigation,
        // though another may have followed.
        if (lag) RunLater(lag, addressChanged);
        else addressChanged();
    }
    // A load that replaces an unfinished one does not announce the loading state again, since the
    // browser never stopped loading in between.
    if (!wasLoading) LoadingStateChanged(b, true);
    bool had = Raise(*b, "OnLoadStart", &TChromium::OnLoadStart, b, f);
    Note("loadStart", b.get(), {{"frame", f->id}, {"url", ToUtf8(url)}, {"main", f->main}, {"handler", had}});
    std::wstring name;
    {
        std::lock_guard<std::mutex> lock(mu);
        name = f->name;
    }
    // The load number travels to the renderer and comes back through ContextCreated, which uses it
    // to tell this load from one that has been replaced.
    json context{{"op", "createContext"}, {"frame", f->id}, {"main", f->main},
                 {"url", ToUtf8(url)},        {"name", ToUtf8(name)}, {"load", load}};
    // A held load stays pending, so the browser goes on loading until ReleaseLoads sends the
    // context or the load is replaced or stopped.
    if (HoldLoad(b, url, context)) return;
    b->renderer->Send(context);
}

// Seen on the real engine when a new tab's render process was killed early: the end is reported
// while the browser has no address yet (its frame's URL is empty too), and the address of the
// navigation it cut short only after it, or, now and then, never.
void Engine::FirstNavigationCutShort(const SimBrowserRef& b, const std::wstring& url, TCefTerminationStatus status) {
    std::shared_ptr<RendererLink> link;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (b->phase != SimBrowser::Phase::Open) return;
        // Set although no context is ever asked for, so that RendererGone finds the browser
        // loading and reports the end of loading after the termination.
        b->loading = true;
        // Kept for RendererGone to report after the termination event. Without addressAfterEnd
        // nothing is stored and the address is never reported.
        if (b->addressAfterEnd) b->lateAddress = url;
        link = b->renderer;
    }
    LoadingStateChanged(b, true);
    Note("navigationCutShort", b.get(), {{"url", ToUtf8(url)}, {"status", static_cast<int>(status)}, {"addressAfter", b->addressAfterEnd}});
    link->End(status);
}

// Checks the prefixes and queues the load under the lock that ReleaseLoads also uses, so a load
// cannot be queued just after the release that should have let it go.
bool Engine::HoldLoad(const SimBrowserRef& b, const std::wstring& url, const json& context) {
    {
        std::lock_guard<std::mutex> lock(mu);
        bool held = false;
        for (const auto& prefix : heldPrefixes) held = held || url.rfind(prefix, 0) == 0;
        if (!held) return false;
        heldLoads.push_back({b->id, context});
    }
    Note("loadHeld", b.get(), {{"frame", context["frame"]}, {"url", ToUtf8(url)}});
    return true;
}

// Returns how many queued loads and images were taken off, including those whose browser has
// closed since. Everything queued under the prefix goes, even if another prefix covers it too:
// with "data:" and "data:text/" held, releasing the second frees a waiting data:text/html page,
// while new ones are still held by "data:".
size_t Engine::ReleaseLoads(const std::wstring& prefix) {
    std::vector<std::pair<int, json>> released;
    std::vector<std::pair<int, std::wstring>> images;
    {
        std::lock_guard<std::mutex> lock(mu);
        heldPrefixes.erase(std::remove(heldPrefixes.begin(), heldPrefixes.end(), prefix), heldPrefixes.end());
        for (auto it = heldImages.begin(); it != heldImages.end();) {
            if (it->second.rfind(prefix, 0) == 0) {
                images.push_back(*it);
                it = heldImages.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = heldLoads.begin(); it != heldLoads.end();) {
            if (FromUtf8(it->second.value("url", "")).rfind(prefix, 0) == 0) {
                released.push_back(*it);
                it = heldLoads.erase(it);
            } else {
                ++it;
            }
        }
    }
    // A frame that went elsewhere meanwhile ignores its old load's context (its load differs).
    for (const auto& [id, context] : released)
        if (auto b = FindBrowser(id)) b->renderer->Send(context);
    // Called by whatever thread the driver uses, so the download is posted to the engine thread.
    for (const auto& [id, url] : images)
        if (auto b = FindBrowser(id)) Post([this, b, url = url] { DownloadImageNow(b, url); });
    return released.size() + images.size();
}

void Engine::ContextCreated(int browserId, int64_t frameId, uint64_t load, DWORD pid) {
    auto b = FindBrowser(browserId);
    auto f = FindFrame(b, frameId);
    if (!b || !f) return;
    bool stillLoading = false;
    std::wstring url, title;
    {
        std::lock_guard<std::mutex> lock(mu);
        // If the frame asked for load 7 and then load 8, the answer to 7 finds 8 pending and stops
        // here. Answers that arrive after StopLoading or the renderer's end find 0 and are dropped
        // in the same way.
        if (f->pendingLoad != load) return;  // a later load of the frame replaced this one
        f->pendingLoad = 0;
        url = f->url;
        // The browser is loading as long as one of its frames is, so only the last frame to finish
        // brings OnLoadingStateChange with false.
        for (const auto& other : b->frames) stillLoading = stillLoading || other->pendingLoad != 0;
        b->loading = stillLoading;
        if (f->main) b->title = title = TitleFor(url);
    }
    Note("contextCreated", b.get(), {{"frame", frameId}, {"main", f->main}, {"url", ToUtf8(url)}, {"pid", pid}, {"load", load}});
    if (f->main) TitleChanged(b, title);
    bool had = Raise(*b, "OnLoadEnd", &TChromium::OnLoadEnd, b, f, 200);
    Note("loadEnd", b.get(), {{"frame", frameId}, {"url", ToUtf8(url)}, {"httpStatusCode", 200}, {"handler", had}});
    if (!stillLoading) LoadingStateChanged(b, false);
}

// Ends the pending loads of all frames and reports each as aborted, followed by a single loading
// state change. With nothing pending it raises no events.
void Engine::StopLoading(const SimBrowserRef& b) {
    std::vector<std::pair<SimFrameRef, std::wstring>> stopped;
    {
        std::lock_guard<std::mutex> lock(mu);
        for (const auto& f : b->frames)
            if (f->pendingLoad) {
                // Cleared under the lock, so a context the renderer is already making for this
                // load, or a held load released later, is ignored by ContextCreated.
                f->pendingLoad = 0;
                stopped.push_back({f, f->url});
            }
        if (stopped.empty()) return;
        b->loading = false;
    }
    for (const auto& [f, url] : stopped) FireLoadError(b, f, -3, L"ERR_ABORTED", url);
    LoadingStateChanged(b, false);
}

// Only reports; callers have already stored b->loading. The history flags are read before the
// handler runs, so the journal records the values the handler was given even if it navigates.
void Engine::LoadingStateChanged(const SimBrowserRef& b, bool isLoading) {
    const bool canBack = b->CanGoBack(), canForward = b->CanGoForward();
    bool had = Raise(*b, "OnLoadingStateChange", &TChromium::OnLoadingStateChange, b, isLoading, canBack, canForward);
    Note("loadingStateChange", b.get(),
         {{"isLoading", isLoading}, {"canGoBack", canBack}, {"canGoForward", canForward}, {"handler", had}});
}

// Called when a render process has ended. If reported is false, the program gets no termination
// event, only the end of loading. Otherwise the order is termination, then a late address if one
// was kept, then the loading state.
void Engine::RendererGone(int browserId, const std::shared_ptr<RendererLink>& link, TCefTerminationStatus status,
                          bool reported) {
    auto b = FindBrowser(browserId);
    if (!b) return;
    bool wasLoading = false;
    HWND hwnd = nullptr;
    std::vector<SimFrameRef> detached;
    std::wstring late;
    {
        std::lock_guard<std::mutex> lock(mu);
        // An old process may end after Navigate has given the browser a new one; its end must not
        // mark the new one as gone.
        if (b->phase == SimBrowser::Phase::Closed || b->renderer != link) return;
        late.swap(b->lateAddress);
        // The interrupted loads get no OnLoadError; the termination and the loading state change
        // are all that is reported of them.
        for (const auto& f : b->frames) f->pendingLoad = 0;
        // The document went with its process: only the main frame is left, showing nothing.
        for (size_t i = 1; i < b->frames.size(); ++i) {
            b->frames[i]->valid = false;
            detached.push_back(b->frames[i]);
        }
        // resize on an empty list would add a null frame, hence the test.
        if (!b->frames.empty()) b->frames.resize(1);
        wasLoading = b->loading;
        b->loading = false;
        // The next main frame load sees this flag and starts a fresh process. A subframe's load
        // does not.
        b->rendererGone = true;
        b->fullscreen = false;
        hwnd = b->hwnd;
    }
    for (const auto& d : detached) Note("frameDetached", b.get(), {{"frame", d->id}});
    if (hwnd) InvalidateRect(hwnd, nullptr, TRUE);
    if (!reported) {
        Note("renderProcessEndedNormally", b.get(), {{"pid", link ? link->Pid() : 0}});
        if (wasLoading) LoadingStateChanged(b, false);
        return;
    }
    // In the numeric order of the termination statuses from 0 to 5. A value outside that range is
    // journalled under the first name, but with its own number.
    const char* names[] = {"abnormal", "killed", "crashed", "oom", "launchFailed", "integrityFailure"};
    bool had = Raise(*b, "OnRenderProcessTerminated", &TChromium::OnRenderProcessTerminated, b, status);
    Note("renderProcessTerminated", b.get(),
         {{"status", static_cast<int>(status)}, {"statusName", names[status >= 0 && status <= 5 ? status : 0]},
          {"pid", link ? link->Pid() : 0}, {"handler", had}});
    if (!late.empty()) {
        SimFrameRef main;
        {
            std::lock_guard<std::mutex> lock(mu);
            // A load the handler started meanwhile has an address of its own.
            if (!b->frames.empty() && b->url.empty()) {
                main = b->frames[0];
                b->url = main->url = late;
            }
        }
        if (main) {
            had = Raise(*b, "OnAddressChange", &TChromium::OnAddressChange, b, main, late);
            Note("addressChange", b.get(), {{"frame", main->id}, {"url", ToUtf8(late)}, {"late", true}, {"handler", had}});
        }
    }
    if (wasLoading) LoadingStateChanged(b, false);
}

// Repeats of the current state are ignored, so the handler sees real changes only. A browser that
// is closing or has lost its renderer reports none.
void Engine::FullscreenChanged(const SimBrowserRef& b, bool fullscreen, const char* by) {
    {
        std::lock_guard<std::mutex> lock(mu);
        if (b->phase != SimBrowser::Phase::Open || b->fullscreen == fullscreen || b->rendererGone) return;
        b->fullscreen = fullscreen;
    }
    bool had = Raise(*b, "OnFullScreenModeChange", &TChromium::OnFullScreenModeChange, b, fullscreen);
    Note("fullscreenModeChange", b.get(), {{"fullscreen", fullscreen}, {"by", by}, {"handler", had}});
}

// Offers the key to OnPreKeyEvent first and records it as reaching the page only if the handler
// left it unhandled. Missing fields take defaults, and an unknown kind is treated as a raw key
// down, though the journal keeps the text as given.
json Engine::PressKey(const SimBrowserRef& b, const json& r) {
    TCefKeyEvent e;
    const std::string kind = r.value("kind", "rawkeydown");
    e.kind = kind == "keydown" ? KEYEVENT_KEYDOWN
             : kind == "keyup" ? KEYEVENT_KEYUP
             : kind == "char"  ? KEYEVENT_CHAR
                               : KEYEVENT_RAWKEYDOWN;
    e.modifiers = r.value("modifiers", 0u);
    e.windowsKeyCode = r.value("keyCode", 0);
    e.nativeKeyCode = r.value("nativeKeyCode", 0);
    e.isSystemKey = r.value("isSystemKey", false);
    std::wstring ch = JsonWString(r, "character");
    // A key event carries a single UTF-16 unit, so only the first one of the text is used.
    e.character = ch.empty() ? 0 : ch[0];
    e.unmodifiedCharacter = e.character;
    e.focusOnEditableField = r.value("focusOnEditableField", false);
    bool shortcut = r.value("isKeyboardShortcut", false), handled = false;
    bool had = Raise(*b, "OnPreKeyEvent", &TChromium::OnPreKeyEvent, b, e, shortcut, handled);
    json key{{"kind", kind}, {"keyCode", e.windowsKeyCode}, {"modifiers", e.modifiers}, {"character", ToUtf8(ch)}};
    bool reached = false;
    {
        std::lock_guard<std::mutex> lock(mu);
        // Tested after the handler, which may have closed the browser: a key nobody handled still
        // does not reach a page that is no longer there.
        reached = !handled && b->phase == SimBrowser::Phase::Open && !b->rendererGone;
        if (reached) b->pageKeys.push_back(key);
    }
    json fields = key;
    fields.update({{"handled", handled}, {"isKeyboardShortcut", shortcut}, {"reachedPage", reached}, {"handler", had}});
    Note("preKeyEvent", b.get(), fields);
    // As the real engine: the developer tools' own window closes them on an F12 nobody took.
    if (reached && b->devTools && e.kind == KEYEVENT_RAWKEYDOWN && e.windowsKeyCode == VK_F12 && !e.modifiers) {
        // The inspected browser is held weakly and may already be gone, in which case F12 does
        // nothing more.
        SimBrowserRef inspected;
        {
            std::lock_guard<std::mutex> lock(mu);
            inspected = b->inspected.lock();
        }
        if (inspected) inspected->CloseDevTools();
    }
    return {{"handled", handled}, {"isKeyboardShortcut", shortcut}, {"reachedPage", reached}};
}

// Runs on the engine thread while the other start waits for its answer, so a slow handler keeps
// that process waiting. MessageWndProc turns the result into the answer 2 for handled and 1 for
// not handled.
bool Engine::Relaunched(const json& r) {
    std::vector<std::wstring> argv;
    json list = json::array();
    // A missing or malformed argv gives an empty list, and entries that are not strings are
    // skipped, so the remaining ones may move up.
    if (r.contains("argv") && r["argv"].is_array())
        for (const auto& a : r["argv"])
            if (a.is_string()) {
                argv.push_back(FromUtf8(a.get<std::string>()));
                list.push_back(a);
            }
    std::wstring folder = JsonWString(r, "currentDirectory");
    bool handled = false, had = false;
    if (app.OnAlreadyRunningAppRelaunch) {
        had = true;
        try {
            app.OnAlreadyRunningAppRelaunch(argv, folder, handled);
        } catch (const std::exception& e) {
            journal.Add("handlerException", {{"handler", "OnAlreadyRunningAppRelaunch"}, {"what", e.what()}});
        } catch (...) {
            journal.Add("handlerException", {{"handler", "OnAlreadyRunningAppRelaunch"}});
        }
    }
    // Unhandled, the real engine opens a window of its own default style; that is all we say of it.
    journal.Add("alreadyRunningAppRelaunch", {{"argv", list}, {"currentDirectory", ToUtf8(folder)}, {"handled", handled},
                                              {"handler", had}, {"defaultWindow", !handled},
                                              {"onEngineThread", OnEngineThread()}});
    // The handler sets this by reference, so a value it set before throwing still counts.
    return handled;
}

// The title is stored before the event, so a handler that reads it back from the browser gets the
// new one. The repaint request comes last.
void Engine::TitleChanged(const SimBrowserRef& b, const std::wstring& title) {
    HWND hwnd = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu);
        b->title = title;
        hwnd = b->hwnd;
    }
    bool had = Raise(*b, "OnTitleChange", &TChromium::OnTitleChange, b, title);
    Note("titleChange", b.get(), {{"title", ToUtf8(title)}, {"handler", had}});
    if (hwnd) InvalidateRect(hwnd, nullptr, TRUE);
}

void Engine::FireLoadError(const SimBrowserRef& b, const SimFrameRef& f, int code, const std::wstring& text,
                           const std::wstring& url) {
    // A handler may show a modal box here; the engine thread's queue keeps being served.
    bool had = Raise(*b, "OnLoadError", &TChromium::OnLoadError, b, f, code, text, url);
    Note("loadError", b.get(),
         {{"frame", f ? f->id : 0}, {"errorCode", code}, {"errorText", ToUtf8(text)}, {"failedUrl", ToUtf8(url)}, {"handler", had}});
}

void Engine::RendererMessage(int browserId, int64_t frameId, const std::wstring& name, const json& args) {
    auto b = FindBrowser(browserId);
    auto f = FindFrame(b, frameId);
    // Id 0 is refused explicitly because FindFrame would take it for the main frame, and the
    // message would be delivered to a frame that did not send it.
    if (!b || !f || !f->valid || frameId == 0) {
        Note("processMessageDropped", b.get(), {{"frame", frameId}, {"name", ToUtf8(name)}});
        return;
    }
    auto message = ICefProcessMessage::New(name);
    JsonToList(args, *message->GetArgumentList());
    bool handled = false;
    bool had = Raise(*b, "OnProcessMessageReceived", &TChromium::OnProcessMessageReceived, b, f, PID_RENDERER, message, handled);
    Note("processMessage", b.get(),
         {{"frame", frameId}, {"name", ToUtf8(name)}, {"args", ListToJson(*message->GetArgumentList())},
          {"handled", handled}, {"handler", had}});
}

void Engine::RecordScript(const SimBrowserRef& b, const SimFrameRef& f, const std::wstring& code,
                          const std::wstring& scriptUrl, int line) {
    // Scripts are kept only while the journal is on, so the list does not grow in an ordinary run.
    if (!b || !f || !f->valid || !Journal::Enabled()) return;
    json entry{{"browser", b->id}, {"frame", f->id}, {"code", ToUtf8(code)}, {"url", ToUtf8(scriptUrl)}, {"line", line}};
    {
        // The frame's address is copied together with the entry, because the frame may have
        // navigated by the time the list is read.
        std::lock_guard<std::mutex> lock(mu);
        entry["frameUrl"] = ToUtf8(f->url);
        scripts.push_back(entry);
    }
    Note("executeJavaScript", b.get(), entry);
}

// ---------------------------------------------------------------------------------------
// Close: OnClose decides; with the delay action the engine waits for the host to destroy
// the browser's parent, which takes the browser window with it.

void Engine::CloseBrowserNow(const SimBrowserRef& b) {
    {
        std::lock_guard<std::mutex> lock(mu);
        // Only an open browser can be asked to close. A second request during OnClose, while
        // waiting for the parent or during destruction is noted and otherwise ignored.
        if (b->phase != SimBrowser::Phase::Open) {
            Note("closeIgnored", b.get());
            return;
        }
        // OnClose runs without mu, and this phase keeps a close requested from inside the handler
        // from raising OnClose again.
        b->phase = SimBrowser::Phase::CloseAsked;
    }
    TCefCloseBrowserAction action = cbaClose;
    bool had = Raise(*b, "OnClose", &TChromium::OnClose, b, action);
    Note("close", b.get(), {{"action", ActionName(action)}, {"handler", had}});
    HWND hwnd = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (b->phase != SimBrowser::Phase::CloseAsked) return;  // the window went meanwhile
        // Back to Open, so a later request asks the handler afresh.
        if (action == cbaCancel) {
            b->phase = SimBrowser::Phase::Open;
            return;
        }
        // Nothing more happens here. Once the host destroys the parent, BrowserWindowDestroyed
        // carries the close on.
        if (action == cbaDelay) {
            b->phase = SimBrowser::Phase::WaitingForParent;
            return;
        }
        // Set before DestroyWindow, because BrowserWindowDestroyed tells by this phase that the
        // engine itself is closing and leaves FinishClose to this method. DestroyWindow works only
        // on the thread that made the window, so all of this belongs on the engine thread.
        b->phase = SimBrowser::Phase::Destroying;
        hwnd = b->hwnd;
    }
    if (hwnd) DestroyWindow(hwnd);
    FinishClose(b);
}

// Runs for each way a browser's window can go. If the host destroyed the parent without asking for
// a close, the browser comes here still Open and is finished without OnClose ever being raised.
void Engine::BrowserWindowDestroyed(const SimBrowserRef& b) {
    SimBrowser::Phase phase;
    HWND parent = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu);
        phase = b->phase;
        parent = b->parent;
        b->hwnd = nullptr;
        // Also stops a CloseBrowserNow whose OnClose handler destroyed the parent: it finds the
        // phase changed and leaves the rest to WaitForParent.
        if (phase != SimBrowser::Phase::Destroying && phase != SimBrowser::Phase::Closed)
            b->phase = SimBrowser::Phase::WaitingForParent;
    }
    Note("browserWindowDestroyed", b.get(), {{"byEngine", phase == SimBrowser::Phase::Destroying}});
    if (phase == SimBrowser::Phase::Destroying || phase == SimBrowser::Phase::Closed) return;
    // The parent is being destroyed on its own thread; finish once it is gone.
    ULONGLONG deadline = GetTickCount64() + 2000;
    Post([this, b, parent, deadline] { WaitForParent(b, parent, deadline); });
}

// Polls by posting itself again, so other tasks and window messages are served between the checks.
// A popup has no parent and passes at once. After the deadline the close is completed even if the
// parent still exists, and the journal says so.
void Engine::WaitForParent(const SimBrowserRef& b, HWND parent, ULONGLONG deadline) {
    if (parent && IsWindow(parent) && GetTickCount64() < deadline) {
        // Keeps the repeated posting from taking up a whole processor core.
        Sleep(1);
        Post([this, b, parent, deadline] { WaitForParent(b, parent, deadline); });
        return;
    }
    Note("parentDestroyed", b.get(),
         {{"parent", reinterpret_cast<int64_t>(parent)}, {"parentAlive", parent && IsWindow(parent)}});
    FinishClose(b);
}

// The common end of every close. It releases the browser's developer tools, its place in the
// client and its renderer, and raises OnBeforeClose last, when RequestBrowser would already accept
// the client again.
void Engine::FinishClose(const SimBrowserRef& b) {
    std::shared_ptr<RendererLink> link;
    SimBrowserRef devtools, inspectedBrowser;
    {
        std::lock_guard<std::mutex> lock(mu);
        // More than one path can lead here for the same browser; the first one does the work, so
        // OnBeforeClose is raised once.
        if (b->phase == SimBrowser::Phase::Closed) return;
        b->phase = SimBrowser::Phase::Closed;
        for (const auto& f : b->frames) {
            f->valid = false;
            f->pendingLoad = 0;
        }
        b->loading = false;
        // Reports from the renderer that arrive from now on find no browser and are ignored. The
        // caller's reference keeps the object alive until the end of this method.
        browsers.erase(b->id);
        link = b->renderer;
        devtools = b->devToolsBrowser.lock();
        inspectedBrowser = b->inspected.lock();
        if (inspectedBrowser) inspectedBrowser->devToolsBrowser.reset();
    }
    if (devtools) {
        // The developer tools of a closing browser go first, without asking.
        HWND h = nullptr;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (devtools->phase == SimBrowser::Phase::Open || devtools->phase == SimBrowser::Phase::CloseAsked) {
                devtools->phase = SimBrowser::Phase::Destroying;
                h = devtools->hwnd;
            }
        }
        if (h) DestroyWindow(h);
        // Finishing them here, before the rest of this method, means their OnBeforeClose comes
        // before that of the browser they inspect. The nested call takes mu itself, so it must not
        // be held at this point.
        FinishClose(devtools);
    }
    {
        std::lock_guard<std::mutex> lock(b->client->lock);
        auto& held = b->client->browsers;
        held.erase(std::remove_if(held.begin(), held.end(), [&](const TCefClientLink::Held& h) { return h.browser.get() == b.get(); }),
                   held.end());
    }
    // Stopped with no lock held, like the links in Stop, from the copy taken under mu above.
    if (link) link->Stop();
    bool had = Raise(*b, "OnBeforeClose", &TChromium::OnBeforeClose, b);
    Note("beforeClose", b.get(), {{"handler", had}});
}

} // namespace sim
