#include "vormel/uBrowserFrame.h"

#include <climits>
#include <cmath>
#include <iterator>

#include "common/base64.h"
#include "common/handles.h"
#include "common/uCommonFunction.h"
#include "host/threads.h"
#include "vormel/uExtensionHandler.h"

namespace {

// The largest tab icon the frame asks for and accepts: the system's icon size at 200 %.
const int kTabIconMaxPixels = 64;

const wchar_t kErrorPageHead[] =
    L"<html dir=\"ltr\" lang=\"zh\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    L"content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no\"><title>";

// The failed address is outside text: it must stay text inside <title>.
std::wstring HtmlEscape(const std::wstring& s) {
    std::wstring out;
    out.reserve(s.size());
    for (wchar_t c : s) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        case L'\'': out += L"&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// A neutral page symbol: a white sheet with a folded top-right corner and three grey lines.
void AddDefaultImage(ui::TImageList& list) {
    uint32_t px[16 * 16] = {};
    const uint32_t edge = 0xFF7A7A7A, paper = 0xFFFFFFFF, line = 0xFFB4B4B4;
    for (int y = 1; y <= 14; ++y)
        for (int x = 3; x <= 12; ++x) {
            const int corner = x - 8 - (y - 1);  // > 0: cut off by the fold
            if (corner > 0) continue;
            const bool border = y == 1 || y == 14 || x == 3 || x == 12 || corner == 0;
            px[y * 16 + x] = border ? edge : paper;
        }
    for (int y = 1; y <= 5; ++y) px[y * 16 + 8] = edge;   // the fold's inner edges
    for (int x = 8; x <= 12; ++x) px[5 * 16 + x] = edge;
    for (int y : {8, 10, 12})
        for (int x = 5; x <= 10; ++x) px[y * 16 + x] = line;
    list.AddPixels(px, 16, 16);
}

} // namespace

std::wstring ErrorPageHtml(const std::wstring& failedUrl, int errorCode) {
    return std::wstring(kErrorPageHead) + HtmlEscape(failedUrl) +
           L"</title></head><body bgcolor=\"white\">" + L"<p>无法加载</p><p>错误代码 (" +
           std::to_wstring(errorCode) + L").</p></body></html>";
}

std::wstring CrashPageHtml(const std::wstring& url, int status) {
    return std::wstring(kErrorPageHead) + HtmlEscape(url) + L"</title></head><body bgcolor=\"white\">" +
           L"<p>页面已崩溃</p><p>错误代码 (" + std::to_wstring(status) + L").</p><p><a href=\"" + HtmlEscape(url) +
           L"\">重新加载</a></p></body></html>";
}

TKeyCommand KeyCommandOfEvent(const TCefKeyEvent& e) {
    if (e.kind != KEYEVENT_RAWKEYDOWN && e.kind != KEYEVENT_KEYDOWN) return kcNone;
    unsigned modifiers = kmNone;
    if (e.modifiers & EVENTFLAG_CONTROL_DOWN) modifiers |= kmCtrl;
    if (e.modifiers & EVENTFLAG_SHIFT_DOWN) modifiers |= kmShift;
    if (e.modifiers & EVENTFLAG_ALT_DOWN) modifiers |= kmAlt;
    return KeyCommandOf(e.windowsKeyCode, modifiers);
}

double NextZoomLevel(double level, bool in) {
    // The browser's zoom steps in per cent; a level is log(factor) / log(1.2).
    static const double kPercent[] = {25, 33, 50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300, 400, 500};
    const double current = 100.0 * std::pow(1.2, level);
    double pick = current;
    if (in) {
        for (double p : kPercent)
            if (p > current * 1.001) { pick = p; break; }
    } else {
        for (auto it = std::rbegin(kPercent); it != std::rend(kPercent); ++it)
            if (*it < current * 0.999) { pick = *it; break; }
    }
    return std::log(pick / 100.0) / std::log(1.2);
}

bool IsErrorPageUrl(const std::wstring& url) {
    // Every error page begins with the same head, so its data: address begins with the same
    // Base64 text (taken over whole three-byte groups of the head).
    static const std::wstring prefix = [] {
        std::string head = WideToUtf8(kErrorPageHead);
        head.resize(head.size() / 3 * 3);
        return L"data:text/html;charset=utf-8;base64," + AnsiToWide(common::Base64Encode(head));
    }();
    return url.compare(0, prefix.size(), prefix) == 0;
}

TBrowserFrame::TBrowserFrame(ui::TWinControl* AOwner) : ui::TWinControl(AOwner) {
    Align = ui::TAlign::alClient;
    CEFWindowParent1 = std::make_unique<TCEFWindowParent>(this);
    CEFWindowParent1->Align = ui::TAlign::alClient;
    AddDefaultImage(ImageList1);

    Chromium1 = std::make_unique<TChromium>();
    TChromium& c = *Chromium1;
    c.OnAfterCreated = [this](const ICefBrowserRef& b) { Chromium1AfterCreated(b); };
    c.OnAddressChange = [this](const ICefBrowserRef& b, const ICefFrameRef& f, const std::wstring& u) {
        Chromium1AddressChange(b, f, u);
    };
    c.OnTitleChange = [this](const ICefBrowserRef& b, const std::wstring& t) { Chromium1TitleChange(b, t); };
    c.OnLoadingStateChange = [this](const ICefBrowserRef& b, bool l, bool back, bool fwd) {
        Chromium1LoadingStateChange(b, l, back, fwd);
    };
    c.OnStatusMessage = [this](const ICefBrowserRef& b, const std::wstring& v) { Chromium1StatusMessage(b, v); };
    c.OnFavIconUrlChange = [this](const ICefBrowserRef& b, const std::vector<std::wstring>& urls) {
        Chromium1FavIconUrlChange(b, urls);
    };
    c.OnDownloadImageFinished = [this](const std::wstring& url, int status, const ICefImageRef& image) {
        Chromium1DownloadImageFinished(url, status, image);
    };
    c.OnBeforeContextMenu = [this](const ICefBrowserRef& b, const ICefFrameRef& f, const ICefContextMenuParamsRef& p,
                                   const ICefMenuModelRef& m) { Chromium1BeforeContextMenu(b, f, p, m); };
    c.OnContextMenuCommand = [this](const ICefBrowserRef& b, const ICefFrameRef& f, const ICefContextMenuParamsRef& p,
                                    int id, uint32_t flags, bool& r) { Chromium1ContextMenuCommand(b, f, p, id, flags, r); };
    c.OnBeforeDownload = [this](const ICefBrowserRef& b, const ICefDownloadItemRef& i, const std::wstring& n,
                                const ICefBeforeDownloadCallbackRef& cb) { Chromium1BeforeDownload(b, i, n, cb); };
    // Download progress is not followed.
    c.OnDownloadUpdated = [](const ICefBrowserRef&, const ICefDownloadItemRef&, const ICefDownloadItemCallbackRef&) {
        REQUIRE_ENGINE_THREAD();
    };
    c.OnLoadError = [this](const ICefBrowserRef& b, const ICefFrameRef& f, int code, const std::wstring& text,
                           const std::wstring& url) { Chromium1LoadError(b, f, code, text, url); };
    c.OnBeforePopup = [this](const ICefBrowserRef& b, const ICefFrameRef& f, const std::wstring& url,
                             const std::wstring& name, TCefWindowOpenDisposition d, bool gesture,
                             const TCefPopupFeatures& features, TCefWindowInfo& info, TChromium*& client,
                             TCefBrowserSettings& settings, bool& noJs, bool& result) {
        Chromium1BeforePopup(b, f, url, name, d, gesture, features, info, client, settings, noJs, result);
    };
    c.OnOpenUrlFromTab = [this](const ICefBrowserRef& b, const ICefFrameRef& f, const std::wstring& url,
                                TCefWindowOpenDisposition d, bool gesture, bool& result) {
        Chromium1OpenUrlFromTab(b, f, url, d, gesture, result);
    };
    c.OnBeforePopupAborted = [this](const ICefBrowserRef& opener) { Chromium1BeforePopupAborted(opener); };
    c.OnClose = [this](const ICefBrowserRef& b, TCefCloseBrowserAction& a) { Chromium1Close(b, a); };
    c.OnRenderProcessTerminated = [this](const ICefBrowserRef& b, TCefTerminationStatus st) {
        Chromium1RenderProcessTerminated(b, st);
    };
    c.OnFullScreenModeChange = [this](const ICefBrowserRef& b, bool on) { Chromium1FullScreenModeChange(b, on); };
    c.OnPreKeyEvent = [this](const ICefBrowserRef& b, const TCefKeyEvent& e, bool& shortcut, bool& r) {
        Chromium1PreKeyEvent(b, e, shortcut, r);
    };
    c.OnBeforeClose = [this](const ICefBrowserRef& b) { Chromium1BeforeClose(b); };
    c.OnProcessMessageReceived = [this](const ICefBrowserRef& b, const ICefFrameRef& f, TCefProcessId source,
                                        const ICefProcessMessageRef& m, bool& r) {
        Chromium1ProcessMessageReceived(b, f, source, m, r);
    };
}

TBrowserFrame::~TBrowserFrame() {
    // No engine event of this frame runs past this point (the component waits for one that runs).
    Chromium1.reset();
    FWindow = nullptr;
    FHostWindow = nullptr;
}

void TBrowserFrame::CreateParams(ui::TCreateParams& params) {
    ui::TWinControl::CreateParams(params);
    params.WinClassName = L"TBrowserFrame";
    params.Caption = Name;  // the component name, so a frame can be told apart from outside
}

bool TBrowserFrame::BrowserAlive() const { return FBrowserRequested.load() && !FBrowserDestroyed.load(); }

// ---- pending values: one acquire, one copy, one release each ------------------------------

std::wstring TBrowserFrame::PendingAddress() {
    ui::TLock lock(FCriticalSection);
    return FPendingAddress;
}
void TBrowserFrame::SetPendingAddress(const std::wstring& v) {
    ui::TLock lock(FCriticalSection);
    FPendingAddress = v;
}
std::wstring TBrowserFrame::PendingTitle() {
    ui::TLock lock(FCriticalSection);
    return FPendingTitle;
}
void TBrowserFrame::SetPendingTitle(const std::wstring& v) {
    ui::TLock lock(FCriticalSection);
    FPendingTitle = v;
}
std::wstring TBrowserFrame::PendingStatus() {
    ui::TLock lock(FCriticalSection);
    return FPendingStatus;
}
void TBrowserFrame::SetPendingStatus(const std::wstring& v) {
    ui::TLock lock(FCriticalSection);
    FPendingStatus = v;
}
bool TBrowserFrame::PendingIsLoading() {
    ui::TLock lock(FCriticalSection);
    return FPendingIsLoading;
}
void TBrowserFrame::SetPendingIsLoading(bool v) {
    ui::TLock lock(FCriticalSection);
    FPendingIsLoading = v;
}
bool TBrowserFrame::PendingCanGoBack() {
    ui::TLock lock(FCriticalSection);
    return FPendingCanGoBack;
}
void TBrowserFrame::SetPendingCanGoBack(bool v) {
    ui::TLock lock(FCriticalSection);
    FPendingCanGoBack = v;
}
bool TBrowserFrame::PendingCanGoForward() {
    ui::TLock lock(FCriticalSection);
    return FPendingCanGoForward;
}
void TBrowserFrame::SetPendingCanGoForward(bool v) {
    ui::TLock lock(FCriticalSection);
    FPendingCanGoForward = v;
}

// ---- operations (UI thread) ---------------------------------------------------------------

void TBrowserFrame::CreateAllHandles() {
    FWindow = Handle();
    if (CEFWindowParent1) FHostWindow = CEFWindowParent1->Handle();
}

void TBrowserFrame::CreateBrowser() {
    if (!CEFWindowParent1 || FBrowserRequested) return;
    KeepPageAddress(FHomepage);
    Chromium1->DefaultUrl = FHomepage;
    Chromium1->Name = Name;
    if (Chromium1->CreateBrowser(CEFWindowParent1.get(), L"", nullptr, nullptr)) FBrowserRequested = true;
}

void TBrowserFrame::CloseBrowser() {
    if (FClosing) return;
    FClosing = true;
    // A browser still on its way is closed when it arrives (UM_BROWSER_CREATED).
    Chromium1->CloseBrowser(true);
}

void TBrowserFrame::ShowBrowser() {
    SetVisible(true);  // first: the focus goes to a window on show
    Chromium1->WasHidden(false);
    Chromium1->SetFocus(true);
}

void TBrowserFrame::HideBrowser() {
    Chromium1->SetFocus(false);
    Chromium1->WasHidden(true);
    SetVisible(false);
}

void TBrowserFrame::NotifyMoveOrResizeStarted() { Chromium1->NotifyMoveOrResizeStarted(); }

bool TBrowserFrame::CreateClientHandler(TCefWindowInfo& windowInfo, TChromium*& client, const std::wstring&,
                                        const TCefPopupFeatures&) {
    HWND host = FHostWindow.load();
    if (!host) return false;
    TChromium* own = nullptr;
    if (!Chromium1->CreateClientHandler(own, false)) return false;
    RECT r{0, 0, 0, 0};
    GetClientRect(host, &r);
    windowInfo.parent_window = host;
    windowInfo.bounds = r;
    windowInfo.style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE;
    windowInfo.window_name.clear();
    client = own;
    FBrowserRequested = true;
    return true;
}

void TBrowserFrame::WndProc(ui::TMessage& m) {
    switch (m.Msg) {
    case UM_BROWSER_CREATED:
        host::BrowserCreated(CEFWindowParent1.get(), FClosing, [this] { Chromium1->CloseBrowser(true); });
        // The tab was shown before its browser existed (a new tab, a pop-up's): the keys go to it.
        if (!FClosing && Visible()) Chromium1->SetFocus(true);
        return;
    case UM_RELEASE_HOST:
        FHostWindow = nullptr;
        host::ReleaseHost(CEFWindowParent1);
        return;
    case UM_TITLE_CHANGED:
        REQUIRE_UI_THREAD();
        if (OnBrowserTitleChange) OnBrowserTitleChange(this, TabID(), PendingTitle());
        return;
    case UM_ADDRESS_CHANGED: {
        REQUIRE_UI_THREAD();
        const std::wstring address = PendingAddress();
        if (OnBrowserAddressChange) OnBrowserAddressChange(this, TabID(), address);
        return;
    }
    case UM_LOADING_STATE_CHANGED:
        REQUIRE_UI_THREAD();
        if (OnBrowserLoadingStateChange) {
            const bool loading = PendingIsLoading();
            const bool back = PendingCanGoBack();
            const bool forward = PendingCanGoForward();
            OnBrowserLoadingStateChange(this, TabID(), loading, back, forward);
        }
        return;
    case UM_FULLSCREEN_CHANGED: {
        REQUIRE_UI_THREAD();
        bool on;
        {
            ui::TLock lock(FCriticalSection);
            on = FPendingFullScreen;
        }
        if (OnBrowserFullScreenChange) OnBrowserFullScreenChange(this, TabID(), on);
        return;
    }
    case UM_STATUS_CHANGED:
        REQUIRE_UI_THREAD();
        if (OnBrowserStatusMessage) OnBrowserStatusMessage(this, TabID(), PendingStatus());
        return;
    case UM_FAVICON_READY: {
        REQUIRE_UI_THREAD();
        uint64_t stamp = 0;
        const ScopedIcon icon(FFavIcon.Take(stamp));
        if (!icon) return;
        // The tab may have left the icon's page since it was converted.
        const bool current = FFavIconRequests.Current(stamp);
        if (current) ImageList1.AddIcon(icon.get());
        if (current && OnBrowserFavIcon) OnBrowserFavIcon(this, TabID());
        return;
    }
    }
    ui::TWinControl::WndProc(m);
}

// ---- engine thread ------------------------------------------------------------------------

void TBrowserFrame::Post(UINT msg) {
    if (HWND w = FWindow.load()) PostMessageW(w, msg, 0, 0);
}

bool TBrowserFrame::IsOwnBrowser(const ICefBrowserRef& browser) const {
    return browser && FBrowserId.load() != 0 && browser->GetIdentifier() == FBrowserId.load();
}

void TBrowserFrame::Chromium1AfterCreated(const ICefBrowserRef& browser) {
    REQUIRE_ENGINE_THREAD();
    // The frame's own browser is the first its component gets: developer tools and top-level
    // pop-ups of its page can only come later.
    int none = 0;
    if (browser) FBrowserId.compare_exchange_strong(none, browser->GetIdentifier());
    if (IsOwnBrowser(browser)) Post(UM_BROWSER_CREATED);
}

void TBrowserFrame::Chromium1AddressChange(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                           const std::wstring& url) {
    REQUIRE_ENGINE_THREAD();
    if (!IsOwnBrowser(browser)) return;
    SetPendingAddress(url);
    KeepPageAddress(url);
    if ((!frame || frame->IsMain()) && !IsErrorPageUrl(url)) {
        // Another page: the tab left its error or crash page. The failed address itself may
        // still be reported after the crash page was asked for (a new tab's, late).
        ui::TLock lock(FCriticalSection);
        if (url != FFailedUrl) FFailedUrl.clear();
    }
    FFavIconComplete = false;
    FFavIconRequests.AddressChanged();
    Post(UM_ADDRESS_CHANGED);
}

void TBrowserFrame::KeepPageAddress(const std::wstring& url) {
    if (url.empty() || IsErrorPageUrl(url)) return;
    ui::TLock lock(FCriticalSection);
    FLastPageAddress = url;
}

std::wstring TBrowserFrame::LastPageAddress() {
    ui::TLock lock(FCriticalSection);
    return FLastPageAddress;
}

std::wstring TBrowserFrame::ShownPageAddress() {
    if (auto b = Chromium1->Browser())
        if (auto main = b->GetMainFrame()) {
            std::wstring url = main->GetURL();
            if (!url.empty() && !IsErrorPageUrl(url) && url != L"about:blank") return url;
        }
    return LastPageAddress();
}

void TBrowserFrame::Chromium1TitleChange(const ICefBrowserRef& browser, const std::wstring& title) {
    REQUIRE_ENGINE_THREAD();
    if (!IsOwnBrowser(browser)) return;
    SetPendingTitle(title);
    Post(UM_TITLE_CHANGED);
}

void TBrowserFrame::Chromium1LoadingStateChange(const ICefBrowserRef& browser, bool isLoading, bool canGoBack,
                                                bool canGoForward) {
    REQUIRE_ENGINE_THREAD();
    if (!IsOwnBrowser(browser)) return;
    SetPendingIsLoading(isLoading);
    SetPendingCanGoBack(canGoBack);
    SetPendingCanGoForward(canGoForward);
    Post(UM_LOADING_STATE_CHANGED);
}

void TBrowserFrame::Chromium1StatusMessage(const ICefBrowserRef& browser, const std::wstring& value) {
    REQUIRE_ENGINE_THREAD();
    if (!IsOwnBrowser(browser)) return;
    SetPendingStatus(value);
    Post(UM_STATUS_CHANGED);
}

HICON TBrowserFrame::Png2Ico(const std::vector<uint8_t>& png) {
    return PngToIcon(png, IconSizeForWindow(FWindow.load()));
}

void TBrowserFrame::Chromium1FavIconUrlChange(const ICefBrowserRef& browser, const std::vector<std::wstring>& iconUrls) {
    REQUIRE_ENGINE_THREAD();
    if (!Chromium1->IsSameBrowser(browser) || FFavIconComplete) return;
    const std::wstring url = ChooseFavIconUrl(iconUrls);
    FFavIconRequests.Requested(url);
    // Bounded: the engine scales a larger image down before it reaches us, so a page's huge
    // icon is never decoded and re-encoded at full size on the engine thread.
    Chromium1->DownloadImage(url, true, kTabIconMaxPixels, false);
    FFavIconComplete = true;
}

void TBrowserFrame::Chromium1DownloadImageFinished(const std::wstring& imageUrl, int httpStatusCode,
                                                   const ICefImageRef& image) {
    REQUIRE_ENGINE_THREAD();
    // Only what this frame asked for, for the address it still shows.
    uint64_t stamp = 0;
    if (!FFavIconRequests.Answered(imageUrl, stamp)) return;
    if (httpStatusCode != 200 || !image || image->IsEmpty()) return;
    int width = 0, height = 0;
    const std::vector<uint8_t> png = image->GetAsPng(1.0f, true, width, height);
    // An engine that did not scale it down: no tab icon is worth decoding that.
    if (png.empty() || width > kTabIconMaxPixels || height > kTabIconMaxPixels) return;
    HICON icon = Png2Ico(png);
    if (!icon) return;
    FFavIcon.Put(icon, stamp);
    Post(UM_FAVICON_READY);
}

void TBrowserFrame::Chromium1BeforeContextMenu(const ICefBrowserRef& browser, const ICefFrameRef&,
                                               const ICefContextMenuParamsRef& params, const ICefMenuModelRef& model) {
    REQUIRE_ENGINE_THREAD();
    if (!params || !model) return;
    host::KeepMenuOnlyWhereEditable(params, model);
    if (Chromium1->IsSameBrowser(browser)) {
        model->InsertSeparatorAt(0);
        model->InsertItemAt(0, CMD_RELOAD_PAGE, L"刷新");
    }
}

void TBrowserFrame::Chromium1ContextMenuCommand(const ICefBrowserRef& browser, const ICefFrameRef&,
                                                const ICefContextMenuParamsRef&, int commandId, uint32_t,
                                                bool& result) {
    REQUIRE_ENGINE_THREAD();
    result = false;
    if (Chromium1->IsSameBrowser(browser) && commandId == CMD_RELOAD_PAGE) ReloadPage();
}

void TBrowserFrame::Chromium1BeforeDownload(const ICefBrowserRef& browser, const ICefDownloadItemRef& downloadItem,
                                            const std::wstring&, const ICefBeforeDownloadCallbackRef& callback) {
    REQUIRE_ENGINE_THREAD();
    // Not continuing lets the engine cancel it.
    if (!Chromium1->IsSameBrowser(browser) || !downloadItem || !downloadItem->IsValid() || !callback) return;
    callback->Cont(L"", true);
}

void TBrowserFrame::Chromium1LoadError(const ICefBrowserRef&, const ICefFrameRef& frame, int errorCode,
                                       const std::wstring&, const std::wstring& failedUrl) {
    REQUIRE_ENGINE_THREAD();
    if (errorCode == host::kLoadAborted || !frame) return;
    // An error page that fails to load would otherwise load error pages for ever.
    if (IsErrorPageUrl(failedUrl)) return;
    if (frame->IsMain()) {
        ui::TLock lock(FCriticalSection);
        FFailedUrl = failedUrl;
    }
    Chromium1->LoadString(ErrorPageHtml(failedUrl, errorCode), frame);
}

void TBrowserFrame::Chromium1BeforePopup(const ICefBrowserRef&, const ICefFrameRef&, const std::wstring& targetUrl,
                                         const std::wstring& targetFrameName,
                                         TCefWindowOpenDisposition targetDisposition, bool,
                                         const TCefPopupFeatures& popupFeatures, TCefWindowInfo& windowInfo,
                                         TChromium*& client, TCefBrowserSettings&, bool&, bool& result) {
    REQUIRE_ENGINE_THREAD();
    result = false;
    bool cancel = false;
    if (OnBeforePopup)
        OnBeforePopup(this, TabID(), targetUrl, windowInfo, client, targetFrameName, popupFeatures, targetDisposition,
                      cancel);
    result = cancel;
}

void TBrowserFrame::Chromium1OpenUrlFromTab(const ICefBrowserRef&, const ICefFrameRef&, const std::wstring& targetUrl,
                                            TCefWindowOpenDisposition targetDisposition, bool, bool& result) {
    REQUIRE_ENGINE_THREAD();
    // A link the window opens in a new tab is not loaded here too: that would throw away the
    // game this tab runs.
    bool cancel = false;
    if (OnTOpenUrlFromTab) OnTOpenUrlFromTab(this, TabID(), targetUrl, targetDisposition, cancel);
    result = cancel;
}

void TBrowserFrame::Chromium1BeforePopupAborted(const ICefBrowserRef&) {
    REQUIRE_ENGINE_THREAD();
    // The pop-up this frame was to host will never come: the frame is done as if its browser
    // had closed, so its tab (made or on its way) goes at once instead of waiting for ever.
    if (FBrowserId.load() != 0 || !FBrowserRequested.load()) return;
    FBrowserDestroyed = true;
    if (OnBrowserDestroyed) OnBrowserDestroyed(this, TabID());
}

void TBrowserFrame::Chromium1Close(const ICefBrowserRef& browser, TCefCloseBrowserAction& action) {
    REQUIRE_ENGINE_THREAD();
    if (!IsOwnBrowser(browser)) {
        // Developer tools and top-level pop-ups have windows of their own: the engine closes them.
        action = cbaClose;
        return;
    }
    host::DelayCloseForHost(FWindow.load(), action);
}

void TBrowserFrame::Chromium1BeforeClose(const ICefBrowserRef& browser) {
    REQUIRE_ENGINE_THREAD();
    if (!IsOwnBrowser(browser)) return;  // the tab lives on while its own browser does
    FBrowserDestroyed = true;
    if (OnBrowserDestroyed) OnBrowserDestroyed(this, TabID());
}

void TBrowserFrame::ReloadPage() {
    std::wstring failed;
    {
        ui::TLock lock(FCriticalSection);
        failed = FFailedUrl;
    }
    // A reload of an error or crash page would show it again: the tab goes back to the address.
    if (!failed.empty() && IsErrorPageUrl(PendingAddress())) {
        Chromium1->LoadURL(failed);
        return;
    }
    Chromium1->Reload();
}

void TBrowserFrame::Chromium1RenderProcessTerminated(const ICefBrowserRef& browser, TCefTerminationStatus status) {
    REQUIRE_ENGINE_THREAD();
    if (!IsOwnBrowser(browser)) return;
    std::wstring url = PendingAddress();
    {
        ui::TLock lock(FCriticalSection);
        if (IsErrorPageUrl(url)) url = FFailedUrl;  // the error or crash page itself went: keep the real address
        // A render process that ends before the engine reported an address (a new tab's, early)
        // leaves none: the page's last one counts, or the one the tab was opened at.
        else if (url.empty()) url = FLastPageAddress;
        FFailedUrl = url;
    }
    // Loading starts a new render process; the tab shows what happened instead of nothing.
    Chromium1->LoadString(CrashPageHtml(url, static_cast<int>(status)));
}

void TBrowserFrame::Chromium1FullScreenModeChange(const ICefBrowserRef& browser, bool fullscreen) {
    REQUIRE_ENGINE_THREAD();
    if (!IsOwnBrowser(browser)) return;
    {
        ui::TLock lock(FCriticalSection);
        FPendingFullScreen = fullscreen;
    }
    Post(UM_FULLSCREEN_CHANGED);
}

void TBrowserFrame::Chromium1PreKeyEvent(const ICefBrowserRef& browser, const TCefKeyEvent& e, bool&, bool& result) {
    REQUIRE_ENGINE_THREAD();
    if (!IsOwnBrowser(browser)) return;
    const TKeyCommand command = KeyCommandOfEvent(e);
    if (command == kcNone) return;
    HWND main = GetAncestor(FWindow.load(), GA_ROOT);
    if (command == kcEscape) {
        // Leaves a page's full screen; the page sees the key as well.
        if (e.kind == KEYEVENT_RAWKEYDOWN && main) PostMessageW(main, UM_KEY_COMMAND, kcEscape, 0);
        return;
    }
    if (!RunPageKeyCommand(command) && main) PostMessageW(main, UM_KEY_COMMAND, command, 0);
    result = true;  // the page never sees a key the browser acted on
}

bool TBrowserFrame::RunPageKeyCommand(unsigned command) {
    switch (command) {
    case kcReload: ReloadPage(); return true;
    case kcZoomIn: Chromium1->SetZoomLevel(NextZoomLevel(Chromium1->ZoomLevel(), true)); return true;
    case kcZoomOut: Chromium1->SetZoomLevel(NextZoomLevel(Chromium1->ZoomLevel(), false)); return true;
    case kcZoomReset: Chromium1->SetZoomLevel(0); return true;
    case kcDevTools: {
        auto b = Chromium1->Browser();
        if (b && b->GetHost()->HasDevTools()) Chromium1->CloseDevTools(nullptr);
        else Chromium1->ShowDevTools(POINT{INT_MIN, INT_MIN}, nullptr);
        return true;
    }
    default: return false;
    }
}

void TBrowserFrame::Chromium1ProcessMessageReceived(const ICefBrowserRef&, const ICefFrameRef&, TCefProcessId,
                                                    const ICefProcessMessageRef& message, bool& result) {
    REQUIRE_ENGINE_THREAD();
    // The frame's top-level window is the main window, tab or spare alike.
    result = ExecuteCommandMessage(*Chromium1, GetAncestor(FWindow.load(), GA_ROOT), message);
}
