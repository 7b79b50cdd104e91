/*
 * Wraps hidden windows, a timer, a popup menu and a notification-area icon as objects with
 * callbacks. TUtilWindow offers a message to its handler first and gives it to DefWindowProcW when
 * the handler returns false. The timer and the tray icon each hold such a window and turn its
 * messages into their std::function events, so the creating thread must pump messages. A right
 * click on the icon opens the attached TPopupMenu, and the chosen command number leads through
 * Dispatch to the item's OnClick.
 */
#include "ui/extctrls.h"

namespace ui {

TUtilWindow::TUtilWindow(const wchar_t* className, std::function<bool(TMessage&)> handler)
    : FHandler(std::move(handler)) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{sizeof(wc)};
    if (!GetClassInfoExW(inst, className, &wc)) {
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &TUtilWindow::Proc;
        wc.hInstance = inst;
        wc.lpszClassName = className;
        RegisterClassExW(&wc);
    }
    // WS_POPUP without a parent makes a top-level window, not a message-only one, so it receives
    // broadcasts such as TaskbarCreated.
    FHandle = CreateWindowExW(WS_EX_TOOLWINDOW, className, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              inst, this);
}

TUtilWindow::~TUtilWindow() {
    if (FHandle) DestroyWindow(FHandle);
}

LRESULT CALLBACK TUtilWindow::Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE)
        SetWindowLongPtrW(h, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    auto* self = reinterpret_cast<TUtilWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    // WM_NCCREATE goes straight to DefWindowProcW, since a zero result would cancel the creation.
    // FHandle is still null while CreateWindowExW runs, so a handler cannot use Handle() for the
    // creation messages.
    if (self && self->FHandler && msg != WM_NCCREATE) {
        TMessage m{msg, w, l, 0};
        if (self->FHandler(m)) return m.Result;
    }
    if (msg == WM_NCDESTROY) SetWindowLongPtrW(h, GWLP_USERDATA, 0);
    return DefWindowProcW(h, msg, w, l);
}

TTimer::TTimer()
    : FWindow(L"TTimerWindow", [this](TMessage& m) {
          if (m.Msg != WM_TIMER) return false;
          // KillTimer does not remove a WM_TIMER that is already queued; the FEnabled test drops
          // it.
          if (FEnabled && OnTimer) OnTimer();
          return true;
      }) {}

TTimer::~TTimer() { SetEnabled(false); }

// Interval is read only here. After changing it, call SetEnabled(true) again, which replaces the
// running timer because the identifier is the same.
void TTimer::SetEnabled(bool enabled) {
    FEnabled = enabled;
    if (enabled)
        SetTimer(FWindow.Handle(), 1, Interval, nullptr);
    else
        KillTimer(FWindow.Handle(), 1);
}

TMenuItem* TPopupMenu::Add(const std::wstring& caption, std::function<void()> onClick) {
    TMenuItem item;
    item.Caption = caption;
    item.OnClick = std::move(onClick);
    item.Command = static_cast<UINT>(FItems.size() + 1);
    FItems.push_back(std::move(item));
    // Points into the vector, so it holds only until a later Add moves the items.
    return &FItems.back();
}

void TPopupMenu::Popup(HWND owner, int x, int y) {
    HMENU menu = CreatePopupMenu();
    for (auto& item : FItems) {
        if (item.Caption == L"-")
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else
            AppendMenuW(menu, MF_STRING, item.Command, item.Caption.c_str());
    }
    // The owner must be foreground or the menu does not close when the user clicks elsewhere.
    SetForegroundWindow(owner);
    // TPM_RETURNCMD returns the chosen identifier instead of sending WM_COMMAND. 0 means nothing
    // was chosen, so no item may have command 0.
    UINT cmd = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, owner, nullptr);
    // The extra message makes the owner's queue turn over, without which the next menu can vanish
    // as soon as it opens.
    PostMessageW(owner, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (cmd) Dispatch(cmd);
}

bool TPopupMenu::Dispatch(UINT command) {
    for (auto& item : FItems)
        if (item.Command == command && item.Caption != L"-") {
            if (item.OnClick) item.OnClick();
            return true;
        }
    return false;
}

TTrayIcon::TTrayIcon()
    : FWindow(L"TTrayIconWindow", [this](TMessage& m) { return HandleMessage(m); }),
      FTaskbarCreated(RegisterWindowMessageW(L"TaskbarCreated")) {}

TTrayIcon::~TTrayIcon() { SetVisible(false); }

void TTrayIcon::Update(DWORD action) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = FWindow.Handle();
    nid.uID = 1;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_TRAYICON_NOTIFY;
    nid.hIcon = FIcon;
    lstrcpynW(nid.szTip, FHint.c_str(), ARRAYSIZE(nid.szTip));
    Shell_NotifyIconW(action, &nid);
}

void TTrayIcon::SetVisible(bool visible) {
    // An unchanged state returns early, so a second SetVisible(true) does not add the icon twice.
    if (visible == FVisible) return;
    FVisible = visible;
    Update(visible ? NIM_ADD : NIM_DELETE);
}

void TTrayIcon::SetHint(const std::wstring& hint) {
    FHint = hint;
    if (FVisible) Update(NIM_MODIFY);
}

void TTrayIcon::SetIcon(HICON icon) {
    FIcon = icon;
    if (FVisible) Update(NIM_MODIFY);
}

bool TTrayIcon::ShowBalloon(const std::wstring& title, const std::wstring& text) {
    if (!FVisible) return false;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = FWindow.Handle();
    nid.uID = 1;
    // With NIF_INFO alone the shell keeps the icon, tip and callback message it already has.
    nid.uFlags = NIF_INFO;
    nid.dwInfoFlags = NIIF_INFO;
    lstrcpynW(nid.szInfoTitle, title.c_str(), ARRAYSIZE(nid.szInfoTitle));
    lstrcpynW(nid.szInfo, text.c_str(), ARRAYSIZE(nid.szInfo));
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

bool TTrayIcon::HandleMessage(TMessage& m) {
    if (m.Msg == WM_TRAYICON_NOTIFY) {
        switch (LOWORD(m.LParam)) {
        case WM_LBUTTONUP:
            if (OnClick) OnClick();
            break;
        case NIN_BALLOONUSERCLICK:
            if (OnBalloonClick) OnBalloonClick();
            break;
        case WM_RBUTTONUP:
            if (PopupMenu) {
                POINT pt;
                GetCursorPos(&pt);
                PopupMenu->Popup(FWindow.Handle(), pt.x, pt.y);
            }
            break;
        }
        return true;
    }
    if (m.Msg == WM_COMMAND && HIWORD(m.WParam) == 0) {
        if (PopupMenu) PopupMenu->Dispatch(LOWORD(m.WParam));
        return true;
    }
    if (m.Msg == FTaskbarCreated && FVisible) {
        Update(NIM_ADD);  // the shell restarted and forgot our icon
        return true;
    }
    return false;
}

} // namespace ui
