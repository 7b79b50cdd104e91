// A process that only waits: copied under other names to stand for unrelated programs.
//   --window      with a visible window of its own ("a game"), as a game's program has
//   --minimized   that window minimised
#include <windows.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR cmd, int) {
    if (!wcsstr(cmd, L"--window")) {
        Sleep(INFINITE);
        return 0;
    }
    HWND w = CreateWindowExW(0, L"STATIC", L"a game", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, nullptr, nullptr,
                             nullptr, nullptr);
    ShowWindow(w, wcsstr(cmd, L"--minimized") ? SW_SHOWMINNOACTIVE : SW_SHOWNA);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}
