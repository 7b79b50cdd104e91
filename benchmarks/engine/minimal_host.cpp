// The engine's own cost: the least a program must do to show one local page in one browser
// on the engine layer. The start-up benchmarks measure the launcher and the game browser
// against it. A WM_COPYDATA record with an address (handoff_bare.exe sends one) opens a second
// browser in a window of its own: the reference for the game browser's hand-off.
// minimal_host.exe <page address>
#include <windows.h>
#include <shellapi.h>

#include <atomic>

#include "engine/backend_factory.h"
#include "engine/cef.h"

namespace {

// The engine's context-ready report reaches the first window at once, as the game browser's does:
// the reference waits on no retry timer.
const UINT kContextReady = WM_APP + 1;
std::atomic<HWND> g_firstWindow{nullptr};

class THostForm : public ui::TWinControl {
public:
    explicit THostForm(std::wstring url) {
        parent_ = new TCEFWindowParent(this);
        Chromium1.DefaultUrl = std::move(url);
    }
    ~THostForm() override { delete parent_; }

    void Show() {
        HWND none = nullptr;
        g_firstWindow.compare_exchange_strong(none, Handle());
        RECT r = ClientRect();
        parent_->SetBounds(0, 0, r.right, r.bottom);
        ShowWindow(FHandle, SW_SHOW);
        TryCreateBrowser();
    }

protected:
    void CreateParams(ui::TCreateParams& p) override {
        ui::TWinControl::CreateParams(p);
        p.Style = WS_POPUP | WS_CLIPCHILDREN;
        p.WndParent = nullptr;
        p.X = 40, p.Y = 40, p.Width = 1284, p.Height = 811;
        p.WinClassName = L"MinimalEngineHost";
    }
    void WndProc(ui::TMessage& m) override {
        if (m.Msg == WM_TIMER || m.Msg == kContextReady) {
            KillTimer(FHandle, 1);
            TryCreateBrowser();
            return;
        }
        if (m.Msg == WM_DESTROY) PostQuitMessage(0);
        ui::TWinControl::WndProc(m);
    }

private:
    void TryCreateBrowser() {
        if (!Chromium1.CreateBrowser(parent_) && !Chromium1.Initialized()) SetTimer(FHandle, 1, 100, nullptr);
    }
    TCEFWindowParent* parent_;
    TChromium Chromium1;
};

// Takes an address in a WM_COPYDATA record, as the game browser's window does from a second start.
LRESULT CALLBACK ReceiverProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        std::wstring url;
        const char* bytes = static_cast<const char*>(data->lpData);
        for (DWORD i = 0; i < data->cbData && bytes[i]; ++i) url += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
        (new THostForm(url))->Show();  // lives until the process ends
        return TRUE;
    }
    return DefWindowProcW(wnd, msg, wp, lp);
}

void CreateReceiver() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ReceiverProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HandOffBenchReceiver";
    RegisterClassW(&wc);
    CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring url = argc > 1 ? argv[1] : L"about:blank";
    LocalFree(argv);
    GlobalCEFApp = new TCefApplication(CreateEngineBackend());
    GlobalCEFApp->SetFrameworkDirPath(L"Bin");
    GlobalCEFApp->SetResourcesDirPath(L"Bin");
    GlobalCEFApp->SetLocalesDirPath(L"Bin\\locales");
    wchar_t local[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    GlobalCEFApp->SetUserDataPath(std::wstring(local) + L"\\nuvra\\minimal-host");
    GlobalCEFApp->SetCache(GlobalCEFApp->UserDataPath() + L"\\cache");
    GlobalCEFApp->OnContextInitialized = [] {
        if (HWND w = g_firstWindow.load()) PostMessageW(w, kContextReady, 0, 0);
    };
    if (GlobalCEFApp->StartMainProcess()) {
        THostForm form(url);
        form.Show();
        CreateReceiver();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    delete GlobalCEFApp;
    GlobalCEFApp = nullptr;
    return 0;
}
