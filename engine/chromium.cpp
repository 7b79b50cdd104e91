// The browser component. Its methods may be called from any thread; they hand the work to
// the browser objects of the backend, which run it on the engine thread.
#include <climits>

#include "engine/backend.h"

namespace {
std::atomic<int> g_nextComponentId{1};
}

TChromium::TChromium() : state_(std::make_unique<State>()) {
    state_->link = std::make_shared<TCefClientLink>();
    state_->link->id = g_nextComponentId++;
    state_->link->owner = this;
}

TChromium::~TChromium() {
    // Waits for an event of this component that the engine thread is running right now.
    std::lock_guard<std::recursive_mutex> guard(state_->link->dispatch);
    state_->link->owner = nullptr;
}

bool TChromium::CreateBrowser(TCEFWindowParent* parent, const std::wstring& windowName, void*, void*) {
    if (!GlobalCEFApp || !parent) return false;
    HWND host = parent->Handle();
    if (!host) return false;
    {
        std::lock_guard<std::mutex> guard(state_->link->lock);
        state_->link->name = Name;
    }
    return GlobalCEFApp->Backend().CreateBrowser(state_->link, host, DefaultUrl, windowName);
}

bool TChromium::CreateClientHandler(TChromium*& client, bool offScreen) {
    if (offScreen) return false;  // only windowed browsers here
    std::lock_guard<std::mutex> guard(state_->link->lock);
    state_->link->name = Name;
    client = this;
    return true;
}

ICefBrowserRef TChromium::Browser() const {
    std::lock_guard<std::mutex> guard(state_->link->lock);
    for (const auto& held : state_->link->browsers)
        if (!held.devTools) return held.browser;
    return nullptr;
}

bool TChromium::Initialized() const { return Browser() != nullptr; }

int TChromium::BrowserId() const {
    auto b = Browser();
    return b ? b->GetIdentifier() : 0;
}

size_t TChromium::BrowserCount() const {
    std::lock_guard<std::mutex> guard(state_->link->lock);
    return state_->link->browsers.size();
}

bool TChromium::IsSameBrowser(const ICefBrowserRef& browser) const {
    auto own = Browser();
    return own && browser && own->IsSame(browser);
}

void TChromium::CloseBrowser(bool forceClose) {
    if (auto b = Browser()) b->GetHost()->CloseBrowser(forceClose);
}

void TChromium::CloseAllBrowsers() {
    std::vector<ICefBrowserRef> all;
    {
        std::lock_guard<std::mutex> guard(state_->link->lock);
        for (const auto& held : state_->link->browsers) all.push_back(held.browser);
    }
    for (const auto& b : all) b->GetHost()->CloseBrowser(true);
}

void TChromium::ExecuteJavaScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine) {
    if (auto b = Browser())
        if (auto f = b->GetMainFrame()) f->ExecuteJavaScript(code, scriptUrl, startLine);
}

void TChromium::NotifyMoveOrResizeStarted() {
    if (auto b = Browser()) b->GetHost()->NotifyMoveOrResizeStarted();
}

void TChromium::LoadURL(const std::wstring& url) {
    if (auto b = Browser())
        if (auto f = b->GetMainFrame()) f->LoadURL(url);
}

void TChromium::LoadURL(const std::wstring& url, const ICefFrameRef& frame) {
    if (frame && frame->IsValid()) frame->LoadURL(url);
}

void TChromium::LoadString(const std::wstring& html) { LoadURL(CefHtmlToDataUrl(html)); }

void TChromium::LoadString(const std::wstring& html, const ICefFrameRef& frame) {
    LoadURL(CefHtmlToDataUrl(html), frame);
}

void TChromium::Reload() {
    if (auto b = Browser()) b->Reload();
}

void TChromium::ReloadIgnoreCache() {
    if (auto b = Browser()) b->ReloadIgnoreCache();
}

void TChromium::StopLoad() {
    if (auto b = Browser()) b->StopLoad();
}

void TChromium::SetFocus(bool focus) {
    if (auto b = Browser()) b->GetHost()->SetFocus(focus);
}

void TChromium::WasHidden(bool hidden) {
    // The engine's own notice works only for browsers without a window; a windowed browser
    // stops drawing when its window is hidden. Async: the window belongs to the engine thread.
    if (auto b = Browser())
        if (HWND w = b->GetHost()->GetWindowHandle()) ShowWindowAsync(w, hidden ? SW_HIDE : SW_SHOWNA);
}

void TChromium::ShowDevTools(TCEFWindowParent* parent) { ShowDevTools(POINT{INT_MIN, INT_MIN}, parent); }

void TChromium::ShowDevTools(const POINT& inspectElementAt, TCEFWindowParent* parent) {
    auto b = Browser();
    if (!b) return;
    HWND host = parent ? parent->Handle() : nullptr;
    RECT bounds{0, 0, 0, 0};
    if (host) GetClientRect(host, &bounds);
    b->GetHost()->ShowDevTools(host, bounds, inspectElementAt);
}

void TChromium::CloseDevTools(TCEFWindowParent*) {
    if (auto b = Browser()) b->GetHost()->CloseDevTools();
}

void TChromium::SetZoomLevel(double level) {
    {
        std::lock_guard<std::mutex> guard(state_->link->lock);
        state_->link->zoomLevel = level;
    }
    if (auto b = Browser()) b->GetHost()->SetZoomLevel(level);
}

double TChromium::ZoomLevel() const {
    std::lock_guard<std::mutex> guard(state_->link->lock);
    return state_->link->zoomLevel;
}

void TChromium::ExitFullscreen(bool willCauseResize) {
    if (auto b = Browser()) b->GetHost()->ExitFullscreen(willCauseResize);
}

bool TChromium::DownloadImage(const std::wstring& imageUrl, bool isFavicon, uint32_t maxImageSize, bool bypassCache) {
    auto b = Browser();
    if (!b) return false;
    b->GetHost()->DownloadImage(imageUrl, isFavicon, maxImageSize, bypassCache);
    return true;
}
