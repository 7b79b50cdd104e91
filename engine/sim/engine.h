// The simulated engine's browser process: the engine thread, its browsers and frames, the
// links to their render processes and the driver.
//
// Threads: the engine thread owns every browser window and raises every TChromium event.
// Browser and frame state is guarded by Engine::mu, which is never held while a program's
// handler runs or while a window of another thread is called. Renderer links read their
// pipes on threads of their own and hand what they read to the engine thread.
#pragma once
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/backend.h"
#include "engine/sim/sim_journal.h"
#include "engine/sim/wire.h"

namespace sim {

// How long a test stretches a step the real engine can take seconds for on a loaded machine:
// ms from the environment variable `name`, at most 60 s; 0 when unset.
DWORD DelayFromEnvironment(const wchar_t* name);

class Engine;
class SimBrowser;
class Driver;

class SimFrame : public ICefFrame {
public:
    SimFrame(Engine& engine, const std::shared_ptr<SimBrowser>& browser, int64_t id, bool main, const std::wstring& name);

    bool IsValid() override { return valid.load(); }
    bool IsMain() override { return main; }
    int64_t GetIdentifier() override { return id; }
    std::wstring GetName() override;
    std::wstring GetURL() override;
    ICefBrowserRef GetBrowser() override;
    void SendProcessMessage(TCefProcessId target, const ICefProcessMessageRef& message) override;
    void ExecuteJavaScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine) override;
    void LoadURL(const std::wstring& url) override;

    Engine& engine;
    const std::weak_ptr<SimBrowser> browser;
    const int64_t id;
    const bool main;
    std::atomic<bool> valid{true};
    // Engine::mu
    std::wstring name, url;
    uint64_t pendingLoad = 0;  // the load waiting for its script context, 0 when none
};
using SimFrameRef = std::shared_ptr<SimFrame>;

// A render subprocess serving one browser, and the pipe to it.
class RendererLink : public std::enable_shared_from_this<RendererLink> {
public:
    RendererLink(Engine& engine, int browserId);
    ~RendererLink();
    void Start();
    // Any thread. Frames sent before the renderer connected wait in order.
    void Send(const json& message);
    // Any thread but the engine thread: a request the renderer answers; nullopt when it
    // does not answer within timeoutMs or is gone.
    std::optional<json> Request(json message, DWORD timeoutMs);
    void Stop();
    // Ends the render process as the system would: killed, crashed, out of memory or any
    // other abnormal end; the browser then hears of it as of any renderer that went. Asked before
    // the process has started, it ends it as soon as it has.
    void End(TCefTerminationStatus status);
    // Ends the render process with exit code 0, as a kill that leaves that code does: the engine
    // takes it for a normal end and reports it to no one, though the page went with it.
    void EndNormally();
    DWORD Pid() const { return pid_.load(); }
    bool Finished() const { return finished_.load(); }

private:
    void Run();
    void Dispatch(const json& message);
    void FailPending();
    static UINT ExitCodeOf(int endStatus);  // the exit code End or EndNormally leaves

    Engine& engine_;
    const int browserId_;
    std::wstring pipeName_;
    PipeEnd pipe_;
    HANDLE stop_;
    HANDLE process_ = nullptr;
    std::atomic<DWORD> pid_{0};
    std::atomic<bool> stopping_{false}, finished_{false};
    std::atomic<int> endStatus_{-1};  // how End ended it; -1: it ended by itself; -2: EndNormally

    std::mutex mu_;  // guards what follows and serialises writes
    std::deque<json> queued_;
    bool connected_ = false, dead_ = false;
    int64_t nextRequest_ = 1;
    struct Pending {
        bool done = false;
        json reply;
    };
    std::map<int64_t, std::shared_ptr<Pending>> pending_;
    std::condition_variable replied_;
};

struct PendingMenu {
    SimFrameRef frame;
    ICefContextMenuParamsRef params;
    ICefMenuModelRef model;
};

class SimBrowser : public ICefBrowser, public ICefBrowserHost, public std::enable_shared_from_this<SimBrowser> {
public:
    SimBrowser(Engine& engine, int id, std::shared_ptr<TCefClientLink> client, bool popup, bool devTools);

    // ICefBrowser
    int GetIdentifier() override { return id; }
    bool IsPopup() override { return popup; }
    ICefBrowserHost* GetHost() override { return this; }
    ICefFrameRef GetMainFrame() override;
    ICefFrameRef GetFocusedFrame() override { return GetMainFrame(); }
    ICefFrameRef GetFrameByIdentifier(int64_t id) override;
    bool IsSame(const ICefBrowserRef& other) override { return other && other->GetIdentifier() == id; }
    void Reload() override;
    void ReloadIgnoreCache() override { Reload(); }
    void StopLoad() override;
    bool CanGoBack() override;
    bool CanGoForward() override;
    void GoBack() override;
    void GoForward() override;
    bool IsLoading() override;

    // ICefBrowserHost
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

    enum class Phase { Creating, Open, CloseAsked, WaitingForParent, Destroying, Closed };

    Engine& engine;
    const int id;
    const bool popup, devTools;
    const std::shared_ptr<TCefClientLink> client;
    // Engine::mu
    HWND hwnd = nullptr, parent = nullptr;
    Phase phase = Phase::Creating;
    std::wstring url, title;
    bool loading = false;
    std::vector<SimFrameRef> frames;  // frames[0] is the main frame
    std::vector<std::wstring> history;
    int historyIndex = -1;
    bool CanGoBackLocked() const { return historyIndex > 0; }
    bool CanGoForwardLocked() const { return historyIndex + 1 < static_cast<int>(history.size()); }
    std::shared_ptr<RendererLink> renderer;
    std::weak_ptr<SimBrowser> devToolsBrowser, inspected;
    std::optional<PendingMenu> menu;
    bool rendererGone = false;  // shows nothing until a load starts a new render process
    // Its render process ends during its first navigation, before the address is reported.
    std::optional<TCefTerminationStatus> endDuringFirstNavigation;
    bool addressAfterEnd = true;  // the address then follows the end, or never comes
    std::wstring lateAddress;     // reported only after its render process's end
    bool fullscreen = false;    // the page is in the Fullscreen API's mode
    double zoomLevel = 0;
    json pageKeys = json::array();  // key events that reached the page
};
using SimBrowserRef = std::shared_ptr<SimBrowser>;

class Engine {
public:
    explicit Engine(TCefApplication& app);
    ~Engine();
    static Engine* Running();  // the engine of this browser process, or null

    bool Start();
    void Stop();
    bool OnEngineThread() const { return GetCurrentThreadId() == threadId_.load(); }
    bool ContextReady() const { return contextReady_.load(); }
    HWND MessageWindow() const { return window_.load(); }

    // Runs fn on the engine thread; false when the engine no longer runs (fn is dropped).
    bool Post(std::function<void()> fn);
    // Runs fn on the engine thread in ms, unless the engine has stopped by then.
    void RunLater(DWORD ms, std::function<void()> fn);
    // Runs fn on the engine thread and waits up to timeoutMs for its result.
    template <class F>
    auto Invoke(F fn, DWORD timeoutMs) -> std::optional<decltype(fn())>;

    // Journals an event of a browser with its browser and client identities.
    void Note(const std::string& event, const SimBrowser* browser, json fields = json::object());
    template <class Fn>
    bool Dispatch(const SimBrowser& browser, const char* event, Fn&& fn);
    // Raises one event of a browser's component: calls its handler when the component still
    // exists and has one. Returns whether a handler ran. Engine thread.
    template <class Handler, class... Args>
    bool Raise(const SimBrowser& browser, const char* event, Handler TChromium::*handler, Args&&... args);

    // Engine thread.
    bool RequestBrowser(const std::shared_ptr<TCefClientLink>& client, HWND parent, const std::wstring& url,
                        const std::wstring& windowName);
    SimBrowserRef NewBrowser(const std::shared_ptr<TCefClientLink>& client, bool popup, bool devTools);
    void CreateBrowserNow(const SimBrowserRef& b, HWND parent, RECT bounds, DWORD style, bool child,
                          const std::wstring& windowName, const std::wstring& url);
    enum class Nav { New, Reload, History };
    void Navigate(const SimBrowserRef& b, const SimFrameRef& f, const std::wstring& url, Nav kind,
                  bool userGesture = false, bool isRedirect = false);
    // A browser's first navigation during which its render process ends, before the engine reported
    // the address: the end arrives while the browser has none, and the address only after it or never.
    void FirstNavigationCutShort(const SimBrowserRef& b, const std::wstring& url, TCefTerminationStatus status);
    // OnBeforeBrowse; true when the handler cancelled the navigation.
    static bool CommitsWithoutRequest(const std::wstring& url);
    bool BeforeBrowse(const SimBrowserRef& b, const SimFrameRef& f, const std::wstring& url, bool userGesture,
                      bool isRedirect);
    void ContextCreated(int browserId, int64_t frameId, uint64_t load, DWORD pid);
    // Loads of addresses under a held prefix wait for ReleaseLoads (a slow network): the
    // page stays loading until then; an image download under it is answered only then. Any thread.
    bool HoldLoad(const SimBrowserRef& b, const std::wstring& url, const json& context);
    size_t ReleaseLoads(const std::wstring& prefix);
    // reported false: a normal end (exit code 0), which the engine tells no handler of.
    void RendererGone(int browserId, const std::shared_ptr<RendererLink>& link, TCefTerminationStatus status,
                      bool reported = true);
    // The page entered or left the Fullscreen API's mode (no event when it already was so).
    void FullscreenChanged(const SimBrowserRef& b, bool fullscreen, const char* by);
    // A key event: OnPreKeyEvent first; unhandled, the page sees it.
    json PressKey(const SimBrowserRef& b, const json& request);
    // Another start of this program with our data folder handed its command line over.
    bool Relaunched(const json& request);
    void RendererMessage(int browserId, int64_t frameId, const std::wstring& name, const json& args);
    void CloseBrowserNow(const SimBrowserRef& b);
    void BrowserWindowDestroyed(const SimBrowserRef& b);
    void WaitForParent(const SimBrowserRef& b, HWND parent, ULONGLONG deadline);
    void FinishClose(const SimBrowserRef& b);
    void StopLoading(const SimBrowserRef& b);
    // Raises the loading-state change with the browser's history as it is now.
    void LoadingStateChanged(const SimBrowserRef& b, bool isLoading);
    void TitleChanged(const SimBrowserRef& b, const std::wstring& title);
    void FireLoadError(const SimBrowserRef& b, const SimFrameRef& f, int code, const std::wstring& text, const std::wstring& url);
    void RecordScript(const SimBrowserRef& b, const SimFrameRef& f, const std::wstring& code,
                      const std::wstring& scriptUrl, int line);
    json Popup(const SimBrowserRef& opener, const SimFrameRef& frame, const json& request);
    json OpenUrlFromTab(const SimBrowserRef& b, const SimFrameRef& frame, const json& request);
    // A drag from outside enters the window and, unless OnDragEnter cancels it, is dropped.
    json DragAndDrop(const SimBrowserRef& b, const json& request);
    json ContextMenu(const SimBrowserRef& b, const SimFrameRef& frame, const json& request);
    json ContextMenuCommand(const SimBrowserRef& b, const json& request);
    json Download(const SimBrowserRef& b, const json& request);
    // Shows the save dialog for a download; false when the user cancelled it.
    bool SaveDialog(const SimBrowserRef& b, uint32_t downloadId, const std::wstring& fileName, std::wstring& chosen);
    // A click on a link in a frame, as the page's mouse handling reports it to the engine.
    json ClickLink(const SimBrowserRef& b, const SimFrameRef& frame, const json& request);
    // maxImageSize > 0: as the real engine, an image larger than that comes scaled down to it.
    void DownloadImageNow(const SimBrowserRef& b, const std::wstring& imageUrl, uint32_t maxImageSize = 0);
    void ShowDevToolsNow(const SimBrowserRef& inspected, HWND parent, RECT bounds, POINT at);

    // Any thread, under mu.
    SimBrowserRef FindBrowser(int id);
    SimFrameRef FindFrame(const SimBrowserRef& b, int64_t frameId);  // 0: the main frame
    json BrowserJson(const SimBrowser& b);
    json FrameJson(const SimFrame& f);
    static std::wstring TitleFor(const std::wstring& url);

    TCefApplication& app;
    Journal journal;
    std::mutex mu;
    std::map<int, SimBrowserRef> browsers;
    json scripts = json::array();
    struct Image {
        int status = 200;
        std::vector<uint8_t> bytes;
    };
    std::map<std::wstring, Image> images;
    std::vector<std::wstring> heldPrefixes;
    std::vector<std::pair<int, json>> heldLoads;  // browser id, the context it waits for
    std::vector<std::pair<int, std::wstring>> heldImages;  // browser id, image address
    bool abortNextPopup = false;  // the engine drops the next pop-up that its handler let through
    // The next pop-up that its handler let through loses its render process in its first navigation.
    std::optional<TCefTerminationStatus> cutNextPopup;
    bool cutNextPopupAddressAfter = true;
    std::wstring exePath, engineVersion;
    int64_t nextFrameId = 1;
    uint64_t nextLoad = 1;

private:
    static DWORD WINAPI ThreadMain(void* self);
    static LRESULT CALLBACK MessageWndProc(HWND h, UINT msg, WPARAM w, LPARAM l);
    void ThreadBody();
    void ContextInitialisedNow();

    HANDLE thread_ = nullptr;
    HANDLE started_ = nullptr;
    std::atomic<DWORD> threadId_{0};
    std::atomic<HWND> window_{nullptr};
    std::atomic<bool> contextReady_{false};
    std::atomic<int> nextBrowserId_{1};
    DWORD contextDelayMs_ = 300;
    std::map<UINT_PTR, std::function<void()>> later_;  // engine thread, by timer
    UINT_PTR nextLater_ = 100;
    std::unique_ptr<Driver> driver_;
};

template <class F>
auto Engine::Invoke(F fn, DWORD timeoutMs) -> std::optional<decltype(fn())> {
    using R = decltype(fn());
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<R> result;
    };
    if (OnEngineThread()) return fn();
    auto shared = std::make_shared<Shared>();
    if (!Post([shared, fn]() mutable {
            R r = fn();
            std::lock_guard<std::mutex> lock(shared->mu);
            shared->result = std::move(r);
            shared->cv.notify_all();
        }))
        return std::nullopt;
    std::unique_lock<std::mutex> lock(shared->mu);
    shared->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return shared->result.has_value(); });
    return shared->result;
}

template <class Fn>
bool Engine::Dispatch(const SimBrowser& browser, const char* event, Fn&& fn) {
    return CefDispatch(browser.client, std::forward<Fn>(fn), [&](const char* what) {
        Note("handlerException", &browser, {{"handler", event}, {"what", what}});
    });
}

template <class Handler, class... Args>
bool Engine::Raise(const SimBrowser& browser, const char* event, Handler TChromium::*handler, Args&&... args) {
    bool had = false;
    Dispatch(browser, event, [&](TChromium& c) {
        if (const auto& fn = c.*handler) {
            had = true;
            fn(std::forward<Args>(args)...);
        }
    });
    return had;
}

// The driver: a control pipe a test uses to play the page and the network.
class Driver {
public:
    Driver(Engine& engine, const std::wstring& name);
    ~Driver();
    void Start();
    void Stop();

private:
    void Run();
    json Handle(const json& request);

    Engine& engine_;
    std::wstring pipeName_;
    HANDLE stop_;
    std::thread thread_;
    std::atomic<bool> clientConnected_{false};
    std::atomic<uint64_t> delivered_{0};  // the last journal entry a client has been given
    std::atomic<bool> draining_{false};   // the client reads the journal to the program's end
};

// One browser process per data folder: the name its engine's message window carries (and
// of the mutex that marks it), and the WM_COPYDATA record a second start sends it.
std::wstring SingletonName(const TCefApplication& app);
const ULONG_PTR kRelaunchRecord = 0x53494D52;  // "SIMR"

// The render process: runs the render loop of `--type=renderer` to its end.
void RunRenderProcess(TCefApplication& app);
// Forwards a journal note from a render process to its browser process.
bool ForwardNoteFromRenderer(const std::string& event, const json& fields);

} // namespace sim
