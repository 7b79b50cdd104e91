// TMainForm: the launcher's only window. Its whole client area is one embedded browser
// showing the local page. Engine events arrive on the engine thread and only post messages
// or fill in their outputs; everything that touches the window runs on the UI thread.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/messages.h"
#include "engine/cef.h"
#include "host/browser.h"
#include "launcher/FromEx.h"
#include "ui/extctrls.h"

class TMD5Thread;
class Tunzip;

// A daemon that keeps ending is started again at most this often within kDaemonRestartWindowMs;
// after that, when the oldest of those starts leaves the window.
const int kDaemonRestartsAllowed = 3;
const ULONGLONG kDaemonRestartWindowMs = 60000;
// How often the launcher looks whether another program still holds the daemon's port, and when
// it tries again after aria2c.exe could not be started.
const UINT kDaemonPortCheckMs = 2000;
const UINT kDaemonRetryMs = 20000;
// A page that keeps crashing is reloaded at most this often within kRendererRestartWindowMs.
const int kRendererRestartsAllowed = 3;
const ULONGLONG kRendererRestartWindowMs = 60000;

// The most recently started workers. Observers only: workers free themselves.
extern std::atomic<TMD5Thread*> MD5ThreadSlot;
extern std::atomic<Tunzip*> UnzipThreadSlot;

class TMainForm : public TFormEx {
public:
    TMainForm();
    ~TMainForm() override;

    std::unique_ptr<TCEFWindowParent> CEFWindowParent1;
    std::unique_ptr<TChromium> Chromium1;
    std::vector<std::wstring> aria2config;  // the daemon's fixed configuration lines
    ui::TTimer Timer1;
    ui::TTimer DaemonTimer;  // the daemon's next start: the port free again, or a restart due
    ui::TPopupMenu PopupMenu1;
    ui::TTrayIcon TrayIcon1;

    // UI thread: a start from outside asked for a game; the window comes back from the tray
    // and to the front, as the tray's "打开" brings it.
    void ShowForGame();

protected:
    void FormCreate() override;
    void FormShow() override;
    void FormResize() override;
    void FormCloseQuery(bool& canClose) override;
    void FormDestroy() override;
    void WndProc(ui::TMessage& m) override;

private:
    // The close request of the tray, the page and the load error.
    void RequestClose();
    void Timer1Timer();
    void pmShowClick();
    void pmExitClick();
    void TrayIcon1BalloonClick();

    // Engine thread.
    void Chromium1AfterCreated(const ICefBrowserRef& browser);
    void Chromium1BeforePopup(TCefWindowOpenDisposition targetDisposition, bool& result);
    void Chromium1BeforeContextMenu(const ICefContextMenuParamsRef& params, const ICefMenuModelRef& model);
    void Chromium1LoadError(const ICefFrameRef& frame, int errorCode);
    void Chromium1BeforeBrowse(const ICefFrameRef& frame, const std::wstring& url, bool& result);
    void Chromium1DragEnter(const ICefDragDataRef& dragData, bool& result);
    void Chromium1AddressChange(const ICefFrameRef& frame, const std::wstring& url);
    void Chromium1ProcessMessageReceived(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                         TCefProcessId sourceProcess, const ICefProcessMessageRef& message,
                                         bool& handled);
    void Chromium1Close(const ICefBrowserRef& browser, TCefCloseBrowserAction& action);
    void Chromium1RenderProcessTerminated(const ICefBrowserRef& browser, TCefTerminationStatus status);
    void Chromium1BeforeClose(const ICefBrowserRef& browser);
    // UI thread.
    void RendererGone();
    void TurnBack();
    void LoadFailed();
    // UI thread: a failed load, a page that keeps crashing.
    void ShowLoadErrorAndClose();

    // Request execution (engine thread).
    void ExecuteSystemCmd(const std::wstring& command);
    void OpenUrl(const std::wstring& url, int mode);
    void ExploreFile(const std::wstring& path);
    void Notify(const std::wstring& title, const std::wstring& text, const std::wstring& game);
    // UI thread.
    void ShowBalloon(const std::wstring& title, const std::wstring& text, const std::wstring& game);
    // UI thread: the system's folder dialog, modal to the window; the page's callback gets
    // {"path":"<folder>"}, or {} when nothing was chosen.
    void ChooseFolder(const std::wstring& fun, const std::wstring& start, const std::wstring& title);

    // The daemon's supervision (UI thread): started with the window, started again with a fresh
    // secret when it ends, ended with the window.
    void StartDaemon();
    void LaunchDaemon(bool first);
    void DaemonEnded(WPARAM start);
    void DaemonTimerTimer();
    void ForgetDaemonProcess();
    void SetDaemonState(const std::wstring& state);
    void StopDaemon();

    std::atomic<bool> FCanClose{false};
    bool FClosing = false;
    bool FBrowserRequested = false;  // a CreateBrowser call succeeded
    bool FLoadErrorShown = false;    // the box of a failed load is up or was
    bool FChoosingFolder = false;    // the folder dialog is up
    std::vector<ULONGLONG> FRendererRestarts;  // when the page was last reloaded after a crash
    std::wstring FDaemonExe;
    ScopedHandle FDaemonProcess;          // the daemon this launcher started, while it runs
    HANDLE FDaemonWait = nullptr;         // the thread-pool wait for its end
    UINT_PTR FDaemonStart = 0;            // counts starts, so a late end report of an earlier one is known
    std::vector<ULONGLONG> FDaemonRestarts;  // when the daemon was last started again
    bool FBalloonShown = false;              // a balloon asked for and not clicked yet
    std::wstring FBalloonGame;               // the game it is about (a catalogue id), or empty
};

extern TMainForm* MainForm;
