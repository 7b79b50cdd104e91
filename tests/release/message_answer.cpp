// Starts a program, answers the first message box it shows with OK and waits for its end.
// Prints "title <caption>", "text <message>" (UTF-8, line breaks as \n) and "exit <code>";
// "no-message" when the program ended without one. Usage: message_answer <seconds> <program> [args]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Found {
    DWORD process;
    HWND dialog;
};

std::string Utf8(const std::wstring& s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
    std::string escaped;
    for (char c : out) {
        if (c == '\r') continue;
        if (c == '\n') escaped += "\\n";
        else escaped += c;
    }
    return escaped;
}

std::wstring TextOf(HWND window) {
    wchar_t buffer[4096] = {};
    GetWindowTextW(window, buffer, int(std::size(buffer)));
    return buffer;
}

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
    auto* found = reinterpret_cast<Found*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, int(std::size(cls)));
    if (process == found->process && IsWindowVisible(window) && std::wstring(cls) == L"#32770") {
        found->dialog = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindMessage(HWND child, LPARAM param) {
    wchar_t cls[64] = {};
    GetClassNameW(child, cls, int(std::size(cls)));
    // The message box's text is its static control 0xFFFF (its icon is a static without text).
    if (_wcsicmp(cls, L"Static") == 0 && GetDlgCtrlID(child) == 0xFFFF) {
        *reinterpret_cast<std::wstring*>(param) = TextOf(child);
        return FALSE;
    }
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: message_answer <seconds> <program> [args]\n");
        return 2;
    }
    const DWORD limit = DWORD(_wtoi(argv[1])) * 1000;
    std::wstring command = L"\"" + std::wstring(argv[2]) + L"\"";
    for (int i = 3; i < argc; ++i) command += L" \"" + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(argv[2], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("start-failed %lu\n", GetLastError());
        return 1;
    }
    const DWORD start = GetTickCount();
    Found found{pi.dwProcessId, nullptr};
    while (!found.dialog && GetTickCount() - start < limit) {
        if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
        EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&found));
    }
    if (found.dialog) {
        std::wstring message;
        EnumChildWindows(found.dialog, FindMessage, reinterpret_cast<LPARAM>(&message));
        std::printf("title %s\ntext %s\n", Utf8(TextOf(found.dialog)).c_str(), Utf8(message).c_str());
        PostMessageW(found.dialog, WM_COMMAND, IDOK, 0);
    } else {
        std::printf("no-message\n");
    }
    const DWORD passed = GetTickCount() - start;
    if (WaitForSingleObject(pi.hProcess, passed < limit ? limit - passed : 0) != WAIT_OBJECT_0) {
        std::printf("still-running\n");
        TerminateProcess(pi.hProcess, 1);
        return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    std::printf("exit %lu\n", code);
    std::fflush(stdout);
    return 0;
}
