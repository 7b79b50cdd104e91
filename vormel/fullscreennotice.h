// The short notice a page's full screen starts with, as browsers show one: the player can tell
// the page from the desktop and knows the way back. UI thread.
#pragma once
#include <windows.h>

#include <string>

#include "common/handles.h"

class TFullScreenNotice {
public:
    TFullScreenNotice() = default;
    ~TFullScreenNotice();
    TFullScreenNotice(const TFullScreenNotice&) = delete;
    TFullScreenNotice& operator=(const TFullScreenNotice&) = delete;

    // Shows text near the top of monitor, above owner, without taking the focus; it goes by
    // itself after a few seconds.
    void Show(HWND owner, const RECT& monitor, const std::wstring& text);
    void Hide();
    HWND Handle() const { return FWindow; }

private:
    static LRESULT CALLBACK WndProc(HWND h, UINT msg, WPARAM w, LPARAM l);
    void Paint();

    HWND FWindow = nullptr;
    std::wstring FText;
    GdiObject<HFONT> FFont;
    SolidBrush FBrush;
};
