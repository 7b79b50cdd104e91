// The desktop window manager calls of the glass title bar, behind one seam: the program uses
// the system's (dwmapi.dll, loaded when the system has one), a test puts a stand-in in its
// place to reach the glass path on a system without composition. UI thread only.
#pragma once
#include <windows.h>
#include <uxtheme.h>

namespace dwm {

// DWMWA_CAPTION_BUTTON_BOUNDS: the caption buttons' rectangle in window coordinates.
constexpr DWORD kCaptionButtonBounds = 5;
// WM_DWMCOMPOSITIONCHANGED.
constexpr UINT kCompositionChanged = 0x031E;

class TDesktopWindowManager {
public:
    virtual ~TDesktopWindowManager() = default;
    // False where the system has no desktop window manager (before Windows 6.0).
    virtual bool Available() = 0;
    virtual HRESULT IsCompositionEnabled(BOOL* enabled) = 0;
    virtual HRESULT ExtendFrameIntoClientArea(HWND wnd, const MARGINS& margins) = 0;
    virtual HRESULT GetWindowAttribute(HWND wnd, DWORD attribute, void* value, DWORD size) = 0;
    // True when the manager handled the message; *result is then the message's result.
    virtual BOOL DefWindowProc(HWND wnd, UINT msg, WPARAM w, LPARAM l, LRESULT* result) = 0;
};

// The manager in use: the system's unless a stand-in was set.
TDesktopWindowManager& Dwm();
// Puts a stand-in in place (null: the system's again); returns the one it replaces, or null
// when that was the system's. The stand-in must outlive its use.
TDesktopWindowManager* SetDwm(TDesktopWindowManager* standIn);

} // namespace dwm
