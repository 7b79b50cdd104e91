#include "launcher/uMainForm.h"

#include <shellapi.h>
#include <shobjidl.h>

#include "common/base64.h"
#include "common/fileurl.h"
#include "common/handles.h"
#include "common/uCommonFunction.h"
#include "host/program.h"
#include "host/threads.h"
#include "launcher/balloon.h"
#include "launcher/daemon_config.h"
#include "launcher/local_path.h"
#include "launcher/md5Thread.h"
#include "launcher/pagecallback.h"
#include "launcher/processes.h"
#include "launcher/report_json.h"
#include "launcher/startrequests.h"
#include "launcher/uExtensionHandler.h"
#include "launcher/unzipThread.h"
#include "launcher/verifyThread.h"

std::atomic<TMD5Thread*> MD5ThreadSlot{nullptr};
std::atomic<Tunzip*> UnzipThreadSlot{nullptr};

TMainForm* MainForm = nullptr;

TMainForm::TMainForm() {
    MainForm = this;
    Caption = L"Lumiq";
    InitialClientWidth = 1284;
    InitialClientHeight = 811;
    MinWidth = 1024;
    MinHeight = 720;
    Position = ui::TPosition::poScreenCenter;
    Color = RGB(255, 255, 255);

    CEFWindowParent1 = std::make_unique<TCEFWindowParent>(this);
    CEFWindowParent1->Align = ui::TAlign::alClient;

    Chromium1 = std::make_unique<TChromium>();
    Chromium1->OnAfterCreated = [this](const ICefBrowserRef& b) { Chromium1AfterCreated(b); };
    Chromium1->OnBeforePopup = [this](const ICefBrowserRef&, const ICefFrameRef&, const std::wstring&,
                                      const std::wstring&, TCefWindowOpenDisposition disposition, bool,
                                      const TCefPopupFeatures&, TCefWindowInfo&, TChromium*&,
                                      TCefBrowserSettings&, bool&, bool& result) {
        Chromium1BeforePopup(disposition, result);
    };
    Chromium1->OnBeforeContextMenu = [this](const ICefBrowserRef&, const ICefFrameRef&,
                                            const ICefContextMenuParamsRef& params,
                                            const ICefMenuModelRef& model) {
        Chromium1BeforeContextMenu(params, model);
    };
    // Commands of a kept menu get the engine's default handling.
    Chromium1->OnContextMenuCommand = [](const ICefBrowserRef&, const ICefFrameRef&,
                                         const ICefContextMenuParamsRef&, int, uint32_t, bool&) {
        REQUIRE_ENGINE_THREAD();
    };
    Chromium1->OnLoadError = [this](const ICefBrowserRef&, const ICefFrameRef& frame, int errorCode,
                                    const std::wstring&, const std::wstring&) {
        Chromium1LoadError(frame, errorCode);
    };
    Chromium1->OnBeforeBrowse = [this](const ICefBrowserRef&, const ICefFrameRef& frame, const std::wstring& url,
                                       bool, bool, bool& result) { Chromium1BeforeBrowse(frame, url, result); };
    Chromium1->OnDragEnter = [this](const ICefBrowserRef&, const ICefDragDataRef& data, TCefDragOperations,
                                    bool& result) { Chromium1DragEnter(data, result); };
    Chromium1->OnAddressChange = [this](const ICefBrowserRef&, const ICefFrameRef& frame, const std::wstring& url) {
        Chromium1AddressChange(frame, url);
    };
    Chromium1->OnProcessMessageReceived = [this](const ICefBrowserRef& b, const ICefFrameRef& f,
                                                 TCefProcessId source, const ICefProcessMessageRef& msg,
                                                 bool& handled) {
        Chromium1ProcessMessageReceived(b, f, source, msg, handled);
    };
    Chromium1->OnClose = [this](const ICefBrowserRef& b, TCefCloseBrowserAction& a) { Chromium1Close(b, a); };
    Chromium1->OnBeforeClose = [this](const ICefBrowserRef& b) { Chromium1BeforeClose(b); };
    Chromium1->OnRenderProcessTerminated = [this](const ICefBrowserRef& b, TCefTerminationStatus status) {
        Chromium1RenderProcessTerminated(b, status);
    };

    aria2config = daemon_config::FixedLines();

    Timer1.Interval = 1000;
    Timer1.OnTimer = [this] { Timer1Timer(); };
    DaemonTimer.OnTimer = [this] { DaemonTimerTimer(); };

    PopupMenu1.Add(L"打开", [this] { pmShowClick(); });
    PopupMenu1.Add(L"-");
    PopupMenu1.Add(L"退出", [this] { pmExitClick(); });

    TrayIcon1.SetHint(L"Lumiq");
    TrayIcon1.SetIcon(LoadIconW(GetModuleHandleW(nullptr), L"TRAYICON"));
    TrayIcon1.PopupMenu = &PopupMenu1;
    TrayIcon1.OnClick = [this] { pmShowClick(); };
    TrayIcon1.OnBalloonClick = [this] { TrayIcon1BalloonClick(); };
    TrayIcon1.SetVisible(true);
}

TMainForm::~TMainForm() {
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::FormCreate() {
    FCanClose = false;
    FClosing = false;
    Chromium1->MultiBrowserMode = true;
    SetPageCallbackTarget(Chromium1.get());
    StartDaemon();  // throws when the configuration cannot be written: no start address then
    // The page beside the program, wherever it was installed: a bare "file:///launcherui/..."
    // would be looked for at the root of the current drive.
    Chromium1->DefaultUrl = common::FileUrlFromPath(GetAppFolder() + L"launcherui\\index.html");
}

void TMainForm::FormShow() {
    host::SetMainWindowHandle(Handle());
    if (FClosing) return;
    if (Chromium1->CreateBrowser(CEFWindowParent1.get(), L""))
        FBrowserRequested = true;
    else
        Timer1.SetEnabled(true);
}

void TMainForm::Timer1Timer() {
    Timer1.SetEnabled(false);
    if (FClosing) return;
    if (Chromium1->CreateBrowser(CEFWindowParent1.get(), L""))
        FBrowserRequested = true;
    else if (!Chromium1->Initialized())
        Timer1.SetEnabled(true);
}

void TMainForm::FormResize() {
    const int zoomed = IsZoomed(Handle()) ? 1 : 0;
    if (Chromium1 && Chromium1->Initialized())
        Chromium1->ExecuteJavaScript(L"window.IsZoomed(" + std::to_wstring(zoomed) + L")", L"", 0);
}

void TMainForm::FormCloseQuery(bool& canClose) {
    canClose = FCanClose;
    if (FClosing) return;
    FClosing = true;
    Hide();
    Timer1.SetEnabled(false);
    if (!FBrowserRequested) {
        // No browser was ever asked for, so no engine event will finish the close.
        FCanClose = true;
        canClose = true;
        return;
    }
    // A browser still being created is closed once the engine reports it (UM_BROWSER_CREATED).
    if (Chromium1->Initialized()) Chromium1->CloseAllBrowsers();
}

void TMainForm::FormDestroy() {
    // Workers free themselves; nothing may reach one through a slot after this.
    MD5ThreadSlot = nullptr;
    UnzipThreadSlot = nullptr;
    start_requests::Stop();
    SetPageCallbackTarget(nullptr);
    host::SetMainWindowHandle(nullptr);
    TrayIcon1.SetVisible(false);
    StopDaemon();
}

void TMainForm::WndProc(ui::TMessage& m) {
    switch (m.Msg) {
    case UM_BROWSER_CREATED:
        host::BrowserCreated(CEFWindowParent1.get(), FClosing, [this] { Chromium1->CloseAllBrowsers(); });
        return;
    case UM_RELEASE_HOST:
        host::ReleaseHost(CEFWindowParent1);
        return;
    case UM_CONTEXT_INITIALIZED:
        REQUIRE_UI_THREAD();
        // The waiting browser creation goes ahead at once instead of at the retry timer's next second.
        if (Timer1.Enabled()) Timer1Timer();
        return;
    case UM_RENDERER_GONE:
        RendererGone();
        return;
    case UM_TURN_BACK:
        TurnBack();
        return;
    case UM_LOAD_FAILED:
        LoadFailed();
        return;
    case UM_DAEMON_ENDED:
        DaemonEnded(m.WParam);
        return;
    case WM_MOVE:
    case WM_MOVING:
        TFormEx::WndProc(m);
        if (Chromium1) Chromium1->NotifyMoveOrResizeStarted();
        return;
    case WM_SETFOCUS:
        // The window takes the focus whenever it is activated (Alt+Tab, shown again from the
        // tray): the page gets it, or no key reaches the page until it is clicked.
        REQUIRE_UI_THREAD();
        TFormEx::WndProc(m);
        if (Chromium1 && Chromium1->Initialized()) Chromium1->SetFocus(true);
        return;
    case WM_QUERYENDSESSION:
        m.Result = 0;
        PostMessageW(FHandle, WM_CLOSE, 0, 0);
        return;
    default:
        TFormEx::WndProc(m);
    }
}

void TMainForm::RequestClose() { Close(); }

void TMainForm::pmShowClick() {
    if (FClosing) return;
    ui::Application->Restore();
    ui::Application->BringToFront();
    Show();
}

void TMainForm::pmExitClick() { RequestClose(); }

// The page opens the game the balloon was about; the id goes as a string, and only one of the
// catalogue's form was kept.
void TMainForm::TrayIcon1BalloonClick() {
    REQUIRE_UI_THREAD();
    if (!FBalloonShown || FClosing) return;
    FBalloonShown = false;
    pmShowClick();
    if (!FBalloonGame.empty()) RunPageCallback(L"NotifyClicked", L"\"" + FBalloonGame + L"\"");
}

// A player looking at the window reads the page's own toast: a balloon is for a launcher hidden
// in the tray, and the window's state is known here, when the balloon would show.
void TMainForm::ShowBalloon(const std::wstring& title, const std::wstring& text, const std::wstring& game) {
    REQUIRE_UI_THREAD();
    if (FClosing || IsWindowVisible(FHandle)) return;
    // Remembered whatever the shell answered: only a balloon it showed can be clicked.
    TrayIcon1.ShowBalloon(title, text);
    FBalloonShown = true;
    FBalloonGame = game;
}

void TMainForm::ShowForGame() {
    REQUIRE_UI_THREAD();
    pmShowClick();
}

void TMainForm::ChooseFolder(const std::wstring& fun, const std::wstring& start, const std::wstring& title) {
    REQUIRE_UI_THREAD();
    if (FClosing || fun.empty()) return;
    // One dialog at a time: a second ask brings the open one forward and chooses nothing.
    if (FChoosingFolder) {
        if (HWND dialog = GetLastActivePopup(FHandle); dialog && dialog != FHandle) SetForegroundWindow(dialog);
        RunPageCallback(fun, L"{}");
        return;
    }
    std::wstring chosen;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IFileOpenDialog* dialog = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                   reinterpret_cast<void**>(&dialog)))) {
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
        if (!title.empty()) dialog->SetTitle(title.c_str());
        // It opens at the page's folder when that is a local folder that exists.
        const std::wstring at = local_path::Normalize(start, true);
        const DWORD attr = at.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(at.c_str());
        IShellItem* folder = nullptr;
        if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) &&
            SUCCEEDED(
                SHCreateItemFromParsingName(at.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&folder)))) {
            dialog->SetFolder(folder);
            folder->Release();
        }
        FChoosingFolder = true;
        IShellItem* result = nullptr;
        if (SUCCEEDED(dialog->Show(FHandle)) && SUCCEEDED(dialog->GetResult(&result))) {
            PWSTR path = nullptr;
            if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
                chosen = path;
                CoTaskMemFree(path);
            }
            result->Release();
        }
        FChoosingFolder = false;
        dialog->Release();
    }
    if (SUCCEEDED(com)) CoUninitialize();
    // Only a local folder the page's file functions take: never a share's.
    const std::wstring local = local_path::Normalize(chosen, true);
    RunPageCallback(fun, local.empty() ? L"{}" : JsonObjectWriter().Add(L"path", local).Text());
}

// ---- engine thread -------------------------------------------------------------------------

void TMainForm::Chromium1AfterCreated(const ICefBrowserRef&) {
    REQUIRE_ENGINE_THREAD();
    PostMessageW(FHandle, UM_BROWSER_CREATED, 0, 0);
}

// The launcher has one window, its page: nothing opens another, whatever its disposition: a
// tab or window, and the engine's own kinds too (a Picture-in-Picture window of the page's,
// which the engine asks for as a pop-up of its own disposition, would sit outside the launcher
// drawn by whatever the page puts in it).
void TMainForm::Chromium1BeforePopup(TCefWindowOpenDisposition, bool& result) {
    REQUIRE_ENGINE_THREAD();
    result = true;
}

void TMainForm::Chromium1BeforeContextMenu(const ICefContextMenuParamsRef& params,
                                           const ICefMenuModelRef& model) {
    REQUIRE_ENGINE_THREAD();
    host::KeepMenuOnlyWhereEditable(params, model);
}

// Only the page itself failing leaves the window without its interface; a frame inside it
// (a game's picture, a remote frame's own frames) failing is that frame's business.
void TMainForm::Chromium1LoadError(const ICefFrameRef& frame, int errorCode) {
    REQUIRE_ENGINE_THREAD();
    if (errorCode == host::kLoadAborted || !frame || !frame->IsMain()) return;
    // The box waits for the user: on the UI thread, so the engine goes on meanwhile.
    PostMessageW(FHandle, UM_LOAD_FAILED, 0, 0);
}

void TMainForm::LoadFailed() {
    REQUIRE_UI_THREAD();
    if (FClosing) return;
    ShowLoadErrorAndClose();
}

void TMainForm::ShowLoadErrorAndClose() {
    REQUIRE_UI_THREAD();
    // One box, however many loads failed before it was read.
    if (FLoadErrorShown) return;
    FLoadErrorShown = true;
    MessageBoxW(FHandle, L"网络出错，请确保网络正常后再运行！", L"提示", MB_OK | MB_ICONERROR);
    PostMessageW(FHandle, WM_CLOSE, 0, 0);
}

// The page is the whole interface: without its render process the window is dead.
void TMainForm::Chromium1RenderProcessTerminated(const ICefBrowserRef& browser, TCefTerminationStatus) {
    REQUIRE_ENGINE_THREAD();
    if (Chromium1->IsSameBrowser(browser)) PostMessageW(FHandle, UM_RENDERER_GONE, 0, 0);
}

void TMainForm::RendererGone() {
    REQUIRE_UI_THREAD();
    if (FClosing) return;  // the browser is going anyway
    const ULONGLONG now = GetTickCount64();
    std::erase_if(FRendererRestarts, [&](ULONGLONG t) { return now - t >= kRendererRestartWindowMs; });
    if (static_cast<int>(FRendererRestarts.size()) >= kRendererRestartsAllowed) {
        ShowLoadErrorAndClose();
        return;
    }
    FRendererRestarts.push_back(now);
    Chromium1->Reload();
}

// The main frame holds the page that gets the native functions: it may only ever show the
// launcher's own page, whatever a link, a script or a redirect asks for. No frame opens a
// share's file: that would connect to its machine with the user's credentials.
void TMainForm::Chromium1BeforeBrowse(const ICefFrameRef& frame, const std::wstring& url, bool& result) {
    REQUIRE_ENGINE_THREAD();
    const bool own = IsLauncherPage(url);
    result = !frame || (frame->IsMain() && !own) || (host::IsShareFileUrl(url) && !own);
}

// The engine asks nothing before some navigations (about:blank and about:srcdoc commit without a
// request): a main frame that shows anything but the launcher's page anyway is turned back to
// it, so the window is never left without its interface.
void TMainForm::Chromium1AddressChange(const ICefFrameRef& frame, const std::wstring& url) {
    REQUIRE_ENGINE_THREAD();
    if (frame && frame->IsMain() && !IsLauncherPage(url)) PostMessageW(FHandle, UM_TURN_BACK, 0, 0);
}

void TMainForm::TurnBack() {
    REQUIRE_UI_THREAD();
    // Without a start address (its configuration could not be written) there is no page to go back to.
    if (FClosing || Chromium1->DefaultUrl.empty()) return;
    const ICefBrowserRef browser = Chromium1->Browser();
    const ICefFrameRef main = browser ? browser->GetMainFrame() : nullptr;
    // Back already; or no document at all, as while a page whose render process ended is
    // reloaded (RendererGone): a second load would only race that one.
    const std::wstring shown = main ? main->GetURL() : std::wstring();
    if (shown.empty() || IsLauncherPage(shown)) return;
    Chromium1->LoadURL(Chromium1->DefaultUrl, main);
}

// A dropped file or link would become the main frame's page, a dropped local .html file with
// the native functions; nothing that the window accepts from outside needs a drop.
void TMainForm::Chromium1DragEnter(const ICefDragDataRef& dragData, bool& result) {
    REQUIRE_ENGINE_THREAD();
    result = !dragData || dragData->IsFile() || dragData->IsLink();
}

void TMainForm::Chromium1Close(const ICefBrowserRef&, TCefCloseBrowserAction& action) {
    REQUIRE_ENGINE_THREAD();
    host::DelayCloseForHost(FHandle, action);
}

void TMainForm::Chromium1BeforeClose(const ICefBrowserRef&) {
    REQUIRE_ENGINE_THREAD();
    FCanClose = true;  // written before the WM_CLOSE that makes the UI thread read it
    PostMessageW(FHandle, WM_CLOSE, 0, 0);
}

void TMainForm::Chromium1ProcessMessageReceived(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                                TCefProcessId, const ICefProcessMessageRef& message,
                                                bool& handled) {
    REQUIRE_ENGINE_THREAD();
    handled = false;
    if (!message || !message->GetArgumentList()) return;
    // Only the launcher's own page may ask for anything: its requests leave through the main
    // frame, so a message from any other frame, or while the main frame shows anything else,
    // comes from somewhere else.
    if (!frame || !frame->IsMain() || !IsLauncherPage(frame->GetURL()) || !Chromium1->IsSameBrowser(browser))
        return;
    const auto& name = message->GetName();
    const auto args = message->GetArgumentList();
    if (name == L"native_system_cmd") {
        ExecuteSystemCmd(args->GetString(0));
    } else if (name == L"native_open_url") {
        OpenUrl(args->GetString(0), args->GetInt(1));
    } else if (name == L"native_exec") {
        ShellExecuteW(nullptr, nullptr, args->GetString(0).c_str(), args->GetString(1).c_str(), nullptr,
                      SW_SHOWNORMAL);
    } else if (name == L"native_explorefile") {
        ExploreFile(args->GetString(0));
    } else if (name == L"native_md5") {
        auto* worker = new TMD5Thread(args->GetString(0), args->GetString(1), args->GetString(2));
        worker->SetWantSha256(args->GetString(3) == L"sha256");
        MD5ThreadSlot = worker;
        worker->Start();
    } else if (name == L"native_showrunning") {
        // The launcher's window is in front (its page was just clicked), so it may hand the
        // foreground to the game's.
        BringProcessWindowForward(ProcessesOfProgram(args->GetString(0)));
    } else if (name == L"native_notify") {
        Notify(args->GetString(0), args->GetString(1), args->GetString(2));
    } else if (name == L"native_choosefolder") {
        ui::PostToWindow(FHandle, [this, fun = args->GetString(0), start = args->GetString(1),
                                   title = args->GetString(2)] { ChooseFolder(fun, start, title); });
    } else if (name == L"native_startrequests") {
        start_requests::Listen(args->GetString(0));
    } else if (name == L"native_unzip") {
        auto* worker = new Tunzip(args->GetString(0), args->GetString(1), args->GetString(2));
        std::uint64_t limit = 0;
        // A bound that cannot be read allows nothing rather than everything.
        worker->SetSizeLimit(Tunzip::ParseByteCount(args->GetString(3), limit) ? limit : 1);
        worker->SetListingFile(args->GetString(4));
        worker->SetCarryFrom(args->GetString(5), args->GetString(6));
        worker->SetDigests(args->GetString(7), args->GetString(8));
        worker->SetOnlyNames(args->GetString(9));
        UnzipThreadSlot = worker;
        worker->Start();
    } else if (name == L"native_verify") {
        (new TVerifyThread(args->GetString(0), args->GetString(1), args->GetString(2)))->Start();
    } else {
        return;
    }
    handled = true;
}

void TMainForm::ExecuteSystemCmd(const std::wstring& command) {
    HWND wnd = FHandle;
    if (host::ExecuteWindowCommand(command, wnd)) return;
    if (command == L"hideapp") {
        ui::PostToWindow(wnd, [this] { Hide(); });
    } else if (command == L"exitapp") {
        ui::PostToWindow(wnd, [this] { RequestClose(); });
    }
}

void TMainForm::OpenUrl(const std::wstring& url, int mode) {
    if (mode == 0) {
        ShellExecuteW(nullptr, nullptr, url.c_str(), L"", nullptr, SW_SHOWNORMAL);
    } else if (mode == 1) {
        const std::wstring params = L"-U" + AnsiToWide(common::Base64Encode(WideToAnsi(url)));
        const std::wstring exe = GetAppFolder() + L"Vormel.exe";
        ShellExecuteW(FHandle, nullptr, exe.c_str(), params.c_str(), nullptr, SW_SHOWNORMAL);
    }
}

void TMainForm::Notify(const std::wstring& title, const std::wstring& text, const std::wstring& game) {
    const std::wstring shownTitle = balloon::Fit(title, balloon::kTitleCapacity);
    const std::wstring shownText = balloon::Fit(text, balloon::kTextCapacity);
    // An empty text would take the balloon away; an id of any other form never reaches the page.
    if (shownText.empty() || (!game.empty() && !balloon::IsGameId(game))) return;
    ui::PostToWindow(FHandle, [this, shownTitle, shownText, game] { ShowBalloon(shownTitle, shownText, game); });
}

void TMainForm::ExploreFile(const std::wstring& path) {
    // The path is one quoted argument; a quotation mark in it could end that argument early.
    if (path.find(L'"') != std::wstring::npos) return;
    // By its full path: a bare name would be looked for in the launcher's and the current folder first.
    wchar_t windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    const std::wstring explorer = IncludeTrailingBackslash(windows) + L"explorer.exe";
    std::wstring cmd = L"\"" + explorer + L"\" /e, /select, \"" + path + L"\"";
    STARTUPINFOW si{sizeof(si)};
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(explorer.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ScopedHandle thread(pi.hThread), process(pi.hProcess);
    }
}
