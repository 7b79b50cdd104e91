// The download daemon: configured and started with the main window, ended with it.
#include "launcher/daemon.h"

#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include "common/handles.h"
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
    ScopedHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
        DWORD err = GetLastError();
        throw ui::Exception(L"Cannot create file \"" + path + L"\". " + SysErrorMessage(err));
    }
    DWORD written = 0;
    BOOL ok = WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    DWORD err = GetLastError();
    if (!ok || written != bytes.size())
        throw ui::Exception(L"Cannot write file \"" + path + L"\". " + SysErrorMessage(err));
}

} // namespace

std::wstring DaemonDataFolder() {
    const std::wstring documents = IncludeTrailingBackslash(GetSpecialFolderPath(CSIDL_PERSONAL));
    return IncludeTrailingBackslash(Trim(documents + L"nuvra"));
}

std::wstring DaemonConfigFile() { return DaemonDataFolder() + L"aria2.conf"; }

std::wstring NewRpcSecret() {
    unsigned char bytes[16];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw ui::Exception(L"The download service's secret could not be made.");
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring text;
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    return text;
}

std::wstring ReadRpcSecret() {
    ScopedHandle f(CreateFileW(DaemonConfigFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    if (!f) return L"";
    std::string bytes(64 * 1024, '\0');  // the file is a few hundred bytes
    DWORD n = 0;
    if (!ReadFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) return L"";
    bytes.resize(n);
    return daemon_config::ValueOf(AnsiToWide(bytes), L"rpc-secret");
}

void TMainForm::StartDaemon() {
    const std::wstring dataFolder = DaemonDataFolder();
    const std::wstring downloadFolder = dataFolder + L"download\\";
    const std::wstring updateFolder = dataFolder + L"update\\";
    const std::wstring sessionFile = dataFolder + L"aria2.session";
    const std::wstring configFile = DaemonConfigFile();
    FDaemonExe = GetAppFolder() + L"aria2c.exe";

    SHCreateDirectoryExW(nullptr, downloadFolder.c_str(), nullptr);
    SHCreateDirectoryExW(nullptr, updateFolder.c_str(), nullptr);

    daemon_config::SetValue(aria2config, L"dir", daemon_config::ForwardSlashes(downloadFolder));
    daemon_config::SetValue(aria2config, L"save-session", daemon_config::ForwardSlashes(sessionFile));
    // Only our page learns the secret (native_rpcsecret); any other page's call is refused.
    daemon_config::SetValue(aria2config, L"rpc-secret", NewRpcSecret());
    SaveAnsiText(configFile, daemon_config::Text(aria2config));

    const std::wstring params = L"--conf-path=\"" + configFile + L"\"";
    ShellExecuteW(Handle(), L"open", FDaemonExe.c_str(), params.c_str(), GetAppFolder().c_str(), SW_HIDE);
}

void TMainForm::StopDaemon() {
    if (FDaemonExe.empty()) return;
    ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return;
    PROCESSENTRY32W pe{sizeof(pe)};
    for (BOOL more = Process32FirstW(snap.get(), &pe); more; more = Process32NextW(snap.get(), &pe)) {
        std::wstring name = pe.szExeFile;
        CharLowerBuffW(name.data(), (DWORD)name.size());
        if (name.find(L"aria2c.exe") == std::wstring::npos) continue;
        ScopedHandle p(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID));
        if (!p) continue;
        // Only daemons of this launcher's own aria2c.exe, never another program of that name.
        wchar_t image[MAX_PATH * 2];
        DWORD len = ARRAYSIZE(image);
        if (QueryFullProcessImageNameW(p.get(), 0, image, &len) && SameFile(std::wstring(image, len), FDaemonExe))
            TerminateProcess(p.get(), 0);
    }
}
