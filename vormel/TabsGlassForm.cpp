#include "vormel/TabsGlassForm.h"

#include <windowsx.h>

#include "vormel/dwm.h"
#include "vormel/glassgeometry.h"

namespace {

// The window's show state is changing (minimise, maximise, restore).
constexpr UINT kSwpStateChanged = 0x8000;

// Metrics for the window's DPI where the system can give them (Windows 10 1607 and later).
int MetricForWindow(HWND wnd, int index) {
    using ForDpi = int(WINAPI*)(int, UINT);
    using DpiOf = UINT(WINAPI*)(HWND);
    static const auto user32 = GetModuleHandleW(L"user32.dll");
    static const auto forDpi = reinterpret_cast<ForDpi>(GetProcAddress(user32, "GetSystemMetricsForDpi"));
    static const auto dpiOf = reinterpret_cast<DpiOf>(GetProcAddress(user32, "GetDpiForWindow"));
    if (forDpi && dpiOf && wnd)
        if (const UINT dpi = dpiOf(wnd)) return forDpi(index, dpi);
    return GetSystemMetrics(index);
}

UINT SysCommandOf(glass::SysCommand c) {
    switch (c) {
    case glass::SysCommand::restore: return SC_RESTORE;
    case glass::SysCommand::move: return SC_MOVE;
    case glass::SysCommand::size: return SC_SIZE;
    case glass::SysCommand::minimize: return SC_MINIMIZE;
    case glass::SysCommand::maximize: return SC_MAXIMIZE;
    case glass::SysCommand::close: return SC_CLOSE;
    }
    return 0;
}

glass::BorderStyle BorderOf(ui::TFormBorderStyle s) {
    switch (s) {
    case ui::TFormBorderStyle::bsNone: return glass::BorderStyle::none;
    case ui::TFormBorderStyle::bsSingle: return glass::BorderStyle::single;
    case ui::TFormBorderStyle::bsSizeable: return glass::BorderStyle::sizeable;
    case ui::TFormBorderStyle::bsDialog: return glass::BorderStyle::dialog;
    case ui::TFormBorderStyle::bsToolWindow: return glass::BorderStyle::toolWindow;
    case ui::TFormBorderStyle::bsSizeToolWin: return glass::BorderStyle::sizeToolWin;
    }
    return glass::BorderStyle::none;
}

} // namespace

struct TChromeTabsGlassForm::Link {
    TChromeTabsGlassForm* form;
};

TChromeTabsGlassForm::TChromeTabsGlassForm() {
    WindowProc = [this](ui::TMessage& m) { GlassWindowProc(m); };
    FChromeTabsWindowedTopOffset = 16;
    FChromeTabsMaxmizedTopOffset = 10;
    FChromeTabsWindowedRightOffset = 20;
    FChromeTabsMaximizedRightOffset = 35;
    UpdateAeroEnabled();
}

TChromeTabsGlassForm::~TChromeTabsGlassForm() {
    FDestroying = true;
    // The strip may outlive the form (or already be gone): its messages stop coming here.
    if (FLink) FLink->form = nullptr;
    FChromeTabs = nullptr;
}

// ---- properties ---------------------------------------------------------------------------

void TChromeTabsGlassForm::SetChromeTabs(ui::TChromeTabs* Value) {
    if (FDestroying || Closing() || Value == FChromeTabs) return;
    if (FChromeTabs) MoveTabsOutOfTitleBar();
    if (FLink) FLink->form = nullptr;
    FLink.reset();
    FChromeTabs = Value;
    if (FChromeTabs) {
        // Told when the strip's window goes, so the form never keeps a strip that is gone.
        FLink = std::make_shared<Link>(Link{this});
        ui::TWndMethod next = FChromeTabs->WindowProc;
        FChromeTabs->WindowProc = [link = FLink, next](ui::TMessage& m) {
            if (link->form) link->form->StripMessage(m, next);
            else next(m);
        };
        if (HandleAllocated()) FChromeTabs->Handle();
        MoveTabsIntoTitleBar();
        return;
    }
    PositionChromeTabs();
    UpdateFrameSize(true);
    if (HandleAllocated()) InvalidateRect(FHandle, nullptr, TRUE);
}

void TChromeTabsGlassForm::SetChromeTabsWindowedTopOffset(int Value) {
    FChromeTabsWindowedTopOffset = Value;
    if (HandleAllocated()) InvalidateRect(FHandle, nullptr, TRUE);
}

void TChromeTabsGlassForm::SetChromeTabsMaxmizedTopOffset(int Value) {
    FChromeTabsMaxmizedTopOffset = Value;
    if (HandleAllocated()) InvalidateRect(FHandle, nullptr, TRUE);
}

void TChromeTabsGlassForm::SetChromeTabsMaximizedRightOffset(int Value) {
    FChromeTabsMaximizedRightOffset = Value;
    if (HandleAllocated()) InvalidateRect(FHandle, nullptr, TRUE);
}

void TChromeTabsGlassForm::SetChromeTabsWindowedRightOffset(int Value) {
    FChromeTabsWindowedRightOffset = Value;
    if (HandleAllocated()) InvalidateRect(FHandle, nullptr, TRUE);
}

void TChromeTabsGlassForm::NotifyAeroStatusChanged(bool AeroEnabled) {
    if (OnAeroStatusChanged) OnAeroStatusChanged(this, AeroEnabled);
}

void TChromeTabsGlassForm::Notification(ui::TWinControl* AComponent) {
    if (AComponent && AComponent == FChromeTabs) SetChromeTabs(nullptr);
}

void TChromeTabsGlassForm::StripMessage(ui::TMessage& m, const ui::TWndMethod& next) {
    next(m);
    if (m.Msg != WM_NCDESTROY || !FChromeTabs) return;
    // The strip's window goes with the strip or with this form: the strip is let go untouched
    // (it may be inside its destructor), and the frame follows once this message is done.
    if (FLink) FLink->form = nullptr;
    FLink.reset();
    FChromeTabs = nullptr;
    const bool wasInTitleBar = FTabsInTitleBar;
    FTabsInTitleBar = false;
    if (wasInTitleBar && !FDestroying && !Closing() && HandleAllocated()) PostMessageW(FHandle, StripGoneMessage(), 0, 0);
}

UINT TChromeTabsGlassForm::StripGoneMessage() {
    static const UINT message = RegisterWindowMessageW(L"nuvra.TChromeTabsGlassForm.StripGone");
    return message;
}

// ---- the glass frame ----------------------------------------------------------------------

void TChromeTabsGlassForm::SetGlassFrameEnabled(bool Value) {
    if (FGlassFrame.Enabled == Value) return;
    FGlassFrame.Enabled = Value;
    UpdateGlassFrame();
    // The non-client area follows: no caption while the glass is on.
    UpdateFrameSize(false);
    if (HandleAllocated())
        SetWindowPos(FHandle, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TChromeTabsGlassForm::SetGlassFrameTop(int Value) {
    if (FGlassFrame.Top == Value) return;
    FGlassFrame.Top = Value;
    UpdateGlassFrame();
}

void TChromeTabsGlassForm::UpdateGlassFrame() {
    if (!HandleAllocated()) return;
    if (FAeroEnabled) {
        MARGINS margins{0, 0, 0, 0};
        if (FGlassFrame.Enabled)
            margins = MARGINS{FGlassFrame.Left, FGlassFrame.Right, FGlassFrame.Top, FGlassFrame.Bottom};
        dwm::Dwm().ExtendFrameIntoClientArea(FHandle, margins);
    }
    InvalidateRect(FHandle, nullptr, TRUE);
    AlignControls();
}

void TChromeTabsGlassForm::AdjustClientRect(RECT& Rect) {
    Rect = ClientRect();
    if (GlassActive()) Rect.top += FGlassFrame.Top;
}

// ---- private operations -------------------------------------------------------------------

bool TChromeTabsGlassForm::GlassActive() const { return FChromeTabs != nullptr && FAeroEnabled; }

bool TChromeTabsGlassForm::Maximized() { return HandleAllocated() && IsZoomed(FHandle); }

void TChromeTabsGlassForm::UpdateAeroEnabled() {
    FAeroEnabled = false;
    dwm::TDesktopWindowManager& d = dwm::Dwm();
    if (d.Available()) {
        BOOL enabled = FALSE;
        d.IsCompositionEnabled(&enabled);
        FAeroEnabled = enabled != FALSE;
    }
}

void TChromeTabsGlassForm::UpdateFrameSize(bool ApplyNow) {
    if (!HandleAllocated()) return;
    RECT r{0, 0, 0, 0};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(FHandle, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(FHandle, GWL_EXSTYLE)));
    FWndFrameSize = r.right;
    if (ApplyNow) {
        RECT w;
        GetWindowRect(FHandle, &w);
        SetWindowPos(FHandle, nullptr, w.left, w.top, w.right - w.left, w.bottom - w.top, SWP_FRAMECHANGED);
    }
}

RECT TChromeTabsGlassForm::GetCaptionButtonBounds() {
    RECT r{0, 0, 0, 0};
    dwm::TDesktopWindowManager& d = dwm::Dwm();
    if (!HandleAllocated() || !d.Available()) return r;
    if (FAILED(d.GetWindowAttribute(FHandle, dwm::kCaptionButtonBounds, &r, sizeof(r)))) return RECT{0, 0, 0, 0};
    return r;
}

RECT TChromeTabsGlassForm::GetSystemIconRect() {
    const LONG_PTR style = HandleAllocated() ? GetWindowLongPtrW(FHandle, GWL_STYLE) : 0;
    const glass::Rect r = glass::SystemIconRect(
        (style & WS_SYSMENU) != 0,
        BorderStyle == ui::TFormBorderStyle::bsSingle || BorderStyle == ui::TFormBorderStyle::bsSizeable, Maximized(),
        FGlassFrame.Top, MetricForWindow(FHandle, SM_CXSMICON), MetricForWindow(FHandle, SM_CYSMICON));
    return RECT{r.left, r.top, r.right, r.bottom};
}

void TChromeTabsGlassForm::PositionChromeTabs() {
    if (!GlassActive() || !HandleAllocated()) return;
    RECT w;
    GetWindowRect(FHandle, &w);
    const glass::Offsets offsets{FChromeTabsWindowedTopOffset, FChromeTabsMaxmizedTopOffset,
                                 FChromeTabsWindowedRightOffset, FChromeTabsMaximizedRightOffset};
    const glass::StripPlace p =
        glass::PlaceStrip(w.right - w.left, FDwmBorderIconsRect.right - FDwmBorderIconsRect.left,
                          FChromeTabs->Height(), Maximized(), offsets);
    SetGlassFrameTop(p.bandHeight);
    FChromeTabs->SetBounds(p.left, p.top, p.width, FChromeTabs->Height());
    UpdateFrameSize(false);
}

void TChromeTabsGlassForm::MoveTabsIntoTitleBar() {
    if (!GlassActive()) return;
    FTabsInTitleBar = true;
    FPreviousGlassFrameEnabled = FGlassFrame.Enabled;
    FPreviousChromeTabsTop = FChromeTabs->Top();
    FPreviousChromeTabsLeft = FChromeTabs->Left();
    FPreviousChromeTabsWidth = FChromeTabs->Width();
    FPreviousChromeTabsAlign = FChromeTabs->Align;
    FPreviousChromeTabsTopOffset = FChromeTabs->Options.Display.Tabs.OffsetTop;
    FPreviousChromeTabsHeight = FChromeTabs->Height();
    // The offset is in the strip's 96-DPI units; the height is in device pixels.
    FChromeTabs->SetHeight(FChromeTabs->Height() - FChromeTabs->ScalePixels(FPreviousChromeTabsTopOffset));
    FChromeTabs->Options.Display.Tabs.OffsetTop = 0;
    FChromeTabs->Align = ui::TAlign::alNone;
    FChromeTabs->InvalidateAllControls();
    AlignControls();
    SetGlassFrameEnabled(FAeroEnabled);
    UpdateFrameSize(true);
    if (HandleAllocated()) InvalidateRect(FHandle, nullptr, TRUE);
    // A frame change that leaves the client size alone brings no resize: place the strip now.
    Resize();
}

void TChromeTabsGlassForm::MoveTabsOutOfTitleBar() {
    if (!FChromeTabs || !FTabsInTitleBar) return;
    SetGlassFrameEnabled(FPreviousGlassFrameEnabled);
    FChromeTabs->Options.Display.Tabs.OffsetTop = FPreviousChromeTabsTopOffset;
    FChromeTabs->SetHeight(FPreviousChromeTabsHeight);
    FChromeTabs->SetBounds(FPreviousChromeTabsLeft, FPreviousChromeTabsTop, FPreviousChromeTabsWidth,
                           FPreviousChromeTabsHeight);
    FChromeTabs->Align = FPreviousChromeTabsAlign;
    FTabsInTitleBar = false;
    FChromeTabs->InvalidateAllControls();
    AlignControls();
}

void TChromeTabsGlassForm::Resize() {
    if (!GlassActive()) return;
    FDwmBorderIconsRect = GetCaptionButtonBounds();
    PositionChromeTabs();
    FChromeTabs->InvalidateAllControls();
}

void TChromeTabsGlassForm::ShowSystemMenu(ui::TMessage& m) {
    HMENU menu = GetSystemMenu(FHandle, FALSE);
    const LONG_PTR style = GetWindowLongPtrW(FHandle, GWL_STYLE);
    const glass::WindowState state = IsIconic(FHandle)   ? glass::WindowState::minimized
                                     : IsZoomed(FHandle) ? glass::WindowState::maximized
                                                         : glass::WindowState::normal;
    const glass::SystemMenuPlan plan =
        glass::PlanSystemMenu(BorderOf(BorderStyle), state, (style & WS_MINIMIZEBOX) != 0,
                              (style & WS_MAXIMIZEBOX) != 0, static_cast<int>(m.WParam) == HTSYSMENU);
    if (menu) {
        if (plan.setStates) {
            SetMenuDefaultItem(menu, static_cast<UINT>(-1), FALSE);
            for (const auto& item : plan.items)
                EnableMenuItem(menu, SysCommandOf(item.command), MF_BYCOMMAND | (item.enabled ? MF_ENABLED : MF_GRAYED));
        }
        if (plan.hasDefault) SetMenuDefaultItem(menu, SysCommandOf(plan.defaultCommand), FALSE);
    }
    const int x = static_cast<short>(LOWORD(m.LParam)), y = static_cast<short>(HIWORD(m.LParam));
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const UINT command =
        menu ? static_cast<UINT>(TrackPopupMenu(menu, align | TPM_RETURNCMD, x, y, 0, FHandle, nullptr)) : 0;
    PostMessageW(FHandle, WM_SYSCOMMAND, command, 0);
    m.Result = 0;
}

// ---- messages -----------------------------------------------------------------------------

void TChromeTabsGlassForm::GlassWindowProc(ui::TMessage& m) {
    if (GlassActive() && HandleAllocated()) {
        LRESULT result = 0;
        if (dwm::Dwm().DefWindowProc(FHandle, m.Msg, m.WParam, m.LParam, &result)) {
            m.Result = result;
            return;
        }
    }
    WndProc(m);
}

void TChromeTabsGlassForm::WndProc(ui::TMessage& m) {
    switch (m.Msg) {
    case WM_NCCALCSIZE: WMNCCalcSize(m); return;
    case WM_NCHITTEST: WMNCHitTest(m); return;
    case WM_NCRBUTTONUP:
        if (GlassActive() && (GetWindowLongPtrW(FHandle, GWL_STYLE) & WS_SYSMENU) &&
            (m.WParam == HTCAPTION || m.WParam == HTSYSMENU)) {
            ShowSystemMenu(m);
            return;
        }
        break;
    case WM_WINDOWPOSCHANGING: WMWindowPosChanging(m); return;
    case WM_WINDOWPOSCHANGED: WMWindowPosChanged(m); return;
    case dwm::kCompositionChanged: WMDwmCompositionChanged(m); return;
    case WM_ERASEBKGND: WMEraseBkgnd(m); return;
    case WM_SIZE:
        // The framework's handling, its alignment, then the strip, then the form's resize event.
        ui::TWinControl::WndProc(m);
        AlignControls();
        Resize();
        FormResize();
        return;
    }
    if (m.Msg == StripGoneMessage() && m.Msg != 0) {
        if (!FChromeTabs) {
            SetGlassFrameEnabled(FPreviousGlassFrameEnabled);
            UpdateFrameSize(true);
            AlignControls();
            InvalidateRect(FHandle, nullptr, TRUE);
        }
        m.Result = 0;
        return;
    }
    ui::TForm::WndProc(m);
}

void TChromeTabsGlassForm::WMNCCalcSize(ui::TMessage& m) {
    if (!GlassActive() || !m.LParam) {
        ui::TForm::WndProc(m);
        return;
    }
    // The first rectangle of NCCALCSIZE_PARAMS, or the one rectangle when wParam is false.
    RECT& r = *reinterpret_cast<RECT*>(m.LParam);
    const glass::Rect c = glass::ClientFromWindow({r.left, r.top, r.right, r.bottom}, FWndFrameSize, Maximized());
    r = RECT{c.left, c.top, c.right, c.bottom};
    m.Result = 0;
}

void TChromeTabsGlassForm::WMNCHitTest(ui::TMessage& m) {
    ui::TForm::WndProc(m);
    if (!GlassActive()) return;
    POINT p{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
    ScreenToClient(FHandle, &p);
    const RECT icon = GetSystemIconRect();
    glass::HitInput in;
    in.frameCode = static_cast<int>(m.Result);
    in.x = p.x;
    in.y = p.y;
    in.bandHeight = FGlassFrame.Top;
    in.frameSize = FWndFrameSize;
    in.clientWidth = ClientWidth();
    in.maximized = Maximized();
    in.systemIcon = glass::Rect{icon.left, icon.top, icon.right, icon.bottom};
    m.Result = glass::HitTest(in);
}

void TChromeTabsGlassForm::WMEraseBkgnd(ui::TMessage& m) {
    if (!GlassFrameExtended()) {
        // The part asked for, whatever the origin: the strip has its background painted here
        // for its own pieces too, and Wine places that origin at the piece, not at the strip.
        HDC dc = reinterpret_cast<HDC>(m.WParam);
        RECT box;
        if (GetClipBox(dc, &box) == ERROR) box = ClientRect();
        FillRect(dc, &box, FBackground.Get(Color));
        m.Result = 1;
        return;
    }
    // The glass margins black (transparent to the window manager), the rest as the form paints it.
    HDC dc = reinterpret_cast<HDC>(m.WParam);
    const RECT client = ClientRect();
    const RECT inner{FGlassFrame.Left, FGlassFrame.Top, client.right - FGlassFrame.Right,
                     client.bottom - FGlassFrame.Bottom};
    int saved = SaveDC(dc);
    ExcludeClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RestoreDC(dc, saved);
    saved = SaveDC(dc);
    IntersectClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
    ui::TForm::WndProc(m);
    RestoreDC(dc, saved);
    m.Result = 1;
}

void TChromeTabsGlassForm::WMDwmCompositionChanged(ui::TMessage& m) {
    const bool wasEnabled = FAeroEnabled;
    UpdateAeroEnabled();
    if (wasEnabled) MoveTabsOutOfTitleBar();
    if (FAeroEnabled) MoveTabsIntoTitleBar();
    if (wasEnabled != FAeroEnabled) NotifyAeroStatusChanged(FAeroEnabled);
    CompositionChanged();
    m.Result = 0;
}

void TChromeTabsGlassForm::WMWindowPosChanging(ui::TMessage& m) {
    const auto* wp = reinterpret_cast<const WINDOWPOS*>(m.LParam);
    if (GlassActive() && wp && (wp->flags & kSwpStateChanged)) InvalidateRect(FHandle, nullptr, TRUE);
    ui::TForm::WndProc(m);
    if (GlassActive() && wp && (wp->flags & SWP_FRAMECHANGED) && (wp->flags & ~SWP_FRAMECHANGED))
        UpdateFrameSize(false);
}

void TChromeTabsGlassForm::WMWindowPosChanged(ui::TMessage& m) {
    const auto* wp = reinterpret_cast<const WINDOWPOS*>(m.LParam);
    ui::TForm::WndProc(m);
    if (GlassActive() && wp && (wp->flags & SWP_FRAMECHANGED)) AlignControls();
}
