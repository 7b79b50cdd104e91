// The real backend's own types: the layer's browser, frame and value objects over the
// engine's structures, and the client that raises a component's events.
//
// Threads: in the browser process every client callback runs on the engine's UI thread (the
// multi-threaded message loop's thread); the layer's objects may be called from any thread,
// as the engine's own methods may. In a render process everything runs on its main thread.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "engine/backend.h"
#include "engine/cef/api.h"

namespace cef {

class Client;

// ---------------------------------------------------------------------------------------
// Browsers and frames.

class BrowserObj;

class HostObj : public ICefBrowserHost {
public:
    explicit HostObj(BrowserObj& owner) : owner_(owner) {}
    HWND GetWindowHandle() override;
    void CloseBrowser(bool forceClose) override;
    void NotifyMoveOrResizeStarted() override;
    void SetFocus(bool focus) override;
    void WasHidden(bool hidden) override;
    void ShowDevTools(HWND parent, const RECT& bounds, POINT inspectElementAt) override;
    void CloseDevTools() override;
    bool HasDevTools() override;
    void StartDownload(const std::wstring& url) override;
    void DownloadImage(const std::wstring& imageUrl, bool isFavicon, uint32_t maxImageSize, bool bypassCache) override;
    void SetZoomLevel(double level) override;
    double GetZoomLevel() override;
    void ExitFullscreen(bool willCauseResize) override;

private:
    CefPtr<cef_browser_host_t> Host();
    BrowserObj& owner_;
};

class BrowserObj : public ICefBrowser, public std::enable_shared_from_this<BrowserObj> {
public:
    BrowserObj(CefPtr<cef_browser_t> browser, int id) : browser_(std::move(browser)), id_(id), host_(*this) {}
    int GetIdentifier() override { return id_; }
    bool IsPopup() override;
    ICefBrowserHost* GetHost() override { return &host_; }
    ICefFrameRef GetMainFrame() override;
    ICefFrameRef GetFocusedFrame() override;
    ICefFrameRef GetFrameByIdentifier(int64_t id) override;
    bool IsSame(const ICefBrowserRef& other) override { return other && other->GetIdentifier() == id_; }
    void Reload() override;
    void ReloadIgnoreCache() override;
    void StopLoad() override;
    bool CanGoBack() override;
    bool CanGoForward() override;
    void GoBack() override;
    void GoForward() override;
    bool IsLoading() override;

    cef_browser_t* raw() const { return browser_.get(); }
    // The component whose client serves this browser (browser process only).
    std::weak_ptr<TCefClientLink> link;

private:
    CefPtr<cef_browser_t> browser_;
    int id_;
    HostObj host_;
};

// The layer's browser for an engine browser; one object per browser while it lives.
std::shared_ptr<BrowserObj> WrapBrowser(CefPtr<cef_browser_t> browser);
void ForgetBrowser(int id);

class FrameObj : public ICefFrame {
public:
    explicit FrameObj(CefPtr<cef_frame_t> frame) : frame_(std::move(frame)) {}
    bool IsValid() override;
    bool IsMain() override;
    int64_t GetIdentifier() override;
    std::wstring GetName() override;
    std::wstring GetURL() override;
    ICefBrowserRef GetBrowser() override;
    void SendProcessMessage(TCefProcessId target, const ICefProcessMessageRef& message) override;
    void ExecuteJavaScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine) override;
    void LoadURL(const std::wstring& url) override;

private:
    CefPtr<cef_frame_t> frame_;
};

ICefFrameRef WrapFrame(CefPtr<cef_frame_t> frame);
// The engine names frames with strings; the layer numbers them. One number per name.
int64_t FrameNumber(const std::wstring& identifier);
std::wstring FrameIdentifier(int64_t number);

// Process messages both ways.
CefPtr<cef_process_message_t> ToEngine(const ICefProcessMessage& message);
ICefProcessMessageRef FromEngine(cef_process_message_t* message);

// ---------------------------------------------------------------------------------------
// The client of one component: all its handlers in one object with one reference count.
// The developer-tools browsers of a component get a client of their own that reports to the
// same component, so the component can tell its browsers apart.

class Client : public Shared {
public:
    static Client* New(const std::shared_ptr<TCefClientLink>& link, bool devTools);
    cef_client_t* AddRefFor() { return client_.AddRefFor(); }
    static Client* Of(cef_client_t* s) { return Face<cef_client_t>::Of<Client>(s); }
    // Null once the component is gone.
    std::shared_ptr<TCefClientLink> link() const { return link_.lock(); }
    bool devTools() const { return devTools_; }

    Face<cef_client_t> client_;
    Face<cef_life_span_handler_t> lifeSpan_;
    Face<cef_load_handler_t> load_;
    Face<cef_display_handler_t> display_;
    Face<cef_context_menu_handler_t> contextMenu_;
    Face<cef_download_handler_t> download_;
    Face<cef_request_handler_t> request_;
    Face<cef_drag_handler_t> drag_;
    Face<cef_keyboard_handler_t> keyboard_;

    ~Client() override;

private:
    Client(const std::shared_ptr<TCefClientLink>& link, bool devTools);
    std::weak_ptr<TCefClientLink> link_;
    bool devTools_;
};

// The client of a component, made once and kept while the process runs the engine.
Client* ClientFor(const std::shared_ptr<TCefClientLink>& link, bool devTools);

// Runs fn on the engine's UI thread: at once when called there, else as a posted task.
// False when the engine took no task (it is shutting down).
bool RunOnEngineThread(std::function<void()> fn);

// How many of our client objects are alive (every pop-up and browser shares its component's).
int LiveClients();

// Raises one of a component's events; exceptions of the program's handler stop here.
template <class Fn>
bool Dispatch(const std::shared_ptr<TCefClientLink>& link, Fn&& fn) {
    return CefDispatch(link, std::forward<Fn>(fn), [](const char* what) {
        OutputDebugStringA(what);
    });
}

// ---------------------------------------------------------------------------------------
// Render process.

cef_render_process_handler_t* RenderProcessHandler(TCefApplication& app);

} // namespace cef
