// Browsers and frames of the browser process, and the browser window. Their methods may be
// called from any thread; whatever raises events is posted to the engine thread.
#include "engine/sim/engine.h"

namespace sim {

namespace {

// The window's user data holds a heap-allocated weak_ptr to the browser, handed over as the
// creation parameter. Locking it for each message keeps the browser alive until that message is
// done and yields null once it is gone, which is why the uses of b below are guarded.
LRESULT CALLBACK BrowserWndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE)
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    // A message sent before WM_NCCREATE finds zero here, so holder is null and b stays empty; it
    // then simply gets the default handling.
    auto* holder = reinterpret_cast<std::weak_ptr<SimBrowser>*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    SimBrowserRef b = holder ? holder->lock() : nullptr;
    switch (msg) {
    case WM_ERASEBKGND:
        // Nonzero says the background is dealt with: WM_PAINT fills the whole client area itself,
        // and erasing first would only flicker.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        if (b) {
            std::wstring text;
            {
                // Address and title are copied under the lock and drawn after it is released, so
                // no GDI call runs while other threads wait for it.
                std::lock_guard<std::mutex> lock(b->engine.mu);
                // A page whose render process went shows nothing at all.
                if (!b->rendererGone) text = b->url + L"\n" + b->title;
            }
            HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(0, 0, 0));
            InflateRect(&r, -8, -8);
            DrawTextW(dc, text.c_str(), -1, &r, DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
            SelectObject(dc, old);
        }
        EndPaint(h, &ps);
        return 0;
    }
    case WM_SIZE:
        InvalidateRect(h, nullptr, TRUE);
        break;
    case WM_CLOSE:
        // A top-level browser window's close box asks the client, as a close request does.
        if (b) b->engine.CloseBrowserNow(b);
        // The message must not reach DefWindowProcW, which would destroy the window at once and
        // leave CloseBrowserNow no say.
        return 0;
    case WM_DESTROY:
        // The holder is still valid here; it is freed only at WM_NCDESTROY, the last message a
        // window gets.
        if (b) b->engine.BrowserWindowDestroyed(b);
        break;
    case WM_NCDESTROY:
        // The slot is cleared before the holder is freed, so no later lookup can find a dangling
        // pointer. b is a separate strong reference and remains usable until this call returns.
        SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        delete holder;
        break;
    }
    return DefWindowProcW(h, msg, w, l);
}

// The constructor does the registering, so a single static instance is enough to make the window
// class known to the process.
struct RegisterBrowserClass {
    RegisterBrowserClass() {
        WNDCLASSEXW wc{sizeof(wc)};
        wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
        wc.lpfnWndProc = BrowserWndProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"CefBrowserWindow";
        RegisterClassExW(&wc);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------

SimFrame::SimFrame(Engine& e, const std::shared_ptr<SimBrowser>& b, int64_t frameId, bool isMain, const std::wstring& frameName)
    : engine(e), browser(b), id(frameId), main(isMain), name(frameName) {}

// Returns a copy made under the lock. Like the other getters that lock, it must not be called by a
// thread already holding engine.mu, since a std::mutex cannot be taken twice.
std::wstring SimFrame::GetName() {
    std::lock_guard<std::mutex> lock(engine.mu);
    return name;
}

std::wstring SimFrame::GetURL() {
    std::lock_guard<std::mutex> lock(engine.mu);
    return url;
}

// A frame refers to its browser weakly, so this is null once the browser object is gone.
ICefBrowserRef SimFrame::GetBrowser() { return browser.lock(); }

// Runs on the caller's thread. With the browser gone, no message or an invalid frame it returns
// without a trace; a target other than the render process leaves a note with its reason.
void SimFrame::SendProcessMessage(TCefProcessId target, const ICefProcessMessageRef& message) {
    auto b = browser.lock();
    if (!b || !message || !valid) return;
    if (target != PID_RENDERER) {
        engine.Note("processMessageDropped", b.get(), {{"frame", id}, {"name", ToUtf8(message->GetName())}, {"reason", "target"}});
        return;
    }
    // The note below follows the send, so it tells that the message was handed to the link, not
    // that the page has handled it.
    b->renderer->Send({{"op", "processMessage"}, {"frame", id}, {"name", ToUtf8(message->GetName())},
                       {"args", ListToJson(*message->GetArgumentList())}});
    engine.Note("processMessageToRenderer", b.get(), {{"frame", id}, {"name", ToUtf8(message->GetName())}});
}

void SimFrame::ExecuteJavaScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine) {
    auto b = browser.lock();
    auto self = engine.FindFrame(b, id);
    engine.RecordScript(b, self, code, scriptUrl, startLine);
}

// Returns before the navigation starts. The task holds strong references to browser and frame, so
// both outlive the wait in the queue.
void SimFrame::LoadURL(const std::wstring& target) {
    auto b = browser.lock();
    auto self = engine.FindFrame(b, id);
    if (!b || !self) return;
    engine.Post([e = &engine, b, self, target] { e->Navigate(b, self, target, Engine::Nav::New); });
}

// ---------------------------------------------------------------------------------------

SimBrowser::SimBrowser(Engine& e, int browserId, std::shared_ptr<TCefClientLink> c, bool isPopup, bool isDevTools)
    : engine(e), id(browserId), popup(isPopup), devTools(isDevTools), client(std::move(c)) {
    // A function-local static: the first browser registers the window class, later ones skip it,
    // and concurrent first calls wait for each other.
    static RegisterBrowserClass once;
}

// The main frame is the first in the list; added frames are appended behind it, and that order
// must be kept.
ICefFrameRef SimBrowser::GetMainFrame() {
    std::lock_guard<std::mutex> lock(engine.mu);
    return frames.empty() ? nullptr : frames.front();
}

ICefFrameRef SimBrowser::GetFrameByIdentifier(int64_t frameId) {
    std::lock_guard<std::mutex> lock(engine.mu);
    for (const auto& f : frames)
        if (f->id == frameId) return f;
    return nullptr;
}

// The address is read when the task runs, not at the call. Without a main frame the request is
// still noted, with an empty address, but nothing is loaded.
void SimBrowser::Reload() {
    auto self = shared_from_this();
    engine.Post([self] {
        auto main = self->engine.FindFrame(self, 0);
        std::wstring target = main ? main->GetURL() : L"";
        self->engine.Note("reload", self.get(), {{"url", ToUtf8(target)}});
        if (main) self->engine.Navigate(self, main, target, Engine::Nav::Reload);
    });
}

void SimBrowser::StopLoad() {
    auto self = shared_from_this();
    engine.Post([self] { self->engine.StopLoading(self); });
}

// Code that already holds the lock has to use the Locked form instead, here and in CanGoForward.
bool SimBrowser::CanGoBack() {
    std::lock_guard<std::mutex> lock(engine.mu);
    return CanGoBackLocked();
}

bool SimBrowser::CanGoForward() {
    std::lock_guard<std::mutex> lock(engine.mu);
    return CanGoForwardLocked();
}

namespace {
// The range is checked when the task runs. With three entries and index 2, a delta of -1 gives 1
// and loads history[1]; at index 0 it gives -1 and nothing happens.
void GoBy(const SimBrowserRef& self, int delta) {
    self->engine.Post([self, delta] {
        std::wstring target;
        {
            std::lock_guard<std::mutex> lock(self->engine.mu);
            int next = self->historyIndex + delta;
            if (next < 0 || next >= static_cast<int>(self->history.size())) return;
            self->historyIndex = next;
            target = self->history[static_cast<size_t>(next)];
        }
        self->engine.Navigate(self, self->engine.FindFrame(self, 0), target, Engine::Nav::History);
    });
}
} // namespace

void SimBrowser::GoBack() { GoBy(shared_from_this(), -1); }
void SimBrowser::GoForward() { GoBy(shared_from_this(), +1); }

bool SimBrowser::IsLoading() {
    std::lock_guard<std::mutex> lock(engine.mu);
    return loading;
}

HWND SimBrowser::GetWindowHandle() {
    std::lock_guard<std::mutex> lock(engine.mu);
    return hwnd;
}

// forceClose goes into the note only; both values take the same path through CloseBrowserNow.
void SimBrowser::CloseBrowser(bool forceClose) {
    auto self = shared_from_this();
    engine.Note("closeBrowser", this, {{"force", forceClose}});
    engine.Post([self] { self->engine.CloseBrowserNow(self); });
}

void SimBrowser::NotifyMoveOrResizeStarted() { engine.Note("notifyMove", this); }

void SimBrowser::SetFocus(bool focus) {
    engine.Note("setFocus", this, {{"focus", focus}});
    if (!focus) return;
    // As the real engine: the browser's window takes the keyboard focus, set by the thread that
    // owns it; typed keys go there (the driver's "type").
    auto self = shared_from_this();
    engine.Post([self] {
        // The leading :: is needed, as the plain name would find the member function.
        // GetWindowHandle has released the lock by then, which matters because ::SetFocus sends
        // messages to the window procedure.
        if (HWND w = self->GetWindowHandle()) ::SetFocus(w);
    });
}

// As the real engine: a notice for browsers without a window, no effect on a windowed one.
void SimBrowser::WasHidden(bool hidden) { engine.Note("wasHidden", this, {{"hidden", hidden}, {"effect", false}}); }

void SimBrowser::ShowDevTools(HWND parentWindow, const RECT& bounds, POINT at) {
    auto self = shared_from_this();
    engine.Post([self, parentWindow, bounds, at] { self->engine.ShowDevToolsNow(self, parentWindow, bounds, at); });
}

// The DevTools browser is referenced weakly, so tools is null when there is none; the note records
// that case too.
void SimBrowser::CloseDevTools() {
    auto self = shared_from_this();
    engine.Post([self] {
        SimBrowserRef tools;
        {
            std::lock_guard<std::mutex> lock(self->engine.mu);
            tools = self->devToolsBrowser.lock();
        }
        self->engine.Note("closeDevTools", self.get(), {{"open", tools != nullptr}});
        if (tools) self->engine.CloseBrowserNow(tools);
    });
}

// True for as long as the DevTools browser object exists, which can be a little longer than its
// window if something still refers to it.
bool SimBrowser::HasDevTools() {
    std::lock_guard<std::mutex> lock(engine.mu);
    return !devToolsBrowser.expired();
}

// Builds the same kind of request as the driver's "download", with the address alone, so both
// share one path.
void SimBrowser::StartDownload(const std::wstring& target) {
    auto self = shared_from_this();
    engine.Post([self, target] { self->engine.Download(self, {{"url", ToUtf8(target)}}); });
}

// isFavicon and bypassCache are only noted; the fetch itself works from the address and the size
// limit.
void SimBrowser::DownloadImage(const std::wstring& imageUrl, bool isFavicon, uint32_t maxImageSize, bool bypassCache) {
    engine.Note("downloadImage", this,
                {{"url", ToUtf8(imageUrl)}, {"isFavicon", isFavicon}, {"maxImageSize", maxImageSize}, {"bypassCache", bypassCache}});
    auto self = shared_from_this();
    engine.Post([self, imageUrl, maxImageSize] { self->engine.DownloadImageNow(self, imageUrl, maxImageSize); });
}

void SimBrowser::SetZoomLevel(double level) {
    {
        std::lock_guard<std::mutex> lock(engine.mu);
        zoomLevel = level;
    }
    engine.Note("setZoomLevel", this, {{"level", level}});
}

double SimBrowser::GetZoomLevel() {
    std::lock_guard<std::mutex> lock(engine.mu);
    return zoomLevel;
}

// "host" marks a change asked for by the program; the driver's "fullscreen" request passes "page"
// for one that comes from the content.
void SimBrowser::ExitFullscreen(bool willCauseResize) {
    engine.Note("exitFullscreen", this, {{"willCauseResize", willCauseResize}});
    auto self = shared_from_this();
    engine.Post([self] { self->engine.FullscreenChanged(self, false, "host"); });
}

} // namespace sim
