#include "vormel/dwm.h"

namespace dwm {

namespace {

// dwmapi.dll from the system folder, loaded on first use and kept for the program's life.
class TSystemDwm : public TDesktopWindowManager {
public:
    bool Available() override { return Load(); }
    HRESULT IsCompositionEnabled(BOOL* enabled) override {
        return Load() && isCompositionEnabled_ ? isCompositionEnabled_(enabled) : E_NOTIMPL;
    }
    HRESULT ExtendFrameIntoClientArea(HWND wnd, const MARGINS& margins) override {
        return Load() && extendFrame_ ? extendFrame_(wnd, &margins) : E_NOTIMPL;
    }
    HRESULT GetWindowAttribute(HWND wnd, DWORD attribute, void* value, DWORD size) override {
        return Load() && getWindowAttribute_ ? getWindowAttribute_(wnd, attribute, value, size) : E_NOTIMPL;
    }
    BOOL DefWindowProc(HWND wnd, UINT msg, WPARAM w, LPARAM l, LRESULT* result) override {
        return Load() && defWindowProc_ ? defWindowProc_(wnd, msg, w, l, result) : FALSE;
    }

private:
    bool Load() {
        if (!tried_) {
            tried_ = true;
            // By full path: the program's own folder must not be able to supply it.
            wchar_t path[MAX_PATH];
            const UINT n = GetSystemDirectoryW(path, MAX_PATH);
            if (n > 0 && n < MAX_PATH - 12) {
                lstrcatW(path, L"\\dwmapi.dll");
                module_ = LoadLibraryW(path);
            }
            if (module_) {
                isCompositionEnabled_ =
                    reinterpret_cast<decltype(isCompositionEnabled_)>(GetProcAddress(module_, "DwmIsCompositionEnabled"));
                extendFrame_ =
                    reinterpret_cast<decltype(extendFrame_)>(GetProcAddress(module_, "DwmExtendFrameIntoClientArea"));
                getWindowAttribute_ =
                    reinterpret_cast<decltype(getWindowAttribute_)>(GetProcAddress(module_, "DwmGetWindowAttribute"));
                defWindowProc_ = reinterpret_cast<decltype(defWindowProc_)>(GetProcAddress(module_, "DwmDefWindowProc"));
            }
        }
        return isCompositionEnabled_ != nullptr;
    }
    bool tried_ = false;
    HMODULE module_ = nullptr;
    HRESULT(WINAPI* isCompositionEnabled_)(BOOL*) = nullptr;
    HRESULT(WINAPI* extendFrame_)(HWND, const MARGINS*) = nullptr;
    HRESULT(WINAPI* getWindowAttribute_)(HWND, DWORD, PVOID, DWORD) = nullptr;
    BOOL(WINAPI* defWindowProc_)(HWND, UINT, WPARAM, LPARAM, LRESULT*) = nullptr;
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
