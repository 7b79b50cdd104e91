#include "vormel/dwm.h"

namespace dwm {

namespace {

// dwmapi.dll from the system folder, loaded on first use and kept for the program's life.
class TSystemDwm : public TDesktopWindowManager {
public:
    bool Available() override { return Load(); }
    HRESULT IsCompositionEnabled(BOOL* enabled) override {
        return Load() && FIsCompositionEnabled ? FIsCompositionEnabled(enabled) : E_NOTIMPL;
    }
    HRESULT ExtendFrameIntoClientArea(HWND wnd, const MARGINS& margins) override {
        return Load() && FExtendFrame ? FExtendFrame(wnd, &margins) : E_NOTIMPL;
    }
    HRESULT GetWindowAttribute(HWND wnd, DWORD attribute, void* value, DWORD size) override {
        return Load() && FGetWindowAttribute ? FGetWindowAttribute(wnd, attribute, value, size) : E_NOTIMPL;
    }
    BOOL DefWindowProc(HWND wnd, UINT msg, WPARAM w, LPARAM l, LRESULT* result) override {
        return Load() && FDefWindowProc ? FDefWindowProc(wnd, msg, w, l, result) : FALSE;
    }

private:
    bool Load() {
        if (!FTried) {
            FTried = true;
            // By full path: the program's own folder must not be able to supply it.
            wchar_t path[MAX_PATH];
            const UINT n = GetSystemDirectoryW(path, MAX_PATH);
            if (n > 0 && n < MAX_PATH - 12) {
                lstrcatW(path, L"\\dwmapi.dll");
                FModule = LoadLibraryW(path);
            }
            if (FModule) {
                FIsCompositionEnabled =
                    reinterpret_cast<decltype(FIsCompositionEnabled)>(GetProcAddress(FModule, "DwmIsCompositionEnabled"));
                FExtendFrame =
                    reinterpret_cast<decltype(FExtendFrame)>(GetProcAddress(FModule, "DwmExtendFrameIntoClientArea"));
                FGetWindowAttribute =
                    reinterpret_cast<decltype(FGetWindowAttribute)>(GetProcAddress(FModule, "DwmGetWindowAttribute"));
                FDefWindowProc = reinterpret_cast<decltype(FDefWindowProc)>(GetProcAddress(FModule, "DwmDefWindowProc"));
            }
        }
        return FIsCompositionEnabled != nullptr;
    }
    bool FTried = false;
    HMODULE FModule = nullptr;
    HRESULT(WINAPI* FIsCompositionEnabled)(BOOL*) = nullptr;
    HRESULT(WINAPI* FExtendFrame)(HWND, const MARGINS*) = nullptr;
    HRESULT(WINAPI* FGetWindowAttribute)(HWND, DWORD, PVOID, DWORD) = nullptr;
    BOOL(WINAPI* FDefWindowProc)(HWND, UINT, WPARAM, LPARAM, LRESULT*) = nullptr;
};

TSystemDwm& System() {
    static TSystemDwm system;
    return system;
}

TDesktopWindowManager* g_standIn = nullptr;

} // namespace

TDesktopWindowManager& Dwm() { return g_standIn ? *g_standIn : System(); }

TDesktopWindowManager* SetDwm(TDesktopWindowManager* standIn) {
    TDesktopWindowManager* old = g_standIn;
    g_standIn = standIn;
    return old;
}

} // namespace dwm
