// A window that looks like a running game browser and never answers: it stops reading its
// messages as soon as it exists.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = L"TMainForm";
    RegisterClassW(&wc);
    CreateWindowExW(0, L"TMainForm", L"Lumiq游戏浏览器", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                    instance, nullptr);
    Sleep(INFINITE);
    return 0;
}
