// The reference for a hand-off: a bare program that finds a window by its class and hands it
// its argument in a WM_COPYDATA record, as a second start of the game browser does, and ends.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
    std::string bytes;
    for (const wchar_t* p = commandLine; *p; ++p) bytes += static_cast<char>(*p);
    bytes.push_back('\0');
    if (HWND w = FindWindowW(L"HandOffBenchReceiver", nullptr)) {
        COPYDATASTRUCT data{0, static_cast<DWORD>(bytes.size()), bytes.data()};
        DWORD_PTR result = 0;
        SendMessageTimeoutW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 20000, &result);
    }
    return 0;
}
