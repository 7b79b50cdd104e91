// The window that hosts a browser window. The hosted window belongs to the engine thread,
// so sizing it here is a cross-thread call that the engine thread's message loop serves.
#include "engine/cef.h"

void TCEFWindowParent::CreateParams(ui::TCreateParams& params) {
    ui::TWinControl::CreateParams(params);
    params.WinClassName = L"TCEFWindowParent";
    params.Style |= WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
}

void TCEFWindowParent::UpdateSize() {
    if (!HandleAllocated()) return;
    HWND child = GetWindow(FHandle, GW_CHILD);
    if (!child) return;
    RECT r = ClientRect();
    SetWindowPos(child, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TCEFWindowParent::WndProc(ui::TMessage& m) {
    switch (m.Msg) {
    case WM_ERASEBKGND:
        // The browser window paints everything once it is there; until then, white.
        if (!GetWindow(FHandle, GW_CHILD)) {
            RECT r = ClientRect();
            FillRect(reinterpret_cast<HDC>(m.WParam), &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        }
        m.Result = 1;
        return;
    case WM_SIZE:
        ui::TWinControl::WndProc(m);
        UpdateSize();
        return;
    }
    ui::TWinControl::WndProc(m);
}
