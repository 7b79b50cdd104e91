/*
 * Replaces the system's caption and border with a one-pixel line of its own. Messages pass two
 * layers: from WM_CREATE on, FrameFilter stands in front, answers or repaints for the frame
 * messages and hands the rest to FSaveWndProc, the form's own procedure, where sizing, hit testing
 * and maximizing are handled. WMNCCalcSize keeps a ring outside the client area and PaintFrameLine
 * fills it, so both must agree on its width of one pixel.
 */
#include "launcher/FromEx.h"

#include <uxtheme.h>

#include "common/handles.h"
#include "launcher/frame_geometry.h"

namespace {
const UINT WM_NCUAHDRAWCAPTION = 0x00AE;  // undocumented: themed caption drawing
const UINT WM_NCUAHDRAWFRAME = 0x00AF;    // undocumented: themed frame drawing
const UINT CM_TEXTCHANGED = 0xB012;       // the class library's text-changed notification
const COLORREF kFrameColor = RGB(70, 70, 70);

frame::Rect ToRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
} // namespace

TFormEx::TFormEx() = default;

void TFormEx::CreateParams(ui::TCreateParams& p) {
    TForm::CreateParams(p);
    // Without WS_POPUP the system gives every overlapped window its caption back.
    p.Style = (p.Style | WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS) & ~WS_CAPTION;
    p.ClassStyle = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
    p.WinClassName = L"UIFrameEx";
}

void TFormEx::WndProc(ui::TMessage& m) {
    switch (m.Msg) {
    case WM_CREATE:
        TForm::WndProc(m);
        // A second handle gets no second filter: FSaveWndProc keeps the form's own procedure.
        if (!FilterInstalled_) {
            FilterInstalled_ = true;
            // Saved before WindowProc is replaced; in the other order FrameFilter would forward
            // messages to itself without end.
            FSaveWndProc = WindowProc;
            WindowProc = [this](ui::TMessage& msg) { FrameFilter(msg); };
        }
        SetWindowTheme(FHandle, L"", L"");
        return;
    case WM_NCCALCSIZE:
        WMNCCalcSize(m);
        return;
    case WM_GETMINMAXINFO:
        // The form fills in its limits first, so the maximized position and size set afterwards
        // win.
        TForm::WndProc(m);
        WMGetMinMaxInfo(m);
        return;
    case WM_NCHITTEST:
        WMNCHitTest(m);
        return;
    default:
        TForm::WndProc(m);
    }
}

void TFormEx::FrameFilter(ui::TMessage& m) {
    const bool framed = BorderStyle == ui::TFormBorderStyle::bsSingle ||
                        BorderStyle == ui::TFormBorderStyle::bsSizeable ||
                        BorderStyle == ui::TFormBorderStyle::bsDialog;
    if (!framed) {
        FSaveWndProc(m);
        return;
    }
    switch (m.Msg) {
    case WM_SIZE:
        FSaveWndProc(m);
        PaintFrameLine();
        break;
    case WM_SETTEXT:  // not passed on: the window and its taskbar button keep their text
    case WM_NCPAINT:
    case CM_TEXTCHANGED:
    case UM_REPAINT_FRAME:
        PaintFrameLine();
        break;
    case WM_NCACTIVATE:
        // TRUE lets the activation change go ahead, while not forwarding the message keeps the
        // default caption from being drawn.
        m.Result = 1;
        PaintFrameLine();
        break;
    case WM_NCUAHDRAWCAPTION:
    case WM_NCUAHDRAWFRAME:
        m.Result = 1;
        break;
    case WM_ENTERMENULOOP:
        // The menu loop paints over the frame after this message; repaint once it has started.
        PostMessageW(FHandle, UM_REPAINT_FRAME, 0, 0);
        break;
    default:
        FSaveWndProc(m);
    }
}

void TFormEx::PaintFrameLine() {
    if (!FHandle) return;
    ScopedDC dc(FHandle, GetWindowDC(FHandle));
    if (!dc) return;
    RECT r;
    GetWindowRect(FHandle, &r);
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, kFrameColor));
    // Declared after the pen and so destroyed before it: a pen must not be deleted while a device
    // context still has it selected.
    ScopedSelect usePen(dc.get(), pen.get());
    ScopedSelect useBrush(dc.get(), GetStockObject(HOLLOW_BRUSH));
    // The window's device context starts at the window's own corner, hence 0, 0. Rectangle leaves
    // out the right and bottom coordinates, so a width of 800 puts the right line on column 799,
    // the last one.
    Rectangle(dc.get(), 0, 0, r.right - r.left, r.bottom - r.top);
}

void TFormEx::WMNCCalcSize(ui::TMessage& m) {
    RECT* proposed = reinterpret_cast<RECT*>(m.LParam);  // the first rectangle of either form
    frame::Rect client = frame::ClientRect(ToRect(*proposed), 1);
    // A maximized window is fitted to its monitor's work area instead; if the monitor cannot be
    // read, the one-pixel inset stands.
    if (FHandle && IsZoomed(FHandle)) {
        MONITORINFO mi{sizeof(mi)};
        if (GetMonitorInfoW(MonitorFromRect(proposed, MONITOR_DEFAULTTONEAREST), &mi))
            client = frame::MaximizedClient(ToRect(*proposed), ToRect(mi.rcWork));
    }
    RECT c{client.left, client.top, client.right, client.bottom};
    // In this form WVR_VALIDRECTS makes the system copy the old client picture from rgrc[2], left
    // as it came, to rgrc[1]; rgrc[0] is the new client area.
    if (m.WParam) {
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(m.LParam);
        params->rgrc[1] = c;
        params->rgrc[0] = c;
        m.Result = WVR_VALIDRECTS;
    } else {
        *proposed = c;
        m.Result = 0;
    }
}

void TFormEx::WMGetMinMaxInfo(ui::TMessage& m) {
    MONITORINFO mi{sizeof(mi)};
    if (!FHandle || !GetMonitorInfoW(MonitorFromWindow(FHandle, MONITOR_DEFAULTTONEAREST), &mi)) return;
    const frame::Placement p = frame::MaximizedPlacement(ToRect(mi.rcMonitor), ToRect(mi.rcWork));
    auto* info = reinterpret_cast<MINMAXINFO*>(m.LParam);
    info->ptMaxPosition = {p.x, p.y};
    info->ptMaxSize = {p.width, p.height};
}

void TFormEx::WMNCHitTest(ui::TMessage& m) {
    // Screen coordinates are signed: left of the primary monitor the low word may be 0xFFF6, which
    // must read as -10, not 65526.
    const int x = static_cast<short>(LOWORD(m.LParam));
    const int y = static_cast<short>(HIWORD(m.LParam));
    RECT r;
    GetWindowRect(FHandle, &r);
    int zone = frame::HitTest(x, y, ToRect(r));
    if (zone == frame::kInherited)
        TForm::WndProc(m);
    else
        m.Result = zone;
}
