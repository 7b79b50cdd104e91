// Records how it was started: appends its own name and command line, one line each, as UTF-8
// to the file named by NUVRA_RECORD. Copied as Vormel.exe, EXPLORER.EXE or a game to run.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    wchar_t file[MAX_PATH];
    if (!GetEnvironmentVariableW(L"NUVRA_RECORD", file, MAX_PATH)) return 1;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring text = std::wstring(self) + L"\n" + GetCommandLineW() + L"\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), bytes.data(), n, nullptr, nullptr);
    // Several recorders may start at once: append under a retry until the file is ours.
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE h = CreateFileW(file, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD w;
            WriteFile(h, bytes.data(), (DWORD)bytes.size(), &w, nullptr);
            CloseHandle(h);
            return 0;
        }
        Sleep(20);
    }
    return 2;
}
