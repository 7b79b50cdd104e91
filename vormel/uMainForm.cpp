#include "vormel/uMainForm.h"

#include <algorithm>
#include <cstring>

#include "common/uCommonFunction.h"
#include "host/threads.h"
#include "vormel/opentabs.h"
#include "vormel/opentabsfile.h"
#include "vormel/tabstrip_options.h"
#include "vormel/uExtensionHandler.h"

const wchar_t* const kDefaultNewTabAddress = L"about:blank";
std::wstring NewTabAddress = kDefaultNewTabAddress;

TMainForm* MainForm = nullptr;
std::vector<std::string> HandOnAddresses;

namespace {

// A hand-off accepted this shortly before the window began to close came while that close may
// already have been on its way (a page's exitapp, the player's click): the player never had it.
const ULONGLONG kHandOffSettleMs = 2000;
// Closed tabs that Ctrl+Shift+T can bring back.
const size_t kClosedTabsKept = 10;

const wchar_t kNewTabCaption[] = L"新标签页";

// How long the close sequence waits for the engine to report every browser gone.
const UINT kCloseBoundMs = 10000;

// How soon the open tabs' file follows a change: a page that changes its address all the time
// costs a write at most this often.
const UINT kOpenTabsWriteMs = 200;

// The spare frame is bound to no tab: it carries an ID no tab has (tab IDs start at 0 and
// stay far below this), so what it raises before it is promoted touches no tab.
const uint32_t kUnboundTabID = 0xFFFFFFFFu;

// Stands in for the window from the moment its close is final to the end of the process. The
// engine holds its data folder while it shuts down (seconds under Wine); a start that found no
// window then would hand its command line to that engine, which opens nothing. Found as the
// window is and refusing hand-offs as a closing window does, it makes such a start wait for
// this process to end.
class TClosingStandIn : public ui::TWinControl {
public:
    TClosingStandIn() : ui::TWinControl(nullptr) { CreateHandle(); }

protected:
    void CreateParams(ui::TCreateParams& params) override {
        ui::TWinControl::CreateParams(params);
        params.Style = WS_POPUP;  // never shown
        params.ExStyle = WS_EX_TOOLWINDOW;
        params.WinClassName = L"TMainForm";
        params.Caption = L"Lumiq游戏浏览器";
        params.X = params.Y = params.Width = params.Height = 0;
    }
    void WndProc(ui::TMessage& m) override {
        if (m.Msg == WM_COPYDATA || m.Msg == WM_CLOSE) {
            m.Result = 0;  // refused; and it goes only with the process
            return;
        }
        ui::TWinControl::WndProc(m);
    }
};

} // namespace

// ---- TShape -------------------------------------------------------------------------------

void TShape::CreateParams(ui::TCreateParams& params) {
    ui::TWinControl::CreateParams(params);
    params.WinClassName = L"TShape";
}

void TShape::WndProc(ui::TMessage& m) {
    if (m.Msg == WM_ERASEBKGND) {
        RECT r = ClientRect();
        FillRect(reinterpret_cast<HDC>(m.WParam), &r, FBrush.Get(BrushColor));
        m.Result = 1;
        return;
    }
    ui::TWinControl::WndProc(m);
}

// ---- the form -----------------------------------------------------------------------------

TMainForm::TMainForm() {
    MainForm = this;
    Caption = L"Lumiq游戏浏览器";
    InitialClientWidth = 1024;
    InitialClientHeight = 708;
    Position = ui::TPosition::poScreenCenter;
    Color = GetSysColor(COLOR_BTNFACE);

    ChromeTabs1 = std::make_unique<ui::TChromeTabs>(this);
    ApplyGameBrowserTabOptions(*ChromeTabs1);
    ChromeTabs1->OnActiveTabChanging = [this](ui::TChromeTabs* s, ui::TChromeTab* o, ui::TChromeTab* n, bool& allow) {
        ChromeTabs1ActiveTabChanging(s, o, n, allow);
    };
    ChromeTabs1->OnButtonAddClick = [this](ui::TChromeTabs* s, bool& handled) { ChromeTabs1ButtonAddClick(s, handled); };
    ChromeTabs1->OnButtonCloseTabClick = [this](ui::TChromeTabs* s, ui::TChromeTab* t, bool& close) {
        ChromeTabs1ButtonCloseTabClick(s, t, close);
    };
    ChromeTabs1->OnGetTabHelp = [this](ui::TChromeTabs*, ui::TChromeTab* t, std::wstring& help) {
        ChromeTabs1GetTabHelp(t, help);
    };
    ChromeTabs1->OnTabContextMenu = [this](ui::TChromeTabs*, ui::TChromeTab* t, POINT at) {
        ChromeTabs1TabContextMenu(t, at);
    };

    Shape1 = std::make_unique<TShape>(this);
    Panel1 = std::make_unique<ui::TPanel>(this);
    Panel1->Color = Color;
}

TMainForm::~TMainForm() {
    host::SetMainWindowHandle(nullptr);
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::CreateParams(ui::TCreateParams& params) {
    TMainFormBase::CreateParams(params);
    params.WinClassName = L"TMainForm";  // a second start finds the window by it
}

void TMainForm::FormCreate() {
    // Laid out first, so the glass base keeps the strip's place for when composition is off.
    AlignControls();
    SetChromeTabs(ChromeTabs1.get());
    FCanClose = false;
    FClosing = false;
    FHiddenBrowser = nullptr;
    host::SetMainWindowHandle(Handle());
    ReadLastTabs();
    WindowTakesHandOffs();
}

void TMainForm::FormShow() {
    ShowWindow(Handle(), SW_SHOWMAXIMIZED);
    if (GlobalCEFApp && GlobalCEFApp->GlobalContextInitialized())
        PostMessageW(Handle(), UM_CONTEXT_INITIALIZED, 0, 0);
}

void TMainForm::AlignControls() {
    if (!HandleAllocated() || !ChromeTabs1 || !Shape1 || !Panel1) return;
    if (FFullScreen) {
        if (FRestoreBar) FRestoreBar->SetVisible(false);  // back when the full screen ends
        const RECT c = ClientRect();
        Panel1->SetBounds(0, 0, c.right - c.left, c.bottom - c.top);
        return;
    }
    RECT r;
    AdjustClientRect(r);
    const int w = r.right - r.left, stripHeight = ChromeTabs1->ScalePixels(32), lineHeight = ChromeTabs1->ScalePixels(3);
    int y = r.top;
    if (!TabsInTitleBar()) {
        ChromeTabs1->SetBounds(r.left, y, w, stripHeight);
        ChromeTabs1->Handle();
        y += stripHeight;
    }
    Shape1->SetBounds(r.left, y, w, lineHeight);
    Shape1->Handle();
    y += lineHeight;
    if (FRestoreBar) {
        const int barHeight = TRestoreBar::HeightFor([this](int px) { return ChromeTabs1->ScalePixels(px); });
        const bool shown = !FLastTabs.empty();
        FRestoreBar->SetVisible(shown);
        FRestoreBar->SetBounds(r.left, y, w, barHeight);
        FRestoreBar->Handle();
        if (shown) y += barHeight;
    }
    Panel1->SetBounds(r.left, y, w, std::max<int>(0, r.bottom - y));
    Panel1->Handle();
}

void TMainForm::FormDestroy() { host::SetMainWindowHandle(nullptr); }

// ---- tabs and frames ----------------------------------------------------------------------

TBrowserFrame* TMainForm::NewFrame() {
    auto frame = std::make_unique<TBrowserFrame>(Panel1.get());
    frame->Name = L"BrowserFrame_" + std::to_wstring(FBrowserCount);
    frame->OnBrowserDestroyed = [this](TBrowserFrame* s, uint32_t id) { BrowserFrame_OnBrowserDestroyed(s, id); };
    frame->OnBrowserTitleChange = [this](TBrowserFrame* s, uint32_t id, const std::wstring& t) {
        BrowserFrame_OnBrowserTitleChange(s, id, t);
    };
    frame->OnBeforePopup = [this](TBrowserFrame* s, uint32_t id, const std::wstring& url, TCefWindowInfo& info,
                                  TChromium*& client, const std::wstring& name, const TCefPopupFeatures& features,
                                  TCefWindowOpenDisposition d, bool& cancel) {
        BrowserFrame_OnBeforePopup(s, id, url, info, client, name, features, d, cancel);
    };
    frame->OnTOpenUrlFromTab = [this](TBrowserFrame* s, uint32_t id, const std::wstring& url,
                                      TCefWindowOpenDisposition d, bool& cancel) {
        BrowserFrame_OnOpenUrlFromTab(s, id, url, d, cancel);
    };
    frame->OnBrowserLoadingStateChange = [this](TBrowserFrame* s, uint32_t id, bool l, bool b, bool f) {
        BrowserFrame_OnBrowserLoadingStateChange(s, id, l, b, f);
    };
    frame->OnBrowserFavIcon = [this](TBrowserFrame* s, uint32_t id) { BrowserFrame_OnBrowserFavIcon(s, id); };
    frame->OnBrowserFullScreenChange = [this](TBrowserFrame* s, uint32_t id, bool on) {
        BrowserFrame_OnBrowserFullScreenChange(s, id, on);
    };
    frame->OnBrowserAddressChange = [this](TBrowserFrame*, uint32_t, const std::wstring&) { OpenTabsChanged(); };
    FFrames.push_back(std::move(frame));
    return FFrames.back().get();
}

void TMainForm::BindTab(ui::TChromeTab* tab, TBrowserFrame* frame) {
    frame->SetTabID(static_cast<uint32_t>(tab->ID()));
    tab->Data = frame;
    tab->SetCustomImages(&frame->ImageList1);
    tab->SetImageIndex(0);
    ChromeTabs1->SetActiveTab(tab);  // shows the frame (ChromeTabs1ActiveTabChanging)
}

void TMainForm::OpenNewTab() { OpenTab(TTabOpening::NewTab, NewTabAddress); }

TBrowserFrame* TMainForm::OpenTab(TTabOpening why, const std::wstring& address, TBrowserFrame* popup) {
    ++FBrowserCount;  // before a frame is made: its name carries the count
    TBrowserFrame* frame = popup;
    if (!frame) {
        // A page's request may take the spare frame: UMOpenRequestedTabs makes the next one.
        frame = why == TTabOpening::Page ? TakeSpareOrNewFrame() : NewFrame();
        frame->SetVisible(false);  // until its tab is made active
        frame->SetHomepage(address);
    }
    ui::TChromeTab* tab = ChromeTabs1->Tabs.Add(kNewTabCaption);
    BindTab(tab, frame);
    if (popup) {
        // What the pop-up reported while it was bound to no tab.
        const std::wstring title = frame->PendingTitle();
        if (!title.empty()) tab->SetCaption(title);
        if (frame->PendingIsLoading()) tab->SetSpinnerState(ui::TSpinnerState::tssRenderedDownload);
    } else {
        frame->CreateAllHandles();
        frame->CreateBrowser();
    }
    OpenTabsChanged();
    return frame;
}

void TMainForm::PrepareSpareFrame() {
    ++FBrowserCount;
    EnsureSpareFrame();
}

// The lock is never held across window work: hiding or showing a frame sends messages to the
// engine thread's windows (focus, sizes), and the engine thread may be waiting for the lock
// in a pop-up handler, with the page that opened the pop-up frozen until it returns.
void TMainForm::EnsureSpareFrame() {
    {
        ui::TLock lock(FCriticalSection);
        if (FHiddenBrowser) return;
    }
    TBrowserFrame* frame = NewFrame();
    frame->SetTabID(kUnboundTabID);
    frame->CreateAllHandles();  // before the engine thread can see it
    frame->HideBrowser();
    ui::TLock lock(FCriticalSection);
    FHiddenBrowser = frame;
}

TBrowserFrame* TMainForm::TakeSpareOrNewFrame() {
    {
        ui::TLock lock(FCriticalSection);
        if (TBrowserFrame* spare = FHiddenBrowser) {
            FHiddenBrowser = nullptr;
            return spare;
        }
    }
    return NewFrame();
}

TBrowserFrame* TMainForm::FrameOfTab(uint32_t TabID) {
    TBrowserFrame* spare;
    {
        ui::TLock lock(FCriticalSection);
        spare = FHiddenBrowser;
    }
    for (const auto& f : FFrames)
        if (f.get() != spare && f->TabID() == TabID) return f.get();
    return nullptr;
}

ui::TChromeTab* TMainForm::TabOf(uint32_t TabID) const {
    for (int i = 0; i < ChromeTabs1->Tabs.Count(); ++i) {
        ui::TChromeTab* t = ChromeTabs1->Tabs[i];
        if (static_cast<uint32_t>(t->ID()) == TabID && t->ID() >= 0) return t;
    }
    return nullptr;
}

void TMainForm::FreeFrame(TBrowserFrame* frame) {
    auto it = std::find_if(FFrames.begin(), FFrames.end(), [&](const auto& f) { return f.get() == frame; });
    if (it == FFrames.end()) return;
    if (frame == FStartTab) FStartTab = nullptr;
    std::unique_ptr<TBrowserFrame> gone = std::move(*it);
    FFrames.erase(it);
    gone.reset();
}

void TMainForm::RemoveTab(TBrowserFrame* frame, TTabEnd why) {
    if (!frame) {
        for (int i = 0; i < ChromeTabs1->Tabs.Count(); ++i)
            if (auto* f = static_cast<TBrowserFrame*>(ChromeTabs1->Tabs[i]->Data)) NoteTabEnd(f, why);
        // All at once, without making another tab active on the way.
        ChromeTabs1->Tabs.Clear();
        FEnded.clear();
        OpenTabsChanged();
        return;
    }
    bool had = false;
    for (int i = ChromeTabs1->Tabs.Count() - 1; i >= 0; --i)
        if (ChromeTabs1->Tabs[i]->Data == frame) {
            ChromeTabs1->Tabs.DeleteTab(i, true);
            had = true;
        }
    if (had) NoteTabEnd(frame, why);
    FEnded.erase(frame);  // the frame goes next; a later one may get its address
    if (had) OpenTabsChanged();
}

void TMainForm::NoteTabEnd(TBrowserFrame* frame, TTabEnd why) {
    if (!FEnded.insert(frame).second) return;
    // What goes while the window closes goes with it; the start's blank tab was never the player's.
    if (why == TTabEnd::WindowClose || why == TTabEnd::Replaced || FClosing) return;
    const std::wstring url = frame->ShownPageAddress();
    if (url.empty()) return;
    FClosedTabs.push_front(url);
    if (FClosedTabs.size() > kClosedTabsKept) FClosedTabs.pop_back();
}

void TMainForm::ReopenClosedTab() {
    if (FClosing || FClosedTabs.empty()) return;
    const std::wstring url = FClosedTabs.front();
    FClosedTabs.pop_front();
    LeaveFullScreen();
    OpenTab(TTabOpening::Reopened, url);
}

// ---- the open tabs' file ------------------------------------------------------------------

void TMainForm::ReadLastTabs() {
    if (GlobalCEFApp) FOpenTabsFile = OpenTabsFileIn(GlobalCEFApp->UserDataPath());
    std::string bytes;
    if (FOpenTabsFile.empty() || !ReadOpenTabsFile(FOpenTabsFile, bytes)) return;
    // Still there: the run that wrote it did not end normally. Outside input: only web
    // addresses come back (RestorableTabs).
    FLastTabs = RestorableTabs(bytes);
    if (FLastTabs.empty()) return;
    FRestoreBar = std::make_unique<TRestoreBar>(this);
    FRestoreBar->OnRestore = [this] { RestoreLastTabs(); };
    FRestoreBar->OnDismiss = [this] { DismissLastTabs(); };
    AlignControls();
}

void TMainForm::OpenTabsChanged() {
    if (FOpenTabsFile.empty() || FClosing || FOpenTabsDue) return;
    FOpenTabsDue = SetTimer(Handle(), kOpenTabsTimer, kOpenTabsWriteMs, nullptr) != 0;
    if (!FOpenTabsDue) WriteOpenTabs();
}

void TMainForm::WriteOpenTabs() {
    KillTimer(Handle(), kOpenTabsTimer);
    FOpenTabsDue = false;
    if (FOpenTabsFile.empty() || FClosing) return;
    std::vector<std::wstring> addresses;
    for (int i = 0; i < ChromeTabs1->Tabs.Count(); ++i)
        if (auto* frame = static_cast<TBrowserFrame*>(ChromeTabs1->Tabs[i]->Data))
            addresses.push_back(frame->LastPageAddress());
    // An offer not answered yet stays in the file: another abnormal end meanwhile loses nothing.
    addresses.insert(addresses.end(), FLastTabs.begin(), FLastTabs.end());
    const std::string text = OpenTabsText(addresses);
    if (text != FOpenTabsWritten && WriteOpenTabsFile(FOpenTabsFile, text)) FOpenTabsWritten = text;
}

// The close sequence has ended: the run ends normally, and its tabs are not offered again.
void TMainForm::ForgetOpenTabs() {
    KillTimer(Handle(), kOpenTabsTimer);
    FOpenTabsDue = false;
    if (!FOpenTabsFile.empty()) DeleteOpenTabsFile(FOpenTabsFile);
}

void TMainForm::RestoreLastTabs() {
    REQUIRE_UI_THREAD();
    const std::vector<std::wstring> tabs = std::move(FLastTabs);
    FLastTabs.clear();
    AlignControls();
    if (FClosing || tabs.empty()) return;
    LeaveFullScreen();
    TBrowserFrame* blank = FStartTab;
    for (const std::wstring& address : tabs) OpenTab(TTabOpening::Restored, address);
    // The start's own tab, still blank, makes way for them.
    if (blank && blank == FStartTab && !blank->Closing() && blank->LastPageAddress() == kDefaultNewTabAddress)
        CloseTab(blank, TTabEnd::Replaced);
    FStartTab = nullptr;
}

void TMainForm::DismissLastTabs() {
    REQUIRE_UI_THREAD();
    FLastTabs.clear();
    AlignControls();
    OpenTabsChanged();
}

void TMainForm::ShowKeyList() {
    MessageBoxW(Handle(), KeyListText().c_str(), L"Lumiq游戏浏览器的按键", MB_OK | MB_ICONINFORMATION);
}

bool TMainForm::StartClosingBrowsers() {
    bool asked = false;
    for (const auto& f : FFrames) {
        // A browser still on its way counts: the frame closes it when it arrives.
        if ((f->Initialized() || f->BrowserAlive()) && !f->Closing()) {
            f->CloseBrowser();
            asked = true;
        }
    }
    return asked;
}

void TMainForm::FreeDeadFrames() {
    std::vector<TBrowserFrame*> dead;
    for (const auto& f : FFrames)
        if (f->BrowserDestroyed()) dead.push_back(f.get());
    for (TBrowserFrame* frame : dead) {
        {
            ui::TLock lock(FCriticalSection);
            if (FHiddenBrowser == frame) FHiddenBrowser = nullptr;
            FClaimedFrames.erase(std::remove(FClaimedFrames.begin(), FClaimedFrames.end(), frame),
                                 FClaimedFrames.end());
        }
        // A browser the player did not ask to close ended by its page or on its own.
        RemoveTab(frame, FClosing ? TTabEnd::WindowClose : frame->Closing() ? TTabEnd::Player : TTabEnd::Page);
        FreeFrame(frame);
    }
}

void TMainForm::FinishClosingWhenDone() {
    if (!FClosing || FCanClose) return;
    for (const auto& f : FFrames)
        if (f->BrowserAlive()) return;
    KillTimer(Handle(), kCloseTimer);
    RemoveTab(nullptr, TTabEnd::WindowClose);
    ForgetOpenTabs();
    FCanClose = true;
    PostMessageW(Handle(), WM_CLOSE, 0, 0);
}

// Some browser never reported its end (a pop-up the engine gave up on after the spare frame
// was claimed for it, an engine that hangs): the window closes anyway, freeing what is left.
void TMainForm::CloseTimedOut() {
    KillTimer(Handle(), kCloseTimer);
    if (!FClosing || FCanClose) return;
    {
        ui::TLock lock(FCriticalSection);
        FHiddenBrowser = nullptr;
        FClaimedFrames.clear();
    }
    RemoveTab(nullptr, TTabEnd::WindowClose);
    while (!FFrames.empty()) FreeFrame(FFrames.back().get());
    ForgetOpenTabs();
    FCanClose = true;
    PostMessageW(Handle(), WM_CLOSE, 0, 0);
}

// ---- the strip's events -------------------------------------------------------------------

void TMainForm::ChromeTabs1ActiveTabChanging(ui::TChromeTabs*, ui::TChromeTab* AOldTab, ui::TChromeTab* ANewTab,
                                             bool&) {
    if (AOldTab != ANewTab) LeaveFullScreen();  // the full-screen page is left for another tab
    // The new tab is shown and takes the focus before the old one is hidden: hiding the window
    // that has the focus first leaves none, and under load keys typed meanwhile were lost (Wine
    // even gave the foreground to the desktop).
    auto* oldFrame = AOldTab && AOldTab != ANewTab ? static_cast<TBrowserFrame*>(AOldTab->Data) : nullptr;
    if (ANewTab && ANewTab->Data) static_cast<TBrowserFrame*>(ANewTab->Data)->ShowBrowser();
    if (oldFrame) oldFrame->HideBrowser();
}

void TMainForm::ChromeTabs1ButtonAddClick(ui::TChromeTabs*, bool& Handled) {
    Handled = true;
    OpenNewTab();
}

void TMainForm::ChromeTabs1ButtonCloseTabClick(ui::TChromeTabs*, ui::TChromeTab* ATab, bool& Close) {
    Close = false;  // the tab goes when its browser is gone
    if (ChromeTabs1->Tabs.Count() == 1) {
        if (!FClosing) FCloseHandsNothingOn = true;
        this->Close();
        return;
    }
    if (auto* frame = ATab ? static_cast<TBrowserFrame*>(ATab->Data) : nullptr) CloseTab(frame);
}

void TMainForm::CloseTab(TBrowserFrame* frame, TTabEnd why) {
    // Remembered as the player closes it, so Ctrl+Shift+T right after finds it even before the
    // engine has reported the browser gone.
    NoteTabEnd(frame, why);
    // No browser will ever report this tab gone: it goes at once.
    if (!frame->Initialized() && !frame->BrowserAlive()) {
        RemoveTab(frame, why);
        FreeFrame(frame);
        return;
    }
    frame->CloseBrowser();
}

void TMainForm::ChromeTabs1TabContextMenu(ui::TChromeTab* tab, POINT at) {
    REQUIRE_UI_THREAD();
    if (FClosing) return;
    enum : UINT { idReload = 1, idDuplicate, idCloseOthers, idReopen };
    struct Menu {
        HMENU h = CreatePopupMenu();
        ~Menu() {
            if (h) DestroyMenu(h);
        }
    } menu;
    if (!menu.h) return;
    auto* frame = tab ? static_cast<TBrowserFrame*>(tab->Data) : nullptr;
    const UINT onTab = frame ? MF_ENABLED : MF_GRAYED;
    AppendMenuW(menu.h, MF_STRING | onTab, idReload, L"重新加载");
    AppendMenuW(menu.h, MF_STRING | onTab, idDuplicate, L"复制标签页");
    AppendMenuW(menu.h, MF_STRING | (frame && ChromeTabs1->Tabs.Count() > 1 ? MF_ENABLED : MF_GRAYED), idCloseOthers,
                L"关闭其他标签页");
    AppendMenuW(menu.h, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu.h, MF_STRING | (FClosedTabs.empty() ? MF_GRAYED : MF_ENABLED), idReopen, L"重新打开关闭的标签页");
    const uint32_t tabId = frame ? frame->TabID() : 0;
    SetForegroundWindow(Handle());  // so that a click elsewhere dismisses it
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu.h, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, Handle(), nullptr));
    // The menu ran a loop of its own: the tab may have gone meanwhile.
    ui::TChromeTab* still = frame ? TabOf(tabId) : nullptr;
    frame = still ? static_cast<TBrowserFrame*>(still->Data) : nullptr;
    switch (chosen) {
    case idReload:
        if (frame) frame->ReloadPage();
        break;
    case idDuplicate:
        if (frame) {
            std::wstring url = frame->LastPageAddress();
            OpenTab(TTabOpening::Duplicate, url.empty() ? frame->Homepage() : url);
        }
        break;
    case idCloseOthers:
        if (frame) {
            std::vector<TBrowserFrame*> others;
            for (int i = 0; i < ChromeTabs1->Tabs.Count(); ++i)
                if (auto* f = static_cast<TBrowserFrame*>(ChromeTabs1->Tabs[i]->Data); f && f != frame) others.push_back(f);
            for (TBrowserFrame* f : others) CloseTab(f);
            if (ui::TChromeTab* kept = TabOf(tabId)) ChromeTabs1->SetActiveTab(kept);
        }
        break;
    case idReopen: ReopenClosedTab(); break;
    }
}

void TMainForm::ChromeTabs1GetTabHelp(ui::TChromeTab* t, std::wstring& help) {
    // For accessibility tools: the tab's ID, its picture's index and its frame.
    auto* frame = static_cast<TBrowserFrame*>(t->Data);
    help = std::to_wstring(t->ID()) + L"\t" + std::to_wstring(t->ImageIndex()) + L"\t" + (frame ? frame->Name : L"");
}

// ---- frame events -------------------------------------------------------------------------

void TMainForm::BrowserFrame_OnBrowserDestroyed(TBrowserFrame*, uint32_t TabID) {
    REQUIRE_ENGINE_THREAD();
    if (HWND w = host::MainWindowHandle()) PostMessageW(w, UM_BROWSER_DESTROYED, TabID, 0);
}

void TMainForm::BrowserFrame_OnBeforePopup(TBrowserFrame*, uint32_t, const std::wstring& targetUrl,
                                           TCefWindowInfo& windowInfo, TChromium*& client,
                                           const std::wstring& targetFrameName,
                                           const TCefPopupFeatures& popupFeatures,
                                           TCefWindowOpenDisposition targetDisposition, bool& Cancel) {
    REQUIRE_ENGINE_THREAD();
    HWND w = host::MainWindowHandle();
    ui::TLock lock(FCriticalSection);
    if (FClosing) {
        Cancel = true;  // a closing window takes no new tab
        return;
    }
    // No window of a page's own outside the strip (Picture-in-Picture, any other disposition):
    // what cannot be a tab is refused, as a page could draw anything in it, a system dialog included.
    if (!host::OpensNewTab(targetDisposition) || !w) {
        Cancel = true;
        return;
    }
    // The spare frame is taken here, under the lock, so that a second pop-up right behind
    // this one can never be given the same frame.
    TBrowserFrame* spare = FHiddenBrowser;
    if (spare && spare->CreateClientHandler(windowInfo, client, targetFrameName, popupFeatures)) {
        spare->KeepPageAddress(targetUrl);
        FHiddenBrowser = nullptr;
        FClaimedFrames.push_back(spare);
        PostMessageW(w, UM_PROMOTE_SPARE_FRAME, 0, 0);
        return;
    }
    // No spare frame ready: the pop-up opens as a tab of its own at its address.
    Cancel = true;
    FPendingURL = targetUrl;
    FPendingURLs.push_back(targetUrl);
    PostMessageW(w, UM_PROMOTE_SPARE_FRAME, 0, 1);
}

void TMainForm::BrowserFrame_OnOpenUrlFromTab(TBrowserFrame*, uint32_t, const std::wstring& targetUrl,
                                              TCefWindowOpenDisposition targetDisposition, bool& Cancel) {
    REQUIRE_ENGINE_THREAD();
    HWND w = host::MainWindowHandle();
    ui::TLock lock(FCriticalSection);
    if (FClosing || !host::OpensNewTab(targetDisposition) || !w) return;
    FPendingURL = targetUrl;
    FPendingURLs.push_back(targetUrl);
    Cancel = true;  // the new tab opens it; the tab it was clicked in keeps its page
    PostMessageW(w, UM_PROMOTE_SPARE_FRAME, 0, 1);
}

void TMainForm::BrowserFrame_OnBrowserTitleChange(TBrowserFrame*, uint32_t TabID, const std::wstring& aTitle) {
    if (ui::TChromeTab* t = TabOf(TabID)) t->SetCaption(aTitle);
}

void TMainForm::BrowserFrame_OnBrowserLoadingStateChange(TBrowserFrame*, uint32_t TabID, bool isLoading, bool, bool) {
    if (ui::TChromeTab* t = TabOf(TabID))
        t->SetSpinnerState(isLoading ? ui::TSpinnerState::tssRenderedDownload : ui::TSpinnerState::tssNone);
}

void TMainForm::BrowserFrame_OnBrowserFavIcon(TBrowserFrame* Sender, uint32_t TabID) {
    ui::TChromeTab* t = TabOf(TabID);
    if (t && Sender->ImageList1.Count() > 0) t->SetImageIndex(Sender->ImageList1.Count() - 1);
}

void TMainForm::BrowserFrame_OnBrowserFullScreenChange(TBrowserFrame* Sender, uint32_t, bool fullscreen) {
    if (fullscreen) {
        if (Sender == ActiveFrame()) EnterFullScreen(Sender);
        else Sender->Chromium1->ExitFullscreen(false);  // a tab in the background takes no screen
    } else if (FFullScreen && FFullScreenFrame == Sender) {
        FFullScreenFrame = nullptr;  // the page left it itself (Esc, exitFullscreen)
        LeaveFullScreen();
    }
}

TBrowserFrame* TMainForm::ActiveFrame() const {
    ui::TChromeTab* t = ChromeTabs1->ActiveTab();
    return t ? static_cast<TBrowserFrame*>(t->Data) : nullptr;
}

void TMainForm::EnterFullScreen(TBrowserFrame* pageFrame) {
    if (FFullScreen) {
        if (pageFrame && !FFullScreenFrame) {
            FFullScreenFrame = pageFrame;
            ShowFullScreenNotice();
        }
        return;
    }
    HWND w = Handle();
    FRestorePlacement.length = sizeof(FRestorePlacement);
    GetWindowPlacement(w, &FRestorePlacement);
    FRestoreStyle = GetWindowLongPtrW(w, GWL_STYLE);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi);
    FFullScreen = true;
    FFullScreenFrame = pageFrame;
    ChromeTabs1->SetVisible(false);
    Shape1->SetVisible(false);
    SetWindowLongPtrW(w, GWL_STYLE, FRestoreStyle & ~(WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZE));
    const RECT& m = mi.rcMonitor;
    SetWindowPos(w, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    AlignControls();
    ShowFullScreenNotice();
}

// Says how to leave: Esc ends a page's full screen, F11 the window's own.
void TMainForm::ShowFullScreenNotice() {
    HWND w = Handle();
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi);
    FFullScreenNotice.Show(w, mi.rcMonitor, FFullScreenFrame ? L"按 Esc 退出全屏" : L"按 F11 退出全屏");
}

void TMainForm::LeaveFullScreen() {
    if (!FFullScreen) return;
    FFullScreen = false;
    FFullScreenNotice.Hide();
    // A page still in the Fullscreen API's mode is asked to leave it; its notice then finds
    // the window restored already.
    if (TBrowserFrame* page = FFullScreenFrame) {
        FFullScreenFrame = nullptr;
        page->Chromium1->ExitFullscreen(true);
    }
    HWND w = Handle();
    // The maximised state comes back through the placement: a WS_MAXIMIZE put back by hand
    // would make the window believe it is maximised without its frame laid out as such.
    SetWindowLongPtrW(w, GWL_STYLE, FRestoreStyle & ~WS_MAXIMIZE);
    SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    SetWindowPlacement(w, &FRestorePlacement);
    ChromeTabs1->SetVisible(true);
    Shape1->SetVisible(true);
    AlignControls();
}

bool TMainForm::KeyOfWindow(const ui::TMessage& m) {
    unsigned modifiers = kmNone;
    if (GetKeyState(VK_CONTROL) < 0) modifiers |= kmCtrl;
    if (GetKeyState(VK_SHIFT) < 0) modifiers |= kmShift;
    if (GetKeyState(VK_MENU) < 0) modifiers |= kmAlt;
    const TKeyCommand command = KeyCommandOf(static_cast<int>(m.WParam), modifiers);
    TBrowserFrame* frame = ActiveFrame();
    if (frame) frame->Chromium1->SetFocus(true);
    if (command == kcNone) return false;
    // The page's own commands act on the active tab's page, as its key would.
    if (frame && frame->RunPageKeyCommand(command)) return true;
    UMKeyCommand(command);
    return true;
}

void TMainForm::UMKeyCommand(WPARAM command) {
    REQUIRE_UI_THREAD();
    const int count = ChromeTabs1->Tabs.Count();
    ui::TChromeTab* active = ChromeTabs1->ActiveTab();
    const int at = active ? active->Index() : 0;
    auto activate = [&](int index) {
        if (count > 0 && index >= 0 && index < count) ChromeTabs1->SetActiveTab(ChromeTabs1->Tabs[index]);
    };
    switch (command) {
    case kcCloseTab:
        if (active) {
            bool close = true;
            ChromeTabs1ButtonCloseTabClick(ChromeTabs1.get(), active, close);  // as its cross
        }
        return;
    case kcNextTab: activate(count ? (at + 1) % count : 0); return;
    case kcPreviousTab: activate(count ? (at + count - 1) % count : 0); return;
    case kcLastTab: activate(count - 1); return;
    case kcEscape:
        if (FFullScreen && FFullScreenFrame) LeaveFullScreen();
        return;
    case kcFullScreen:
        if (FFullScreen) LeaveFullScreen();
        else EnterFullScreen(nullptr);
        return;
    case kcReopenClosedTab: ReopenClosedTab(); return;
    case kcHelp: ShowKeyList(); return;
    default:
        if (command >= kcTab1 && command < kcLastTab) activate(static_cast<int>(command - kcTab1));
    }
}

// ---- private messages ---------------------------------------------------------------------

void TMainForm::UMContextInitialized() {
    REQUIRE_UI_THREAD();
    if (FClosing) return;  // closed before the first tab: nothing is opened any more
    PrepareSpareFrame();
    if (ChromeTabs1->Tabs.Count() == 0) {
        TBrowserFrame* frame = OpenTab(TTabOpening::NewTab, NewTabAddress);
        if (NewTabAddress == kDefaultNewTabAddress) FStartTab = frame;
        return;
    }
    // Tabs a hand-off opened before the engine was ready were refused their browser.
    for (int i = 0; i < ChromeTabs1->Tabs.Count(); ++i)
        if (auto* frame = static_cast<TBrowserFrame*>(ChromeTabs1->Tabs[i]->Data))
            if (!frame->BrowserRequested()) frame->CreateBrowser();
}

// Every frame whose browser is gone goes, not just the one of TabID: a pop-up that closed
// itself before its tab was made reported no tab's ID, and freeing by that ID could hit
// another pop-up's frame still waiting for its tab.
void TMainForm::UMBrowserDestroyed(uint32_t) {
    REQUIRE_UI_THREAD();
    FreeDeadFrames();
    FinishClosingWhenDone();
    CloseWhenNoTabLeft();
}

// The last tab went by itself (its page closed it, the engine ended its browser): the window
// goes as it does when the player closes the last tab, unless a pop-up's tab is on its way.
void TMainForm::CloseWhenNoTabLeft() {
    if (FClosing || ChromeTabs1->Tabs.Count() > 0) return;
    {
        ui::TLock lock(FCriticalSection);
        if (!FClaimedFrames.empty() || !FPendingURLs.empty()) return;
    }
    FCloseHandsNothingOn = true;
    Close();
}

// Handles every claimed frame and pending address at once: one message may carry several.
void TMainForm::UMOpenRequestedTabs() {
    REQUIRE_UI_THREAD();
    std::deque<TBrowserFrame*> claimed;
    std::deque<std::wstring> urls;
    {
        ui::TLock lock(FCriticalSection);
        if (FClosing) return;  // the pop-up was refused or is being closed with the rest
        claimed.swap(FClaimedFrames);
        urls.swap(FPendingURLs);
    }
    for (TBrowserFrame* frame : claimed) {
        if (frame->BrowserDestroyed()) {  // the pop-up closed itself before it got its tab
            FreeFrame(frame);
            continue;
        }
        OpenTab(TTabOpening::Popup, L"", frame);
    }
    for (const std::wstring& url : urls) OpenTab(TTabOpening::Page, url);
    EnsureSpareFrame();
    // It may have ended between the engine's report and its tab.
    FreeDeadFrames();
    CloseWhenNoTabLeft();
}

void TMainForm::WMCopyData(ui::TMessage& m) {
    m.Result = 0;
    // Only the record's own bytes are read: up to cbData, up to the first zero byte.
    std::string bytes;
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(m.LParam);
    if (record && record->lpData && record->cbData > 0) {
        const char* data = static_cast<const char*>(record->lpData);
        bytes.assign(data, strnlen(data, record->cbData));
    }
    // 1: taken; 0: refused (the window is closing), so the sender starts anew once this
    // instance has ended instead of losing the address.
    m.Result = HandOff(bytes) ? 1 : 0;
}

bool TMainForm::HandOff(const std::string& ansiBytes) {
    if (FClosing) return false;
    LeaveFullScreen();
    // Before the engine is ready the first tab does not exist yet: a start with an address of
    // its own opens it first, or the hand-off's tab would take its place and that address be lost.
    if (ChromeTabs1->Tabs.Count() == 0 && NewTabAddress != kDefaultNewTabAddress) OpenNewTab();
    NewTabAddress = AnsiToWide(ansiBytes);
    OpenNewTab();
    if (ui::TChromeTab* tab = ChromeTabs1->ActiveTab())
        if (auto* frame = static_cast<TBrowserFrame*>(tab->Data)) frame->MarkHandedOff(ansiBytes);
    return true;
}

// ---- close --------------------------------------------------------------------------------

void TMainForm::FormCloseQuery(bool& canClose) {
    canClose = FCanClose;
    Hide();
    // Lives to the end of the process, past this window.
    static TClosingStandIn* standIn = nullptr;
    if (canClose && !standIn) standIn = new TClosingStandIn;
    if (FClosing) return;
    {
        // Under the lock, so a pop-up is either refused or already hosted and so closed below.
        ui::TLock lock(FCriticalSection);
        FClosing = true;
    }
    // Games handed over just now go to the next instance instead of closing with the rest;
    // "now" is when a page asked to exit, when one did.
    const ULONGLONG pageAskedAt = PageExitAskedAt.exchange(0);
    if (!FCloseHandsNothingOn) {
        const ULONGLONG closeAt = pageAskedAt ? pageAskedAt : GetTickCount64();
        for (const auto& f : FFrames)
            if (f->HandedOffAt() && !f->Closing() && f->HandedOffAt() + kHandOffSettleMs > closeAt)
                HandOnAddresses.push_back(f->HandedOffBytes());
    }
    // Tabs without a browser (never created, refused, or a failed pop-up) go at once: no
    // engine event would ever remove them.
    std::vector<TBrowserFrame*> empty;
    for (int i = ChromeTabs1->Tabs.Count() - 1; i >= 0; --i) {
        auto* frame = static_cast<TBrowserFrame*>(ChromeTabs1->Tabs[i]->Data);
        if (frame && !frame->BrowserAlive() && !frame->Initialized()) empty.push_back(frame);
    }
    for (TBrowserFrame* frame : empty) {
        RemoveTab(frame, TTabEnd::WindowClose);
        FreeFrame(frame);
    }
    if (StartClosingBrowsers()) {
        SetTimer(Handle(), kCloseTimer, kCloseBoundMs, nullptr);
        return;
    }
    ForgetOpenTabs();
    FCanClose = true;
    PostMessageW(Handle(), WM_CLOSE, 0, 0);
}

void TMainForm::WndProc(ui::TMessage& m) {
    switch (m.Msg) {
    case UM_CONTEXT_INITIALIZED:
        UMContextInitialized();
        return;
    case UM_BROWSER_DESTROYED:
        UMBrowserDestroyed(static_cast<uint32_t>(m.WParam));
        return;
    case UM_PROMOTE_SPARE_FRAME:  // lParam says what it was posted for; one pass serves both
        UMOpenRequestedTabs();
        return;
    case WM_COPYDATA:
        WMCopyData(m);
        return;
    case UM_KEY_COMMAND:
        UMKeyCommand(m.WParam);
        return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // A key that reaches the window itself: no page has the focus (its browser just went,
        // or is not there yet). The window's keys work all the same, and the page gets the focus back.
        if (KeyOfWindow(m)) return;
        TMainFormBase::WndProc(m);
        return;
    case WM_SETFOCUS:
        // The window itself takes the focus whenever it is activated (a click on its frame,
        // Alt+Tab, a closed developer-tools window): the page keeps it, or no key reaches the
        // browser until the page is clicked.
        TMainFormBase::WndProc(m);
        if (TBrowserFrame* frame = ActiveFrame()) frame->Chromium1->SetFocus(true);
        return;
    case WM_NCCALCSIZE:
        if (FFullScreen && m.LParam) {  // no frame at all: the client is the whole window
            m.Result = 0;
            return;
        }
        TMainFormBase::WndProc(m);
        return;
    case WM_TIMER:
        if (m.WParam == kCloseTimer) {
            CloseTimedOut();
            return;
        }
        if (m.WParam == kOpenTabsTimer) {
            WriteOpenTabs();
            return;
        }
        TMainFormBase::WndProc(m);
        return;
    case WM_MOVE:
    case WM_MOVING:
        TMainFormBase::WndProc(m);
        for (const auto& f : FFrames)
            if (f->Initialized()) f->NotifyMoveOrResizeStarted();
        return;
    case WM_ENTERMENULOOP:
    case WM_EXITMENULOOP:
        TMainFormBase::WndProc(m);
        if (m.WParam == 0 && GlobalCEFApp) GlobalCEFApp->SetOsmodalLoop(m.Msg == WM_ENTERMENULOOP);
        return;
    case WM_QUERYENDSESSION:
        m.Result = 0;
        if (!FClosing) FCloseHandsNothingOn = true;  // nothing starts again while the session ends
        PostMessageW(Handle(), WM_CLOSE, 0, 0);
        return;
    default:
        TMainFormBase::WndProc(m);
    }
}
