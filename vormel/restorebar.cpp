#include "vormel/restorebar.h"

#include <algorithm>
#include <string>

namespace {

const wchar_t kText[] = L"Lumiq游戏浏览器上次没有正常关闭。";
const wchar_t kRestore[] = L"恢复上次的标签页";
const wchar_t kDismiss[] = L"不用了";
const int idRestore = 1, idDismiss = 2;
const COLORREF kBack = RGB(255, 248, 214);

SIZE TextSize(HWND w, HFONT font, const wchar_t* text) {
    SIZE size{static_cast<LONG>(wcslen(text)) * 8, 16};
    if (HDC dc = GetDC(w)) {
        ScopedSelect select(dc, font);
        GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &size);
        ReleaseDC(w, dc);
    }
    return size;
}

}  // namespace

void TRestoreBar::CreateParams(ui::TCreateParams& params) {
    ui::TWinControl::CreateParams(params);
    params.WinClassName = L"TRestoreBar";
}

void TRestoreBar::Layout() {
    if (!FRestore || !FDismiss) return;
    const RECT c = ClientRect();
    const int pad = std::max<int>(4, (c.bottom - c.top) / 6), h = (c.bottom - c.top) - 2 * pad;
    int x = pad * 2 + TextSize(FHandle, FFont.get(), kText).cx + pad * 2;
    for (HWND b : {FRestore, FDismiss}) {
        wchar_t caption[64] = L"";
        GetWindowTextW(b, caption, 64);
        const int w = TextSize(FHandle, FFont.get(), caption).cx + 4 * pad;
        SetWindowPos(b, nullptr, x, pad, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
        x += w + pad;
    }
}

void TRestoreBar::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(FHandle, &ps);
    RECT r = ClientRect();
    FillRect(dc, &r, FBrush.Get(kBack));
    ScopedSelect select(dc, FFont.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    r.left += std::max<int>(8, (r.bottom - r.top) / 3);
    DrawTextW(dc, kText, -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    EndPaint(FHandle, &ps);
}

void TRestoreBar::WndProc(ui::TMessage& m) {
    switch (m.Msg) {
    case WM_CREATE: {
        DefaultHandler(m);
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof(metrics);
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
        FFont.reset(CreateFontIndirectW(&metrics.lfMessageFont));
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
        FRestore = CreateWindowExW(0, L"BUTTON", kRestore, style, 0, 0, 0, 0, FHandle,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(idRestore)), instance, nullptr);
        FDismiss = CreateWindowExW(0, L"BUTTON", kDismiss, style, 0, 0, 0, 0, FHandle,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(idDismiss)), instance, nullptr);
        for (HWND b : {FRestore, FDismiss})
            if (b) SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(FFont.get()), FALSE);
        Layout();
        return;
    }
    case WM_SIZE:
        ui::TWinControl::WndProc(m);
        Layout();
        InvalidateRect(FHandle, nullptr, TRUE);
        return;
    case WM_ERASEBKGND:
        m.Result = 1;  // WM_PAINT fills it
        return;
    case WM_PAINT:
        Paint();
        m.Result = 0;
        return;
    case WM_COMMAND:
        if (HIWORD(m.WParam) == BN_CLICKED && (LOWORD(m.WParam) == idRestore || LOWORD(m.WParam) == idDismiss)) {
            SetVisible(false);
            // Posted: the handlers lay the window out, and the button is still inside its click.
            auto handler = LOWORD(m.WParam) == idRestore ? OnRestore : OnDismiss;
            if (handler) ui::PostToWindow(FHandle, handler);
            m.Result = 0;
            return;
        }
        break;
    case WM_NCDESTROY:
        FRestore = FDismiss = nullptr;
        break;
    }
    ui::TWinControl::WndProc(m);
}
