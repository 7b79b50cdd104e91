// The download daemon: configured and started with the main window, ended with it.
#include <shlobj.h>
#include <tlhelp32.h>

#include "common/uCommonFunction.h"
#include "launcher/daemon_config.h"
#include "launcher/uMainForm.h"

namespace {

std::wstring SysErrorMessage(DWORD code) {
    wchar_t* buf = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = buf ? buf : L"";
    if (buf) LocalFree(buf);
    return Trim(text);
}

// Writes the whole text or raises the class library's file-creation error.
void SaveAnsiText(const std::wstring& path, const std::wstring& text) {
    const std::string bytes = WideToAnsi(text);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        throw ui::Exception(L"Cannot create file \"" + path + L"\". " + SysErrorMessage(err));
    }
    DWORD written = 0;
    BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    DWORD err = GetLastError();
    CloseHandle(f);
    if (!ok || written != bytes.size())
        throw ui::Exception(L"Cannot write file \"" + path + L"\". " + SysErrorMessage(err));
}

bool SameTextCI(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE) == CSTR_EQUAL;
}

} // namespace

void TMainForm::StartDaemon() {
    const std::wstring documents = IncludeTrailingBackslash(GetSpecialFolderPath(CSIDL_PERSONAL));
    const std::wstring dataFolder = IncludeTrailingBackslash(Trim(documents + L"nuvra"));
    const std::wstring downloadFolder = dataFolder + L"download\\";
    const std::wstring updateFolder = dataFolder + L"update\\";
    const std::wstring sessionFile = dataFolder + L"aria2.session";
    const std::wstring configFile = dataFolder + L"aria2.conf";
    FDaemonExe = GetAppFolder() + L"aria2c.exe";

    SHCreateDirectoryExW(nullptr, downloadFolder.c_str(), nullptr);
    SHCreateDirectoryExW(nullptr, updateFolder.c_str(), nullptr);

    daemon_config::SetValue(aria2config, L"dir", daemon_config::ForwardSlashes(downloadFolder));
    daemon_config::SetValue(aria2config, L"save-session", daemon_config::ForwardSlashes(sessionFile));
    SaveAnsiText(configFile, daemon_config::Text(aria2config));

    const std::wstring params = L"--conf-path=\"" + configFile + L"\"";
    ShellExecuteW(Handle(), L"open", FDaemonExe.c_str(), params.c_str(), GetAppFolder().c_str(), SW_HIDE);
}

void TMainForm::StopDaemon() {
    if (FDaemonExe.empty()) return;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W pe{sizeof(pe)};
    for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
        std::wstring name = pe.szExeFile;
        CharLowerBuffW(name.data(), (DWORD)name.size());
        if (name.find(L"aria2c.exe") == std::wstring::npos) continue;
        HANDLE p = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID);
        if (!p) continue;
        // Only daemons of this launcher's own aria2c.exe, never another program of that name.
        wchar_t image[MAX_PATH * 2];
        DWORD len = ARRAYSIZE(image);
        if (QueryFullProcessImageNameW(p, 0, image, &len) && SameTextCI(std::wstring(image, len), FDaemonExe))
            TerminateProcess(p, 0);
        CloseHandle(p);
    }
    CloseHandle(snap);
}
