// A window that looks like a running game browser and does not answer: it stops reading its
// messages as soon as it exists. Started with "wake <event> <file>", it reads them again once
// the named event is set and takes a hand-off record as the game browser does, writing its
// bytes to the file.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring g_file;

LRESULT CALLBACK WndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_COPYDATA && !g_file.empty()) {
        const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(l);
        HANDLE f = CreateFileW(g_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            DWORD n = 0;
            if (record && record->lpData) WriteFile(f, record->lpData, record->cbData, &n, nullptr);
            CloseHandle(f);
        }
        return 1;
    }
    return DefWindowProcW(h, msg, w, l);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    HANDLE wake = nullptr;
    if (argv && argc == 4 && std::wstring(argv[1]) == L"wake") {
        wake = CreateEventW(nullptr, TRUE, FALSE, argv[2]);
        g_file = argv[3];
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"TMainForm";
    RegisterClassW(&wc);
    CreateWindowExW(0, L"TMainForm", L"Lumiq游戏浏览器", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                    instance, nullptr);
    if (!wake) Sleep(INFINITE);
    WaitForSingleObject(wake, INFINITE);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}
