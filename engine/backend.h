// The seam between the component layer (engine/cef.h) and an engine backend. Only the
// layer, the backends and tests of the layer include it; programs never do.
#pragma once
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include "engine/cef.h"

// What the engine keeps of a browser component. It outlives the component: the component's
// destructor clears owner while holding `dispatch`, so an event already running finishes
// first and later ones are dropped.
struct TCefClientLink {
    int id = 0;
    std::recursive_mutex dispatch;  // held while one of the component's events runs
    TChromium* owner = nullptr;

    struct Held {
        ICefBrowserRef browser;
        bool devTools = false;
    };
    std::mutex lock;  // guards the fields below; never held while an event runs
    std::vector<Held> browsers;  // reported created and not yet closed, oldest first
    int creating = 0;            // browsers the engine is creating for this component
    std::wstring name;           // copy of TChromium::Name taken by the UI thread's calls
    double zoomLevel = 0;        // the last zoom level set or reported
};

struct TChromium::State {
    std::shared_ptr<TCefClientLink> link;
};

// Runs fn(component) on the calling (engine) thread when the component still exists.
// Exceptions of the program's handler are the pack's to swallow: they are reported to
// onException and go no further. Returns whether the component was there.
template <class Fn, class OnException>
bool CefDispatch(const std::shared_ptr<TCefClientLink>& link, Fn&& fn, OnException&& onException) {
    if (!link) return false;
    std::lock_guard<std::recursive_mutex> guard(link->dispatch);
    if (!link->owner) return false;
    try {
        fn(*link->owner);
    } catch (const std::exception& e) {
        onException(e.what());
    } catch (...) {
        onException("unknown exception");
    }
    return true;
}

// Makes context the current script context of this thread for the scope's life
// (render process: while OnContextCreated or a native function runs).
class TCefV8ContextScope {
public:
    explicit TCefV8ContextScope(const ICefv8ContextRef& context);
    ~TCefV8ContextScope();
    TCefV8ContextScope(const TCefV8ContextScope&) = delete;
    TCefV8ContextScope& operator=(const TCefV8ContextScope&) = delete;

private:
    ICefv8ContextRef previous_;
};

// Once a browser process's engine runs, script values cannot be made in it: the V8
// factories then answer null, as the real engine does outside a render process.
void CefMarkBrowserProcessStarted();

// The data: address that LoadString shows: text/html, UTF-8, Base64.
std::wstring CefHtmlToDataUrl(const std::wstring& html);

class ICefEngineBackend {
public:
    virtual ~ICefEngineBackend() = default;

    // Everything of TCefApplication::StartMainProcess after the settings are final.
    virtual bool StartMainProcess(TCefApplication& app) = 0;
    // Browser process: ends the engine (from the application object's destructor).
    virtual void Shutdown() = 0;
    virtual bool GlobalContextInitialized() = 0;
    virtual bool CurrentlyOnEngineThread() = 0;
    virtual void OsmodalLoopChanged(bool value) = 0;
    // After StartMainProcess returned false (see TCefApplication::ExitCode, ProcessNotified).
    virtual int ExitCode() = 0;
    virtual bool ProcessNotified() = 0;
    // The Chromium version the engine library in frameworkDir names ("131.0.6778.205"); empty
    // when the backend cannot tell.
    virtual std::wstring ChromiumVersion(const std::wstring& frameworkDir) { return {}; }

    // Any thread. Asks the engine for a browser hosted in parent that reports to client.
    // False while the global context is not ready or client holds or creates a browser.
    virtual bool CreateBrowser(const std::shared_ptr<TCefClientLink>& client, HWND parent,
                               const std::wstring& url, const std::wstring& windowName) = 0;
};
