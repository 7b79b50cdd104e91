// Timer, popup menu and tray icon. Each owns a hidden window of the thread that creates it,
// so its events run on that thread.
#pragma once
#include <windows.h>
#include <shellapi.h>
#include <functional>
#include <string>
#include <vector>

#include "ui/controls.h"

namespace ui {

// A hidden top-level window that hands its messages to a callable.
class TUtilWindow {
public:
    TUtilWindow(const wchar_t* className, std::function<bool(TMessage&)> handler);
    ~TUtilWindow();
    TUtilWindow(const TUtilWindow&) = delete;
    TUtilWindow& operator=(const TUtilWindow&) = delete;
    HWND Handle() const { return FHandle; }

private:
    static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l);
    std::function<bool(TMessage&)> FHandler;
    HWND FHandle = nullptr;
};

class TTimer {
public:
    TTimer();
    ~TTimer();
    void SetEnabled(bool enabled);
    bool Enabled() const { return FEnabled; }
    UINT Interval = 1000;
    std::function<void()> OnTimer;

private:
    TUtilWindow FWindow;
    bool FEnabled = false;
};

class TMenuItem {
public:
    std::wstring Caption;  // "-" is a separator
    std::function<void()> OnClick;
    UINT Command = 0;  // assigned in order from 1 by the menu
};

class TPopupMenu {
public:
    TMenuItem* Add(const std::wstring& caption, std::function<void()> onClick = nullptr);
    // Shows the menu at a screen point for the owner window, then runs the chosen item.
    void Popup(HWND owner, int x, int y);
    // Runs the item with this command identifier; false when there is none.
    bool Dispatch(UINT command);
    const std::vector<TMenuItem>& Items() const { return FItems; }

private:
    std::vector<TMenuItem> FItems;
};

// The message the tray icon's hidden window gets for mouse events on the icon and its balloon
// (lParam: the mouse message or the NIN_ notification).
constexpr UINT WM_TRAYICON_NOTIFY = WM_APP + 0x301;

// The notification-area icon. Its hidden window (class "TTrayIconWindow") receives the
// icon's mouse messages and the commands of its popup menu (WM_COMMAND with the item's
// command identifier).
class TTrayIcon {
public:
    TTrayIcon();
    ~TTrayIcon();
    void SetVisible(bool visible);
    bool Visible() const { return FVisible; }
    void SetHint(const std::wstring& hint);
    void SetIcon(HICON icon);
    // A balloon from the icon (NIF_INFO). The caller fits the texts to the shell's fields (64 and
    // 256 units with the NUL); more is cut. False when the icon is not shown or the shell refused.
    bool ShowBalloon(const std::wstring& title, const std::wstring& text);
    TPopupMenu* PopupMenu = nullptr;
    std::function<void()> OnClick;
    std::function<void()> OnBalloonClick;  // the user clicked the balloon (NIN_BALLOONUSERCLICK)
    HWND Handle() const { return FWindow.Handle(); }

private:
    bool HandleMessage(TMessage& m);
    void Update(DWORD action);
    TUtilWindow FWindow;
    bool FVisible = false;
    std::wstring FHint;
    HICON FIcon = nullptr;
    UINT FTaskbarCreated;
};

} // namespace ui
