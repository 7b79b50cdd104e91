// TBrowserFrame: one tab's frame with its one embedded browser.
//
// Threads: the operations, the private-message handlers and the UI-thread events run on the
// UI thread. Every Chromium1 handler runs on the engine thread: it writes a pending value
// under FCriticalSection and posts a message to the frame's window (never sends), or raises
// one of the three engine-thread events, whose handlers must not touch user-interface objects.
// Lifetime: the main window owns the frame and frees it only after OnBrowserDestroyed.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "engine/cef.h"
#include "common/messages.h"
#include "host/browser.h"
#include "ui/classes.h"
#include "ui/imglist.h"
#include "vormel/keys.h"
#include "vormel/tabicon.h"


// The entry of the frame's context menu that reloads the page.
const int CMD_RELOAD_PAGE = 26501;

class TBrowserFrame;

using TBrowserDestroyedEvent = std::function<void(TBrowserFrame* Sender, uint32_t TabID)>;
using TBrowserTitleEvent = std::function<void(TBrowserFrame* Sender, uint32_t TabID, const std::wstring& aTitle)>;
using TBrowserAddressEvent = std::function<void(TBrowserFrame* Sender, uint32_t TabID, const std::wstring& address)>;
// targetUrl and Cancel are ours: a pop-up that finds no spare frame opens as a tab at its
// address instead, and a closing window refuses pop-ups.
using TBeforePopupEvent = std::function<void(TBrowserFrame* Sender, uint32_t TabID, const std::wstring& targetUrl,
                                             TCefWindowInfo& windowInfo, TChromium*& client,
                                             const std::wstring& targetFrameName,
                                             const TCefPopupFeatures& popupFeatures,
                                             TCefWindowOpenDisposition targetDisposition, bool& Cancel)>;
// Cancel is ours: a link the window opens in a new tab is not loaded in its own tab too.
using TOpenUrlFromTabEvent = std::function<void(TBrowserFrame* Sender, uint32_t TabID, const std::wstring& targetUrl,
                                                TCefWindowOpenDisposition targetDisposition, bool& Cancel)>;
using TBrowserLoadingStateChangeEvent = std::function<void(TBrowserFrame* Sender, uint32_t TabID, bool isLoading,
                                                           bool canGoBack, bool canGoForward)>;
using TBrowserStatusMessageEvent = std::function<void(TBrowserFrame* Sender, uint32_t TabID, const std::wstring& value)>;
using TBrowserFavIconEvent = std::function<void(TBrowserFrame* Sender, uint32_t TabID)>;
using TBrowserFullScreenEvent = std::function<void(TBrowserFrame* Sender, uint32_t TabID, bool fullscreen)>;

// The frame's HTML for a failed load; the address goes into the title as text.
std::wstring ErrorPageHtml(const std::wstring& failedUrl, int errorCode);
// Whether an address is one of our error pages (as LoadString shows it).
bool IsErrorPageUrl(const std::wstring& url);
// The page shown when a tab's render process ended: in the error page's style, with a link
// back to the address it showed.
std::wstring CrashPageHtml(const std::wstring& url, int status);
// What a page's key event asks for (the browser's keys, vormel/keys.h); kcNone for none.
TKeyCommand KeyCommandOfEvent(const TCefKeyEvent& e);
// The next zoom level up or down from level, on the engine's preset steps.
double NextZoomLevel(double level, bool in);

class TBrowserFrame : public ui::TWinControl {
public:
    explicit TBrowserFrame(ui::TWinControl* AOwner);
    ~TBrowserFrame() override;

    std::wstring Name;  // the component name the window gives ("BrowserFrame_N")

    std::unique_ptr<TCEFWindowParent> CEFWindowParent1;
    std::unique_ptr<TChromium> Chromium1;
    ui::TImageList ImageList1{16, 16};

    uint32_t TabID() const { return FTabID.load(); }
    void SetTabID(uint32_t value) { FTabID = value; }
    bool Initialized() const { return Chromium1->Initialized(); }
    bool Closing() const { return FClosing; }
    const std::wstring& Homepage() const { return FHomepage; }
    void SetHomepage(const std::wstring& value) { FHomepage = value; }
    // A browser exists or the engine is making one for this frame (ours: the close sequence
    // waits for such a frame and removes the others at once).
    bool BrowserAlive() const;
    // CreateBrowser was refused (or never asked) and no pop-up is hosted: the frame is empty.
    bool BrowserRequested() const { return FBrowserRequested.load(); }
    // The engine reported the frame's own browser closed.
    bool BrowserDestroyed() const { return FBrowserDestroyed.load(); }

    std::wstring PendingAddress();
    void SetPendingAddress(const std::wstring& v);
    std::wstring PendingTitle();
    void SetPendingTitle(const std::wstring& v);
    std::wstring PendingStatus();
    void SetPendingStatus(const std::wstring& v);
    bool PendingIsLoading();
    void SetPendingIsLoading(bool v);
    bool PendingCanGoBack();
    void SetPendingCanGoBack(bool v);
    bool PendingCanGoForward();
    void SetPendingCanGoForward(bool v);

    TBrowserDestroyedEvent OnBrowserDestroyed;
    TBrowserTitleEvent OnBrowserTitleChange;
    TBeforePopupEvent OnBeforePopup;
    TOpenUrlFromTabEvent OnTOpenUrlFromTab;
    TBrowserLoadingStateChangeEvent OnBrowserLoadingStateChange;
    TBrowserStatusMessageEvent OnBrowserStatusMessage;
    TBrowserFavIconEvent OnBrowserFavIcon;
    // Ours, UI thread: the main frame's address changed (LastPageAddress has it already).
    TBrowserAddressEvent OnBrowserAddressChange;
    // Ours, UI thread: the page entered or left the Fullscreen API's mode.
    TBrowserFullScreenEvent OnBrowserFullScreenChange;
    // UI thread: when a hand-off opened this tab (GetTickCount64), 0 for other tabs; the address it brought.
    ULONGLONG HandedOffAt() const { return FHandedOffAt; }
    const std::string& HandedOffBytes() const { return FHandedOffBytes; }
    void MarkHandedOff(const std::string& ansiBytes) {
        FHandedOffAt = GetTickCount64();
        FHandedOffBytes = ansiBytes;
    }
    // Engine thread or any: reloads the page; after a crash, the address the tab showed.
    void ReloadPage();
    // Any thread: an address of a page the tab shows or opens, kept for a crash page that finds
    // none (not ours, not empty).
    void KeepPageAddress(const std::wstring& url);
    // Any thread: the last address of the web the tab showed (or was opened at).
    std::wstring LastPageAddress();
    // Any thread: the address the engine says the tab shows now, when it is one of the web's;
    // else LastPageAddress. Under load the engine's address events come seconds behind it.
    std::wstring ShownPageAddress();

    void CreateAllHandles();
    void CreateBrowser();
    void CloseBrowser();
    // Any thread: carries out a key's command that acts on this tab's page (reload, zoom,
    // developer tools); false for the window's commands.
    bool RunPageKeyCommand(unsigned command);
    void ShowBrowser();
    void HideBrowser();
    void NotifyMoveOrResizeStarted();
    // Engine thread, from the main window's pop-up handler, on the spare frame.
    bool CreateClientHandler(TCefWindowInfo& windowInfo, TChromium*& client, const std::wstring& targetFrameName,
                             const TCefPopupFeatures& popupFeatures);
    // A page's PNG as an icon of the system's icon size for this frame's window; null when the
    // bytes are no PNG. The caller owns the icon. Any thread.
    HICON Png2Ico(const std::vector<uint8_t>& png);

protected:
    void CreateParams(ui::TCreateParams& params) override;
    void WndProc(ui::TMessage& m) override;

private:
    // Engine thread.
    void Chromium1AfterCreated(const ICefBrowserRef& browser);
    void Chromium1AddressChange(const ICefBrowserRef& browser, const ICefFrameRef& frame, const std::wstring& url);
    void Chromium1TitleChange(const ICefBrowserRef& browser, const std::wstring& title);
    void Chromium1LoadingStateChange(const ICefBrowserRef& browser, bool isLoading, bool canGoBack, bool canGoForward);
    void Chromium1StatusMessage(const ICefBrowserRef& browser, const std::wstring& value);
    void Chromium1FavIconUrlChange(const ICefBrowserRef& browser, const std::vector<std::wstring>& iconUrls);
    void Chromium1DownloadImageFinished(const std::wstring& imageUrl, int httpStatusCode, const ICefImageRef& image);
    void Chromium1BeforeContextMenu(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                    const ICefContextMenuParamsRef& params, const ICefMenuModelRef& model);
    void Chromium1ContextMenuCommand(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                     const ICefContextMenuParamsRef& params, int commandId, uint32_t eventFlags,
                                     bool& result);
    void Chromium1BeforeDownload(const ICefBrowserRef& browser, const ICefDownloadItemRef& downloadItem,
                                 const std::wstring& suggestedName, const ICefBeforeDownloadCallbackRef& callback);
    void Chromium1LoadError(const ICefBrowserRef& browser, const ICefFrameRef& frame, int errorCode,
                            const std::wstring& errorText, const std::wstring& failedUrl);
    void Chromium1BeforePopup(const ICefBrowserRef& browser, const ICefFrameRef& frame, const std::wstring& targetUrl,
                              const std::wstring& targetFrameName, TCefWindowOpenDisposition targetDisposition,
                              bool userGesture, const TCefPopupFeatures& popupFeatures, TCefWindowInfo& windowInfo,
                              TChromium*& client, TCefBrowserSettings& settings, bool& noJavascriptAccess,
                              bool& result);
    void Chromium1OpenUrlFromTab(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                 const std::wstring& targetUrl, TCefWindowOpenDisposition targetDisposition,
                                 bool userGesture, bool& result);
    void Chromium1BeforePopupAborted(const ICefBrowserRef& opener);
    void Chromium1Close(const ICefBrowserRef& browser, TCefCloseBrowserAction& action);
    void Chromium1BeforeClose(const ICefBrowserRef& browser);
    void Chromium1RenderProcessTerminated(const ICefBrowserRef& browser, TCefTerminationStatus status);
    void Chromium1FullScreenModeChange(const ICefBrowserRef& browser, bool fullscreen);
    void Chromium1PreKeyEvent(const ICefBrowserRef& browser, const TCefKeyEvent& e, bool& isKeyboardShortcut,
                              bool& result);
    void Chromium1ProcessMessageReceived(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                         TCefProcessId sourceProcess, const ICefProcessMessageRef& message,
                                         bool& result);
    // The browser this frame created or hosts, not its developer tools or a top-level pop-up
    // of its page, which the same component serves.
    bool IsOwnBrowser(const ICefBrowserRef& browser) const;
    void Post(UINT msg);

    ui::TCriticalSection FCriticalSection;
    std::atomic<uint32_t> FTabID{0};
    TIconHandover FFavIcon;              // the newest converted page icon, handed over once
    TFavIconRequests FFavIconRequests;   // each request stamped with the address it was made for
    bool FFavIconComplete = false;       // engine thread only
    bool FClosing = false;
    std::wstring FHomepage;
    ULONGLONG FHandedOffAt = 0;
    std::string FHandedOffBytes;
    std::wstring FPendingAddress, FPendingTitle, FPendingStatus;
    bool FPendingIsLoading = false, FPendingCanGoBack = false, FPendingCanGoForward = false;
    bool FPendingFullScreen = false;  // FCriticalSection
    // FCriticalSection: the address the error or crash page shown in the main frame stands for;
    // empty once the tab shows another page.
    std::wstring FFailedUrl;
    // FCriticalSection: the last address that was a page of the web, not ours; at first the one the
    // tab was opened at, as the engine may report none before the page's render process ends.
    std::wstring FLastPageAddress;

    std::atomic<HWND> FWindow{nullptr};      // the frame's window, for the engine thread's posts
    std::atomic<HWND> FHostWindow{nullptr};  // CEFWindowParent1's window while it exists
    std::atomic<int> FBrowserId{0};          // the own browser, once created
    std::atomic<bool> FBrowserRequested{false}, FBrowserDestroyed{false};
};
