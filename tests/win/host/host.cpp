// simhost: a small program that uses the engine layer the way the products do, for the
// engine's own tests. One window with two browser hosts: the left one holds Chromium1's
// browser, the right one hosts pop-ups that Chromium2 serves. What it sees it writes to the
// engine's journal under "host.*" names.
//
// Switches: --framework=<folder> (default Bin), --user-data=<folder>, --url=<start address>,
// --release-delay-ms=<n> (how long the host window outlives the engine's close request),
// --relaunch-unhandled=1 (leaves another start's command line to the engine).
// Window commands (posted to the form): UM_HOST_ZOOM sets Chromium1's zoom level to lParam / 100,
// UM_HOST_EXIT_FULLSCREEN asks its page to leave full screen. Keys: F11 is handled by the host,
// Ctrl+S is marked a shortcut and goes on to the page.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <memory>

#include "engine/backend_factory.h"
#include "engine/cef.h"
#include "engine/sim/sim_journal.h"

namespace {

using sim::SimJournal;
using json = nlohmann::json;

// Posted by the engine-thread handlers to the form. The wParam is 1 or 2: the component whose
// browser was created, or the host to release, where the two values also serve as bits.
const UINT UM_BROWSER_CREATED = 0x8A03;
const UINT UM_RELEASE_HOST = 0x8A06;
const UINT UM_HOST_ZOOM = WM_APP + 0x300;
const UINT UM_HOST_EXIT_FULLSCREEN = WM_APP + 0x301;
// The form's timers. Both are stopped at their first tick, so each acts as a one-shot delay.
const UINT_PTR kCreateTimer = 1;
const UINT_PTR kReleaseTimer = 2;
// Ties the inserted context-menu item to the handler that recognises it; both sides compare this
// number.
const int kReloadCommand = 26501;

// Measures first, then converts into a string of that size. The length is passed explicitly, so no
// terminator is counted: two Chinese characters become six bytes. Empty input returns early
// because the conversion call treats a length of 0 as an error.
std::string Utf8(const std::wstring& s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Finds --name=value on the command line. The prefix includes the equals sign, so "url" does not
// match a longer switch that begins the same way. The loop runs on after a match, so the last
// occurrence wins. A switch with nothing after the equals sign gives an empty string, not the
// fallback.
std::wstring Switch(const std::wstring& name, const std::wstring& fallback) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring value = fallback;
    std::wstring prefix = L"--" + name + L"=";
    for (int i = 1; argv && i < argc; ++i)
        if (std::wstring(argv[i]).rfind(prefix, 0) == 0) value = argv[i] + prefix.size();
    // The array and its strings are one block, freed by a single call. The value was copied out
    // before this.
    if (argv) LocalFree(argv);
    return value;
}

// Every engine event must arrive on the engine thread; a test fails on any of these notes.
void OnEngineThread(const char* event) {
    // Journals only a violation, so a clean run leaves no trace of this check. The event name
    // tells which handler was called on the wrong thread.
    if (!CefCurrentlyOnEngineThread())
        SimJournal("host.wrongThread", {{"event", event}, {"thread", GetCurrentThreadId()}});
}

// ---------------------------------------------------------------------------------------
// Render process: the native functions.

const char* KindName(const ICefv8ValueRef& v) {
    // The first test that holds decides the name, so the order matters: a number that is an int is
    // called that before the double test is reached, and a function is named before falling
    // through to "object", where arrays also end up. A null reference counts as undefined.
    if (!v || v->IsUndefined()) return "undefined";
    if (v->IsNull()) return "null";
    if (v->IsBool()) return "bool";
    if (v->IsInt()) return "int";
    if (v->IsUInt()) return "uint";
    if (v->IsDouble()) return "double";
    if (v->IsString()) return "string";
    if (v->IsFunction()) return "function";
    return "object";
}

// Serves both native functions and tells them apart by name. Answering false means that the call
// was not handled.
class THostHandler : public TCefv8HandlerOwn {
public:
    bool Execute(const std::wstring& name, const ICefv8ValueRef&, const TCefv8ValueArray& args, ICefv8ValueRef& retval,
                 std::wstring& exception) override {
        // Without an argument the kind is empty, which matches no case in Return, so the call
        // counts as not handled.
        if (name == L"hostReturn") return Return(args.empty() ? L"" : args[0]->GetStringValue(), retval, exception);
        if (name == L"hostSend") {
            retval = ICefv8Value::NewString(Send(args));
            return true;
        }
        return false;
    }

private:
    // Gives the page one value of the kind it asks for, so that a test can check how each crosses
    // into JavaScript. "throw" still answers true, because the call was handled and the exception
    // text carries the failure. "undefined" leaves the return value null. An unknown kind answers
    // false.
    bool Return(const std::wstring& kind, ICefv8ValueRef& retval, std::wstring& exception) {
        if (kind == L"int") retval = ICefv8Value::NewInt(-42);
        else if (kind == L"double") retval = ICefv8Value::NewDouble(2.5);
        else if (kind == L"bool") retval = ICefv8Value::NewBool(true);
        else if (kind == L"string") retval = ICefv8Value::NewString(L"文本 text");
        else if (kind == L"null") retval = ICefv8Value::NewNull();
        else if (kind == L"undefined") retval = nullptr;
        else if (kind == L"function") retval = ICefv8Value::NewFunction(L"inner", std::make_shared<THostHandler>());
        else if (kind == L"throw") exception = L"host failure";
        else if (kind == L"pid") retval = ICefv8Value::NewInt(static_cast<int32_t>(GetCurrentProcessId()));
        else if (kind == L"context") {
            // True only when there is a current context, it is valid and its global object already
            // has hostSend; the checks stop at the first that fails, so a missing context is not
            // dereferenced.
            auto context = ICefv8Context::Current();
            retval = ICefv8Value::NewBool(context && context->IsValid() && context->GetGlobal()->HasValueByKey(L"hostSend"));
        } else return false;
        return true;
    }

    // Packs the arguments into the message "host_msg", typed, and sends it through the main
    // frame, as the products' request messages go; answers what it read.
    std::wstring Send(const TCefv8ValueArray& args) {
        // Entry i of the message matches argument i. A value that is not a string, int, double or
        // bool is stored as null, so the later entries keep their places. Called with "a", 5 and
        // true, it returns "string:a|int:5|bool:true".
        auto message = ICefProcessMessage::New(L"host_msg");
        auto list = message->GetArgumentList();
        std::wstring seen;
        for (size_t i = 0; i < args.size(); ++i) {
            const auto& a = args[i];
            // The kind names are plain ASCII, so widening them character by character is enough.
            std::wstring text = std::wstring(KindName(a), KindName(a) + strlen(KindName(a))) + L":";
            if (a->IsString()) list->SetString(i, a->GetStringValue()), text += a->GetStringValue();
            else if (a->IsInt()) list->SetInt(i, a->GetIntValue()), text += std::to_wstring(a->GetIntValue());
            else if (a->IsDouble()) list->SetDouble(i, a->GetDoubleValue()), text += std::to_wstring(a->GetDoubleValue());
            else if (a->IsBool()) list->SetBool(i, a->GetBoolValue()), text += a->GetBoolValue() ? L"true" : L"false";
            else list->SetNull(i);
            seen += (i ? L"|" : L"") + text;
        }
        auto context = ICefv8Context::Current();
        // Without a current context or browser there is no frame and nothing is sent, yet the text
        // is still returned: the answer tells what was read, not that it was delivered.
        auto frame = context && context->GetBrowser() ? context->GetBrowser()->GetMainFrame() : nullptr;
        if (frame && frame->IsValid()) frame->SendProcessMessage(PID_BROWSER, message);
        return seen;
    }
};

// Runs for a newly created script context and puts both functions on its global object, so a
// frame's context gets its own pair. The journal entry records the process and thread this happens
// on and whether the given context is the current one.
void InstallHostFunctions(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ICefv8ContextRef& context) {
    SimJournal("host.contextCreated", {{"frame", frame->GetIdentifier()}, {"main", frame->IsMain()},
                                      {"url", Utf8(frame->GetURL())}, {"pid", GetCurrentProcessId()},
                                      {"engineThread", CefCurrentlyOnEngineThread()},
                                      {"current", ICefv8Context::Current() == context}});
    // One handler stands behind both function values, which share its ownership.
    auto handler = std::make_shared<THostHandler>();
    for (const wchar_t* name : {L"hostReturn", L"hostSend"})
        context->GetGlobal()->SetValueByKey(name, ICefv8Value::NewFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

// ---------------------------------------------------------------------------------------
// Browser process: the window.

class THostForm : public ui::TWinControl {
public:
    // Builds the hosts and wires the events, but creates no window and no browser; Show does that.
    // The handlers must be in place before the first browser exists, or its early events would be
    // missed.
    THostForm() {
        CEFWindowParent1 = new TCEFWindowParent(this);
        CEFWindowParent2 = new TCEFWindowParent(this);
        Chromium1.Name = L"Chromium1";
        Chromium2.Name = L"Chromium2";
        // Only the left component may hold several browsers; the right one is kept to one at a
        // time by the check in OnBeforePopup.
        Chromium1.MultiBrowserMode = true;
        Chromium1.DefaultUrl = Switch(L"url", L"https://host.test/index.html");
        // Text that is not a number gives 0. The release still goes through a timer then, so the
        // host window is never deleted inside the message that asked for it.
        releaseDelayMs_ = static_cast<UINT>(_wtoi(Switch(L"release-delay-ms", L"0").c_str()));
        Wire(Chromium1, 1);
        Wire(Chromium2, 2);
    }

    // ReleaseHosts may have deleted a host already; it sets the pointer to null afterwards, so
    // deleting again here does nothing.
    ~THostForm() override {
        delete CEFWindowParent1;
        delete CEFWindowParent2;
    }

    // The order matters: Handle is called for its effect of creating the window, then the hosts
    // are laid out and their handles stored. The stored copies must be ready before the first
    // attempt to create a browser, because OnClose and OnBeforePopup read them on the engine
    // thread.
    void Show() {
        Handle();
        Layout();
        parent1_ = CEFWindowParent1->Handle();
        parent2_ = CEFWindowParent2->Handle();
        SimJournal("host.windows", {{"form", reinterpret_cast<int64_t>(FHandle)},
                                    {"parent1", reinterpret_cast<int64_t>(parent1_.load())},
                                    {"parent2", reinterpret_cast<int64_t>(parent2_.load())},
                                    {"uiThreadIsEngine", CefCurrentlyOnEngineThread()},
                                    {"v8InBrowserProcess", ICefv8Value::NewString(L"x") != nullptr}});
        ShowWindow(FHandle, SW_SHOW);
        TryCreateBrowser();
    }

protected:
    void CreateParams(ui::TCreateParams& p) override {
        // The base fills in its defaults first and the lines below replace them. With no parent
        // this becomes a top-level window, and WS_CLIPCHILDREN keeps its white background from
        // being painted over the hosts.
        ui::TWinControl::CreateParams(p);
        p.Style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
        p.WndParent = nullptr;
        p.X = 40, p.Y = 40, p.Width = 900, p.Height = 560;
        p.Caption = L"SimHost";
        p.WinClassName = L"SimHostForm";
        p.Background = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    }

    void WndProc(ui::TMessage& m) override {
        // Cases that return have dealt with the message completely. WM_DESTROY breaks instead, so
        // that the base class also sees it.
        switch (m.Msg) {
        case WM_SIZE:
            // The base goes first so that Layout reads the new client size. The page is then told
            // whether the window is maximised, once there is a browser to run the script.
            ui::TWinControl::WndProc(m);
            Layout();
            if (Chromium1.Initialized())
                Chromium1.ExecuteJavaScript(L"window.IsZoomed(" + std::to_wstring(IsZoomed(FHandle) ? 1 : 0) + L")", L"", 0);
            return;
        case WM_MOVE:
            ui::TWinControl::WndProc(m);
            Chromium1.NotifyMoveOrResizeStarted();
            return;
        case WM_TIMER:
            // A window timer repeats until it is stopped, so it is killed before acting.
            // TryCreateBrowser starts it again if another attempt is needed.
            KillTimer(FHandle, m.WParam);
            if (m.WParam == kCreateTimer) TryCreateBrowser();
            if (m.WParam == kReleaseTimer) ReleaseHosts();
            return;
        // Posted from OnAfterCreated so that the new browser is fitted to its host on the form's
        // own thread.
        case UM_BROWSER_CREATED:
            (m.WParam == 2 ? CEFWindowParent2 : CEFWindowParent1)->UpdateSize();
            return;
        case UM_HOST_ZOOM:
            // The lParam is narrowed to int first to keep its sign: -150 becomes a zoom level of
            // -1.5. The journal then records the level read back from the component, not the one
            // requested.
            Chromium1.SetZoomLevel(static_cast<double>(static_cast<int>(m.LParam)) / 100.0);
            SimJournal("host.zoom", {{"level", Chromium1.ZoomLevel()}});
            return;
        case UM_HOST_EXIT_FULLSCREEN:
            Chromium1.ExitFullscreen(true);
            return;
        case UM_RELEASE_HOST:
            // Requests gather as bits. If the second host's request (2) arrives while the first's
            // (1) still waits, the value becomes 3, and setting the same timer again restarts the
            // delay, so one tick releases both.
            pendingRelease_ |= static_cast<int>(m.WParam);
            SetTimer(FHandle, kReleaseTimer, releaseDelayMs_, nullptr);
            return;
        // Not passed on to the base: the default handling would destroy the window at once, while
        // browsers are still open.
        case WM_CLOSE:
            CloseQuery();
            return;
        case WM_DESTROY:
            SimJournal("host.destroyed");
            // Ends the message loop in wWinMain.
            PostQuitMessage(0);
            break;
        }
        ui::TWinControl::WndProc(m);
    }

private:
    void Layout() {
        RECT r = ClientRect();
        // The right host takes what the halving leaves over: a client width of 885 splits into 442
        // and 443. A host that has been released is null and is skipped.
        int half = (r.right - r.left) / 2;
        if (CEFWindowParent1) CEFWindowParent1->SetBounds(0, 0, half, r.bottom);
        if (CEFWindowParent2) CEFWindowParent2->SetBounds(half, 0, r.right - half, r.bottom);
    }

    // As the products do it: retried until the engine is ready and the browser exists.
    void TryCreateBrowser() {
        bool created = CEFWindowParent1 && Chromium1.CreateBrowser(CEFWindowParent1, L"");
        SimJournal("host.createBrowser", {{"result", created}, {"contextReady", GlobalCEFApp->GlobalContextInitialized()}});
        // Tries again in 100 ms, but not once the browser exists or closing has begun. Without the
        // closing_ check a late attempt could open a browser while the others are being shut down.
        if (!created && !Chromium1.Initialized() && !closing_) SetTimer(FHandle, kCreateTimer, 100, nullptr);
    }

    void ReleaseHosts() {
        // The requests are taken and cleared before the work starts, so one that comes in during
        // the deletions is kept for the next timer tick.
        int which = pendingRelease_;
        pendingRelease_ = 0;
        for (int i : {1, 2}) {
            // A reference to the member pointer, so that setting it to null below reaches Layout,
            // TryCreateBrowser and the destructor. The number i also serves as the bit: which = 3
            // releases both hosts, 2 only the right one.
            TCEFWindowParent*& host = i == 1 ? CEFWindowParent1 : CEFWindowParent2;
            if (!(which & i) || !host) continue;
            SimJournal("host.releaseHost", {{"host", i}, {"hwnd", reinterpret_cast<int64_t>(host->Handle())}});
            delete host;
            host = nullptr;
            SimJournal("host.hostDestroyed", {{"host", i}});
        }
    }

    // Closing takes two passes. The first hides the window and asks the browsers to close; the
    // window is destroyed only by a second WM_CLOSE, which is posted after canClose_ is set.
    // Further requests in between are ignored.
    void CloseQuery() {
        if (canClose_) {
            DestroyHandle();
            return;
        }
        if (closing_) return;
        // Set before the browsers are asked to close, because OnBeforeClose on the engine thread
        // posts the final WM_CLOSE only if it sees this flag.
        closing_ = true;
        KillTimer(FHandle, kCreateTimer);
        SimJournal("host.closing");
        ShowWindow(FHandle, SW_HIDE);
        // Counted before the close calls, which may change the numbers. With no browser open there
        // will be no OnBeforeClose to finish the job, so the second pass is posted from here.
        bool any = Chromium1.BrowserCount() + Chromium2.BrowserCount() > 0;
        Chromium1.CloseAllBrowsers();
        Chromium2.CloseAllBrowsers();
        if (!any) {
            canClose_ = true;
            PostMessageW(FHandle, WM_CLOSE, 0, 0);
        }
    }

    // Connects one component's events. The handlers run on the engine thread while the form lives
    // on its own, so they reach the window by posting messages and share state through the atomic
    // members. They capture the form and the component by address, and both must outlive the
    // browsers.
    void Wire(TChromium& c, int which) {
        // The address of the member, not its value: the window does not exist yet when the
        // constructor wires the events, so each handler reads the handle when it needs it.
        HWND* form = &FHandle;
        const char* name = which == 1 ? "Chromium1" : "Chromium2";
        c.OnAfterCreated = [this, form, which, name](const ICefBrowserRef& b) {
            OnEngineThread("OnAfterCreated");
            SimJournal("host.afterCreated", {{"component", name}, {"browser", b->GetIdentifier()}, {"popup", b->IsPopup()}});
            PostMessageW(*form, UM_BROWSER_CREATED, which, 0);
        };
        c.OnClose = [this, form, name](const ICefBrowserRef& b, TCefCloseBrowserAction& action) {
            OnEngineThread("OnClose");
            // The parent of the browser's window tells where it lives: 1 or 2 for one of the two
            // hosts, 0 for any other place.
            HWND parent = GetParent(b->GetHost()->GetWindowHandle());
            int host = parent && parent == parent1_.load() ? 1 : parent && parent == parent2_.load() ? 2 : 0;
            // A browser in one of our hosts goes when its host goes; a top-level one closes now.
            action = host ? cbaDelay : cbaClose;
            // The hosts belong to the form's thread, so the deletion is requested by message.
            // Destroying the host takes the browser's child window with it, which completes the
            // delayed close.
            if (host) PostMessageW(*form, UM_RELEASE_HOST, host, 0);
            SimJournal("host.close", {{"component", name}, {"browser", b->GetIdentifier()}, {"host", host}});
        };
        c.OnBeforeClose = [this, form, name](const ICefBrowserRef& b) {
            OnEngineThread("OnBeforeClose");
            SimJournal("host.beforeClose", {{"component", name}, {"browser", b->GetIdentifier()}});
            // True only when closing was asked for and both components are empty, so the last
            // browser to go finishes the shutdown. canClose_ is set before the post because the
            // form's thread may handle the message immediately.
            if (closing_ && Chromium1.BrowserCount() == 0 && Chromium2.BrowserCount() == 0) {
                canClose_ = true;
                PostMessageW(*form, WM_CLOSE, 0, 0);
            }
        };
        c.OnBeforePopup = [this, name](const ICefBrowserRef&, const ICefFrameRef&, const std::wstring& url, const std::wstring&,
                                       TCefWindowOpenDisposition disposition, bool, const TCefPopupFeatures&,
                                       TCefWindowInfo& windowInfo, TChromium*& client, TCefBrowserSettings&, bool&,
                                       bool& result) {
            OnEngineThread("OnBeforePopup");
            // A new window is cancelled. A foreground tab goes to the right host if Chromium2 has
            // no browser yet; a second one, or any other disposition, passes through with the
            // window info untouched.
            if (disposition == WOD_NEW_WINDOW) {
                result = true;
            } else if (disposition == WOD_NEW_FOREGROUND_TAB && Chromium2.BrowserCount() == 0) {
                // Hosted in the other component's window, reporting to that component.
                HWND host = parent2_.load();
                // Only when Chromium2 supplies a client is the window info changed, so the
                // pop-up's placement and the component that hears its events always change
                // together.
                if (host && Chromium2.CreateClientHandler(client)) {
                    windowInfo.parent_window = host;
                    // The pop-up becomes a child window filling the host's present client area.
                    GetClientRect(host, &windowInfo.bounds);
                    windowInfo.style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE;
                }
            }
            SimJournal("host.beforePopup", {{"component", name}, {"url", Utf8(url)}, {"disposition", disposition}, {"cancel", result}});
        };
        c.OnProcessMessageReceived = [name, &c](const ICefBrowserRef& b, const ICefFrameRef& frame, TCefProcessId source,
                                                const ICefProcessMessageRef& message, bool& handled) {
            OnEngineThread("OnProcessMessageReceived");
            auto list = message->GetArgumentList();
            // The first entry is the command. A command that matches none of the branches is still
            // marked handled, and this path writes no host.processMessage entry.
            if (message->GetName() == L"host_cmd") {
                // Commands a page of the game browser gives its tab.
                std::wstring cmd = list->GetString(0);
                if (cmd == L"devtools") c.ShowDevTools(POINT{INT32_MIN, INT32_MIN}, nullptr);
                else if (cmd == L"closedevtools") c.CloseDevTools();
                else if (cmd == L"errorpage")
                    c.LoadString(L"<html><head><title>错误页</title></head><body>无法加载</body></html>", frame);
                handled = true;
                return;
            }
            json entries = json::array();
            // Copies the entries with their types, so a test can tell the number 1 from the text
            // "1" after the trip between processes. Kinds without a case are noted as "other",
            // which keeps the count and positions right.
            for (size_t i = 0; i < list->GetSize(); ++i) {
                switch (list->GetType(i)) {
                case VTYPE_STRING: entries.push_back({{"type", "string"}, {"value", Utf8(list->GetString(i))}}); break;
                case VTYPE_INT: entries.push_back({{"type", "int"}, {"value", list->GetInt(i)}}); break;
                case VTYPE_DOUBLE: entries.push_back({{"type", "double"}, {"value", list->GetDouble(i)}}); break;
                case VTYPE_BOOL: entries.push_back({{"type", "bool"}, {"value", list->GetBool(i)}}); break;
                case VTYPE_NULL: entries.push_back({{"type", "null"}}); break;
                default: entries.push_back({{"type", "other"}}); break;
                }
            }
            // Only the page itself (its main frame) may ask; a message from elsewhere is ignored.
            handled = message->GetName() == L"host_msg" && frame && frame->IsMain();
            // Written whether or not the message was accepted. The pid here can be compared with
            // the one in host.contextCreated to show that sender and receiver are different
            // processes.
            SimJournal("host.processMessage", {{"component", name}, {"name", Utf8(message->GetName())}, {"entries", entries},
                                               {"fromRenderer", source == PID_RENDERER}, {"frameIsMain", frame && frame->IsMain()},
                                               {"handled", handled}, {"pid", GetCurrentProcessId()}});
        };
        c.OnBeforeContextMenu = [](const ICefBrowserRef&, const ICefFrameRef&, const ICefContextMenuParamsRef& params,
                                   const ICefMenuModelRef& model) {
            OnEngineThread("OnBeforeContextMenu");
            // An exact comparison, not a bit test: a click on a link or selection sets further
            // flags and leaves the menu as it was.
            if (params->GetTypeFlags() == CM_TYPEFLAG_PAGE) {
                // Both go in at position 0, so the separator comes first in order to end up
                // second: Reload page, separator, then the engine's own items.
                model->InsertSeparatorAt(0);
                model->InsertItemAt(0, kReloadCommand, L"Reload page");
            }
        };
        c.OnContextMenuCommand = [&c](const ICefBrowserRef&, const ICefFrameRef&, const ICefContextMenuParamsRef&, int command,
                                      uint32_t, bool& result) {
            OnEngineThread("OnContextMenuCommand");
            // Other commands answer false and stay with the engine's default handling.
            result = command == kReloadCommand;
            if (result) c.Reload();
        };
        c.OnLoadError = [name](const ICefBrowserRef&, const ICefFrameRef&, int code, const std::wstring&, const std::wstring& url) {
            OnEngineThread("OnLoadError");
            // Written before the box opens, with its counterpart after it, so a test can see that
            // the handler was held up until the box was dismissed.
            SimJournal("host.loadError", {{"component", name}, {"errorCode", code}});
            // Modal on the engine thread, as the products' error report is.
            MessageBoxW(nullptr, (L"Load failed: " + url).c_str(), L"SimHost", MB_OK | MB_ICONERROR);
            SimJournal("host.loadErrorDismissed", {{"component", name}, {"errorCode", code}});
        };
        c.OnRenderProcessTerminated = [name](const ICefBrowserRef& b, TCefTerminationStatus status) {
            OnEngineThread("OnRenderProcessTerminated");
            SimJournal("host.renderProcessTerminated", {{"component", name}, {"browser", b->GetIdentifier()}, {"status", status}});
        };
        c.OnFullScreenModeChange = [name](const ICefBrowserRef& b, bool fullscreen) {
            OnEngineThread("OnFullScreenModeChange");
            SimJournal("host.fullscreen", {{"component", name}, {"browser", b->GetIdentifier()}, {"fullscreen", fullscreen}});
        };
        c.OnPreKeyEvent = [](const ICefBrowserRef&, const TCefKeyEvent& e, bool& isShortcut, bool& result) {
            OnEngineThread("OnPreKeyEvent");
            // Only the first stage of a key press counts; without this the character and key-up
            // events of the same press would be judged again.
            if (e.kind != KEYEVENT_RAWKEYDOWN) return;
            // F11 must come without any modifier to be consumed here. Ctrl+S may have others held
            // as well, so Ctrl+Shift+S is also marked; result stays untouched for it, so the key
            // still reaches the page.
            if (e.windowsKeyCode == VK_F11 && e.modifiers == EVENTFLAG_NONE) result = true;
            if (e.windowsKeyCode == 'S' && (e.modifiers & EVENTFLAG_CONTROL_DOWN)) isShortcut = true;
        };
        // This handler and the five after it do nothing but check the thread they arrive on.
        c.OnLoadStart = [](const ICefBrowserRef&, const ICefFrameRef&) { OnEngineThread("OnLoadStart"); };
        c.OnLoadEnd = [](const ICefBrowserRef&, const ICefFrameRef&, int) { OnEngineThread("OnLoadEnd"); };
        c.OnLoadingStateChange = [](const ICefBrowserRef&, bool, bool, bool) { OnEngineThread("OnLoadingStateChange"); };
        c.OnAddressChange = [](const ICefBrowserRef&, const ICefFrameRef&, const std::wstring&) { OnEngineThread("OnAddressChange"); };
        c.OnTitleChange = [](const ICefBrowserRef&, const std::wstring&) { OnEngineThread("OnTitleChange"); };
        c.OnStatusMessage = [](const ICefBrowserRef&, const std::wstring&) { OnEngineThread("OnStatusMessage"); };
        c.OnFavIconUrlChange = [&c](const ICefBrowserRef&, const std::vector<std::wstring>& urls) {
            OnEngineThread("OnFavIconUrlChange");
            // Only the first address offered is fetched; the outcome arrives in
            // OnDownloadImageFinished.
            if (!urls.empty()) c.DownloadImage(urls.front(), true, 0, false);
        };
        c.OnOpenUrlFromTab = [](const ICefBrowserRef&, const ICefFrameRef&, const std::wstring&, TCefWindowOpenDisposition, bool,
                                bool&) { OnEngineThread("OnOpenUrlFromTab"); };
        c.OnBeforeDownload = [](const ICefBrowserRef&, const ICefDownloadItemRef& item, const std::wstring&,
                                const ICefBeforeDownloadCallbackRef& callback) {
            OnEngineThread("OnBeforeDownload");
            if (item && item->IsValid()) callback->Cont(L"", true);
            SimJournal("host.beforeDownload", {{"url", Utf8(item->GetURL())}, {"suggestedName", Utf8(item->GetSuggestedFileName())}});
        };
        c.OnDownloadUpdated = [](const ICefBrowserRef&, const ICefDownloadItemRef&, const ICefDownloadItemCallbackRef&) {
            OnEngineThread("OnDownloadUpdated");
        };
        c.OnDownloadImageFinished = [](const std::wstring& url, int status, const ICefImageRef& image) {
            OnEngineThread("OnDownloadImageFinished");
            // GetAsPng fills in the width and height. A missing or empty image skips the call, so
            // the journal then shows 0 for all three numbers.
            int width = 0, height = 0;
            size_t bytes = image && !image->IsEmpty() ? image->GetAsPng(1.0f, true, width, height).size() : 0;
            SimJournal("host.image", {{"url", Utf8(url)}, {"status", status}, {"image", image != nullptr},
                                      {"bytes", bytes}, {"width", width}, {"height", height}});
        };
    }

    // Owned by the form. Null after ReleaseHosts, so code that may run later checks them first.
    TCEFWindowParent* CEFWindowParent1 = nullptr;
    TCEFWindowParent* CEFWindowParent2 = nullptr;
    TChromium Chromium1, Chromium2;
    // Copies of the host window handles, written in Show on the form's thread and read by handlers
    // on the engine thread, hence atomic.
    std::atomic<HWND> parent1_{nullptr}, parent2_{nullptr};
    std::atomic<bool> canClose_{false}, closing_{false};
    // Used on the form's thread alone, in WndProc and ReleaseHosts, so it needs no atomic.
    int pendingRelease_ = 0;
    UINT releaseDelayMs_ = 0;
};

} // namespace

// Settings and handlers are all in place before StartMainProcess, which starts the engine from
// them. The window and its message loop exist only where that call answers true; otherwise control
// goes straight to the exit code.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    GlobalCEFApp = new TCefApplication(CreateEngineBackend());
    GlobalCEFApp->Locale = L"zh-CN";
    GlobalCEFApp->SetFrameworkDirPath(Switch(L"framework", L"Bin"));
    GlobalCEFApp->SetResourcesDirPath(L"Bin");
    GlobalCEFApp->SetLocalesDirPath(L"Bin\\locales");
    GlobalCEFApp->SetUserDataPath(Switch(L"user-data", L"SimHostData"));
    // Built from the user data path, so it must come after the line that sets it.
    GlobalCEFApp->SetCache(GlobalCEFApp->UserDataPath() + L"\\cache");
    GlobalCEFApp->UserAgent = GlobalCEFApp->DefaultUserAgent() + L" simhost/1.0";
    GlobalCEFApp->DisableFeatures = L"WinUseBrowserSpellChecker";
    // Called where page scripts run, unlike the form's handlers, which belong to the browser
    // process.
    GlobalCEFApp->OnContextCreated = InstallHostFunctions;
    GlobalCEFApp->OnContextInitialized = [] {
        OnEngineThread("OnContextInitialized");
        SimJournal("host.contextInitialized", {{"ready", GlobalCEFApp->GlobalContextInitialized()}});
    };
    GlobalCEFApp->OnAlreadyRunningAppRelaunch = [](const std::vector<std::wstring>& argv, const std::wstring& folder,
                                                   bool& handled) {
        OnEngineThread("OnAlreadyRunningAppRelaunch");
        json list = json::array();
        for (const auto& a : argv) list.push_back(Utf8(a));
        // Without the switch the fallback "no" comes back and the relaunch counts as handled here.
        // Any other value, such as 1, leaves it to the engine. The journal entry is written in
        // both cases.
        handled = Switch(L"relaunch-unhandled", L"no") == L"no";
        SimJournal("host.relaunch", {{"argv", list}, {"currentDirectory", Utf8(folder)}});
    };

    if (GlobalCEFApp->StartMainProcess()) {
        {
            // The inner block destroys the form, and with it both components, before
            // host.loopEnded is written and while the application object still exists.
            THostForm form;
            form.Show();
            MSG msg;
            // GetMessageW returns 0 for WM_QUIT and -1 on an error; comparing with > 0 ends the
            // loop on either.
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        SimJournal("host.loopEnded");
    }
    // Read before the application object is deleted. A process that reports ProcessNotified exits
    // with 0 whatever the engine's exit code is.
    const int code = GlobalCEFApp->ProcessNotified() ? 0 : GlobalCEFApp->ExitCode();
    TCefApplication* app = GlobalCEFApp;
    // The global is cleared before the delete, so code run by the destructor finds null there and
    // not a half-destroyed object.
    GlobalCEFApp = nullptr;
    delete app;
    return code;
}
