// The reference for the launcher's start: a bare Win32 program that creates and shows one
// window, tells the benchmark it is shown, and ends.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, LPWSTR, int) {
    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = inst;
    wc.lpszClassName = L"BareWindow";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RegisterClassExW(&wc);
    HWND w = CreateWindowExW(0, L"BareWindow", L"bare", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 1286,
                             813, nullptr, nullptr, inst, nullptr);
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
    if (HANDLE shown = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"nuvra-bench-shown")) {
        SetEvent(shown);
        CloseHandle(shown);
    }
    DestroyWindow(w);
    return 0;
}
