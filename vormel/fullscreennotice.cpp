#include "vormel/fullscreennotice.h"

namespace {

const wchar_t kClass[] = L"TFullScreenNotice";
const UINT_PTR kHideTimer = 1;
const UINT kShownMs = 3500;
const COLORREF kBack = RGB(40, 40, 40), kInk = RGB(255, 255, 255);

} // namespace

TFullScreenNotice::~TFullScreenNotice() {
    if (FWindow) DestroyWindow(FWindow);
}

void TFullScreenNotice::Show(HWND owner, const RECT& monitor, const std::wstring& text) {
    static const ATOM registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &TFullScreenNotice::WndProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClass;
        return RegisterClassW(&wc);
    }();
    (void)registered;
    FText = text;
    if (!FWindow) {
        FWindow = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClass, text.c_str(), WS_POPUP,
                                  0, 0, 0, 0, owner, nullptr, GetModuleHandleW(nullptr), this);
        if (!FWindow) return;
    }
    SetWindowTextW(FWindow, text.c_str());
    // The message font, larger: read at a glance.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    font.lfHeight = font.lfHeight * 3 / 2;
    FFont.reset(CreateFontIndirectW(&font));
    SIZE size{200, 20};
    if (HDC dc = GetDC(FWindow)) {
        ScopedSelect select(dc, FFont.get());
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        ReleaseDC(FWindow, dc);
    }
    const int w = size.cx + 2 * size.cy, h = size.cy * 2;
    const int x = (monitor.left + monitor.right - w) / 2, y = monitor.top + size.cy * 2;
    SetWindowPos(FWindow, HWND_TOPMOST, x, y, w, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(FWindow, nullptr, TRUE);
    SetTimer(FWindow, kHideTimer, kShownMs, nullptr);
}

void TFullScreenNotice::Hide() {
    if (!FWindow) return;
    KillTimer(FWindow, kHideTimer);
    ShowWindow(FWindow, SW_HIDE);
}

void TFullScreenNotice::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(FWindow, &ps);
    RECT r;
    GetClientRect(FWindow, &r);
    FillRect(dc, &r, FBrush.Get(kBack));
    ScopedSelect select(dc, FFont.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kInk);
    DrawTextW(dc, FText.c_str(), static_cast<int>(FText.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EndPaint(FWindow, &ps);
}

LRESULT CALLBACK TFullScreenNotice::WndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE)
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    auto* self = reinterpret_cast<TFullScreenNotice*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    switch (msg) {
    case WM_PAINT:
        if (self) {
            self->Paint();
            return 0;
        }
        break;
    case WM_TIMER:
        if (self && w == kHideTimer) {
            self->Hide();
            return 0;
        }
        break;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;  // a click on it leaves the focus with the page
    case WM_NCDESTROY:
        if (self) self->FWindow = nullptr;
        SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        break;
    }
    return DefWindowProcW(h, msg, w, l);
}
