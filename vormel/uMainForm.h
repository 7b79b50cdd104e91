// TMainForm: the game browser's one window: the tab strip, a line, and a panel holding one
// TBrowserFrame per tab plus one hidden spare frame that receives the next pop-up.
//
// Threads: everything runs on the UI thread except BrowserFrame_OnBrowserDestroyed,
// BrowserFrame_OnBeforePopup and BrowserFrame_OnOpenUrlFromTab, which run on the engine
// thread and only read or write what FCriticalSection guards and post to the window.
#pragma once
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/messages.h"
#include "engine/cef.h"
#include "host/program.h"
#include "ui/chrometabs.h"
#include "ui/classes.h"
#include "ui/forms.h"
#include "vormel/TabsGlassForm.h"
#include "vormel/fullscreennotice.h"
#include "vormel/restorebar.h"
#include "vormel/uBrowserFrame.h"

// The address every new tab opens; a hand-off replaces it.
extern std::wstring NewTabAddress;
extern const wchar_t* const kDefaultNewTabAddress;
// Handed-over addresses (ANSI bytes) whose tabs the window's close took before the player had
// them: the entry hands them to the next instance once this one has ended.
extern std::vector<std::string> HandOnAddresses;
// The entry's: the window exists and takes hand-offs; other starts may look for it now.
void WindowTakesHandOffs();

// The 3-pixel line below the strip.
class TShape : public ui::TWinControl {
public:
    using ui::TWinControl::TWinControl;
    COLORREF BrushColor = ui::clSkyBlue;

protected:
    void CreateParams(ui::TCreateParams& params) override;
    void WndProc(ui::TMessage& m) override;

private:
    SolidBrush FBrush;
};

// The glass title bar's form: it moves the strip onto the glass while composition is on.
using TMainFormBase = TChromeTabsGlassForm;

// Why a tab opens.
enum class TTabOpening {
    NewTab,     // at NewTabAddress: the first tab, a hand-off, the add button
    Page,       // a page's link or pop-up for a new tab: in the spare frame when there is one
    Popup,      // a pop-up already hosted by the spare frame it claimed
    Reopened,   // Ctrl+Shift+T, the strip's menu
    Duplicate,  // 复制标签页
    Restored,   // a tab of a run that did not end normally, brought back
};

// Why a tab goes: what Ctrl+Shift+T remembers depends on it.
enum class TTabEnd {
    Player,       // its cross, Ctrl+W, 关闭其他标签页
    Page,         // its page closed it, or its browser ended on its own
    WindowClose,  // the window's close takes it
    Replaced,     // the start's blank tab made way for the tabs brought back
};

class TMainForm : public TMainFormBase {
public:
    TMainForm();
    ~TMainForm() override;

    std::unique_ptr<ui::TPanel> Panel1;
    std::unique_ptr<TShape> Shape1;

    void OpenNewTab();  // OpenTab(TTabOpening::NewTab, NewTabAddress)
    // The one way a tab opens: a new active tab at address, in a frame of its own (the spare for
    // a page's request), or around popup, the spare frame a pop-up claimed. The tab's frame.
    TBrowserFrame* OpenTab(TTabOpening why, const std::wstring& address, TBrowserFrame* popup = nullptr);
    void PrepareSpareFrame();
    TBrowserFrame* FrameOfTab(uint32_t TabID);
    bool StartClosingBrowsers();

protected:
    void FormCreate() override;
    void FormShow() override;
    void FormCloseQuery(bool& canClose) override;
    void FormDestroy() override;
    void CreateParams(ui::TCreateParams& params) override;
    void WndProc(ui::TMessage& m) override;

private:
    void ChromeTabs1ActiveTabChanging(ui::TChromeTabs* Sender, ui::TChromeTab* AOldTab, ui::TChromeTab* ANewTab,
                                      bool& Allow);
    void ChromeTabs1ButtonAddClick(ui::TChromeTabs* Sender, bool& Handled);
    void ChromeTabs1ButtonCloseTabClick(ui::TChromeTabs* Sender, ui::TChromeTab* ATab, bool& Close);

    // Engine thread.
    void BrowserFrame_OnBrowserDestroyed(TBrowserFrame* Sender, uint32_t TabID);
    void BrowserFrame_OnBeforePopup(TBrowserFrame* Sender, uint32_t TabID, const std::wstring& targetUrl,
                                    TCefWindowInfo& windowInfo, TChromium*& client,
                                    const std::wstring& targetFrameName, const TCefPopupFeatures& popupFeatures,
                                    TCefWindowOpenDisposition targetDisposition, bool& Cancel);
    void BrowserFrame_OnOpenUrlFromTab(TBrowserFrame* Sender, uint32_t TabID, const std::wstring& targetUrl,
                                       TCefWindowOpenDisposition targetDisposition, bool& Cancel);
    // UI thread.
    void BrowserFrame_OnBrowserTitleChange(TBrowserFrame* Sender, uint32_t TabID, const std::wstring& aTitle);
    void BrowserFrame_OnBrowserLoadingStateChange(TBrowserFrame* Sender, uint32_t TabID, bool isLoading,
                                                  bool canGoBack, bool canGoForward);
    void BrowserFrame_OnBrowserFavIcon(TBrowserFrame* Sender, uint32_t TabID);
    void BrowserFrame_OnBrowserFullScreenChange(TBrowserFrame* Sender, uint32_t TabID, bool fullscreen);

    // Full screen: the window covers its monitor, without its frame, strip and line; leaving
    // it restores the placement it had (maximised or not). The page of FFullScreenFrame asked
    // for it through the Fullscreen API (null: F11 on the window).
    bool FullScreen() const { return FFullScreen; }
    void EnterFullScreen(TBrowserFrame* pageFrame);
    void LeaveFullScreen();
    void ShowFullScreenNotice();
    void UMKeyCommand(WPARAM command);
    // A key the window itself got: true when it was one of the browser's and was carried out.
    bool KeyOfWindow(const ui::TMessage& m);
    TBrowserFrame* ActiveFrame() const;

    void UMContextInitialized();
    void UMBrowserDestroyed(uint32_t TabID);
    // Tabs for every pop-up that claimed the spare frame and every address a page asked a new
    // tab for, whichever of the two the message was posted for.
    void UMOpenRequestedTabs();
    void WMCopyData(ui::TMessage& m);
    // A handed-over address (a second start's record or its relaunch): a new tab, or false
    // when the window is closing and takes none.
    bool HandOff(const std::string& ansiBytes);
    void CloseTimedOut();

    TBrowserFrame* NewFrame();  // owned by the window, parent Panel1, events bound
    void BindTab(ui::TChromeTab* tab, TBrowserFrame* frame);
    void FreeFrame(TBrowserFrame* frame);
    // The one way a tab goes: the tab of frame (null: every tab) leaves the strip now, its frame
    // stays for the caller to free.
    void RemoveTab(TBrowserFrame* frame, TTabEnd why);
    // A tab's end, once per frame, as soon as it is known (the player's close is known before
    // its browser has gone): a tab the player or its page closed is remembered for Ctrl+Shift+T.
    void NoteTabEnd(TBrowserFrame* frame, TTabEnd why);
    void ReopenClosedTab();
    void ShowKeyList();
    ui::TChromeTab* TabOf(uint32_t TabID) const;
    // A frame for a new tab: the spare when there is one (under the lock), else a new one.
    TBrowserFrame* TakeSpareOrNewFrame();
    // A hidden frame without a browser, ready to host the next pop-up, unless there is one.
    void EnsureSpareFrame();
    // Frames whose browser the engine reported destroyed lose their tab and are freed.
    void FreeDeadFrames();
    // The close sequence ends once no frame has a browser alive or on its way.
    void FinishClosingWhenDone();
    void CloseWhenNoTabLeft();
    // The strip (unless it lies on the glass), the line and the panel, top to bottom.
    void AlignControls() override;
    // A tab's accessible help text: its ID, picture index and frame.
    void ChromeTabs1GetTabHelp(ui::TChromeTab* t, std::wstring& help);
    // The strip's menu: 重新加载, 复制标签页, 关闭其他标签页 for the tab under it, and
    // 重新打开关闭的标签页.
    void ChromeTabs1TabContextMenu(ui::TChromeTab* tab, POINT screenPoint);
    // A tab goes as by its cross: its browser is asked to close, or one that has none goes now.
    void CloseTab(TBrowserFrame* frame, TTabEnd why = TTabEnd::Player);

    // The open tabs' file, in the program's data folder: written soon after a tab opens, goes or
    // changes its address, deleted when the close sequence ends. Found at a start, it says the
    // last run did not end normally, and its tabs are offered back (FRestoreBar).
    void ReadLastTabs();
    void OpenTabsChanged();  // the file is written shortly, with whatever changed meanwhile
    void WriteOpenTabs();
    void ForgetOpenTabs();
    void RestoreLastTabs();
    void DismissLastTabs();

    ui::TCriticalSection FCriticalSection;
    TBrowserFrame* FHiddenBrowser = nullptr;  // FCriticalSection
    // Spare frames that pop-ups took, waiting for their tabs, oldest first. FCriticalSection.
    std::deque<TBrowserFrame*> FClaimedFrames;
    // Addresses to open in new tabs (links opened in a new tab, pop-ups that found no spare
    // frame), oldest first; FPendingURL is the newest. FCriticalSection.
    std::deque<std::wstring> FPendingURLs;
    std::wstring FPendingURL;
    bool FClosing = false;                    // written under FCriticalSection, read there by the engine thread
    // The close was the player's own on the last tab (its cross, Ctrl+W), or a logoff's: what it
    // takes is not handed on.
    bool FCloseHandsNothingOn = false;
    bool FCanClose = false;
    bool FFullScreen = false;
    TBrowserFrame* FFullScreenFrame = nullptr;
    TFullScreenNotice FFullScreenNotice;
    std::deque<std::wstring> FClosedTabs;  // the addresses of closed tabs, newest first
    std::set<TBrowserFrame*> FEnded;       // frames whose tab's end NoteTabEnd has seen
    WINDOWPLACEMENT FRestorePlacement{};
    LONG_PTR FRestoreStyle = 0;
    int FBrowserCount = 0;
    std::vector<std::unique_ptr<TBrowserFrame>> FFrames;  // creation order
    std::wstring FOpenTabsFile;                           // empty: none kept
    std::string FOpenTabsWritten;                         // the text the file holds
    bool FOpenTabsDue = false;                            // kOpenTabsTimer runs
    std::vector<std::wstring> FLastTabs;                  // offered back while the bar shows
    std::unique_ptr<TRestoreBar> FRestoreBar;
    TBrowserFrame* FStartTab = nullptr;  // the blank tab the start opened, while it is one

public:
    // Declared last, so it goes first: its tabs point at the frames' image lists.
    std::unique_ptr<ui::TChromeTabs> ChromeTabs1;
};

extern TMainForm* MainForm;
