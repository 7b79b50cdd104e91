// Windowed controls of the thin window layer. One window procedure binds the object at
// WM_NCCREATE and lets go at WM_NCDESTROY; every message then goes through WindowProc,
// which a subclass may put a filter in front of.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "common/handles.h"

namespace ui {

struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

struct TCreateParams {
    std::wstring Caption;
    DWORD Style = 0;
    DWORD ExStyle = 0;
    int X = CW_USEDEFAULT, Y = CW_USEDEFAULT, Width = CW_USEDEFAULT, Height = CW_USEDEFAULT;
    HWND WndParent = nullptr;
    UINT ClassStyle = CS_DBLCLKS;
    std::wstring WinClassName;
    HBRUSH Background = nullptr;
};

enum class TAlign { alNone, alClient };

using TWndMethod = std::function<void(TMessage&)>;

class TWinControl {
public:
    explicit TWinControl(TWinControl* parent = nullptr);
    virtual ~TWinControl();
    TWinControl(const TWinControl&) = delete;
    TWinControl& operator=(const TWinControl&) = delete;

    HWND Handle();  // creates the window on first use
    bool HandleAllocated() const { return FHandle != nullptr; }
    void DestroyHandle();
    TWinControl* Parent() const { return FParent; }

    // The message procedure of this control. Starts as a call of WndProc.
    TWndMethod WindowProc;
    LRESULT Perform(UINT msg, WPARAM w = 0, LPARAM l = 0);

    TAlign Align = TAlign::alNone;
    void SetBounds(int x, int y, int w, int h);
    RECT ClientRect();
    int ClientWidth();
    int ClientHeight();
    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool v);

protected:
    virtual void CreateParams(TCreateParams& params);
    virtual void CreateHandle();
    // Handles what this class knows and passes the rest to DefaultHandler.
    virtual void WndProc(TMessage& m);
    void DefaultHandler(TMessage& m);
    // Lays out the children aligned to the client area.
    void Realign();

    TWinControl* FParent;
    HWND FHandle = nullptr;
    bool FVisible = true;
    RECT FBounds{0, 0, 100, 100};
    std::vector<TWinControl*> FChildren;

private:
    static LRESULT CALLBACK StdWndProc(HWND h, UINT msg, WPARAM w, LPARAM l);
    WNDPROC FDefWndProc = DefWindowProcW;
};

// A plain child panel.
class TPanel : public TWinControl {
public:
    using TWinControl::TWinControl;
    COLORREF Color = RGB(255, 255, 255);

protected:
    void CreateParams(TCreateParams& params) override;
    void WndProc(TMessage& m) override;

private:
    SolidBrush FBackground;  // made once, not on every erase
};

// Runs a callable on the thread that owns a window, asynchronously. The callable is freed
// if the post fails (the window is gone).
bool PostToWindow(HWND wnd, std::function<void()> fn);

} // namespace ui
