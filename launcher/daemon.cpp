// The download daemon: configured and started with the main window, started again with a fresh
// secret whenever it ends (bounded), ended with the window.
#include "launcher/daemon.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include "common/handles.h"
#include "host/threads.h"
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

std::wstring DaemonStateFile() { return DaemonDataFolder() + L"daemon.state"; }

std::wstring ReadDaemonState() {
    ScopedHandle f(CreateFileW(DaemonStateFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) return L"";
    char bytes[32];
    DWORD n = 0;
    if (!ReadFile(f.get(), bytes, sizeof bytes, &n, nullptr)) return L"";
    const std::wstring word = Trim(AnsiToWide(std::string(bytes, n)));
    for (const wchar_t* known : {L"running", L"port-busy", L"restarting", L"failed"})
        if (word == known) return word;
    return L"";
}

void WriteDaemonState(const std::wstring& state) {
    // Written whole in one call: a reader sees the old word or the new one.
    ScopedHandle f(CreateFileW(DaemonStateFile().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return;
    const std::string bytes = WideToAnsi(state);
    DWORD written = 0;
    WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

bool DaemonPortAnswers() {
    static const bool started = [] {
        WSADATA wsa;
        return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }();
    if (!started) return false;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(51324);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answers = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!answers && WSAGetLastError() == WSAEWOULDBLOCK) {
        // On the loopback interface a refusal comes at once; a program that holds the port but
        // takes no connections counts as holding it.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval wait{1, 0};
        const int n = select(0, nullptr, &writable, &failed, &wait);
        answers = n == 0 || (n > 0 && FD_ISSET(s, &writable));
    }
    closesocket(s);
    return answers;
}

namespace {

// Ends every process whose image is the daemon executable (the same file, however its path is
// spelt), never another program of that name; waits a moment for each to be gone. Answers how
// many it ended.
int EndDaemonsOf(const std::wstring& exe) {
    ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return 0;
    int ended = 0;
    PROCESSENTRY32W pe{sizeof(pe)};
    for (BOOL more = Process32FirstW(snap.get(), &pe); more; more = Process32NextW(snap.get(), &pe)) {
        std::wstring name = pe.szExeFile;
        CharLowerBuffW(name.data(), (DWORD)name.size());
        if (name.find(L"aria2c.exe") == std::wstring::npos) continue;
        ScopedHandle p(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                   pe.th32ProcessID));
        if (!p) continue;
        wchar_t image[MAX_PATH * 2];
        DWORD len = ARRAYSIZE(image);
        if (!QueryFullProcessImageNameW(p.get(), 0, image, &len) || !SameFile(std::wstring(image, len), exe)) continue;
        if (TerminateProcess(p.get(), 0)) {
            WaitForSingleObject(p.get(), 3000);
            ++ended;
        }
    }
    return ended;
}

// Thread pool: the daemon's process ended.
VOID CALLBACK DaemonProcessEnded(PVOID start, BOOLEAN) {
    if (MainForm) PostMessageW(MainForm->Handle(), UM_DAEMON_ENDED, reinterpret_cast<WPARAM>(start), 0);
}

} // namespace

void TMainForm::StartDaemon() {
    const std::wstring dataFolder = DaemonDataFolder();
    FDaemonExe = GetAppFolder() + L"aria2c.exe";
    SHCreateDirectoryExW(nullptr, (dataFolder + L"download\\").c_str(), nullptr);
    SHCreateDirectoryExW(nullptr, (dataFolder + L"update\\").c_str(), nullptr);
    // A launcher that ended without its close (a crash, a kill) left its daemon holding the port
    // with a secret nobody knows any more.
    if (EndDaemonsOf(FDaemonExe) > 0) {
        // What it started may still let go of the port a moment after it ended.
        for (int i = 0; i < 20 && DaemonPortAnswers(); ++i) Sleep(100);
    }
    LaunchDaemon(true);
}

// Writes the configuration with a fresh secret and starts the daemon, unless another program
// holds its port or it ended too often of late: then the timer tries again. The first start
// raises the configuration's write error to the window's creation.
void TMainForm::LaunchDaemon(bool first) {
    REQUIRE_UI_THREAD();
    DaemonTimer.SetEnabled(false);
    if (FClosing || FDaemonProcess) return;
    const ULONGLONG now = GetTickCount64();
    // Only starts after a daemon of ours ended count: a first start put off while the port was
    // still held (an earlier daemon letting go of it) is no restart.
    const bool restart = !first && FDaemonStart > 0;
    if (restart) {
        std::erase_if(FDaemonRestarts, [&](ULONGLONG t) { return now - t >= kDaemonRestartWindowMs; });
        if (static_cast<int>(FDaemonRestarts.size()) >= kDaemonRestartsAllowed) {
            SetDaemonState(L"restarting");
            DaemonTimer.Interval = static_cast<UINT>(FDaemonRestarts.front() + kDaemonRestartWindowMs - now + 50);
            DaemonTimer.SetEnabled(true);
            return;
        }
    }

    // aria2 would take the port's IPv6 half and go on without the half the page uses.
    const auto portTaken = [this] {
        if (!DaemonPortAnswers()) return false;
        SetDaemonState(L"port-busy");
        DaemonTimer.Interval = kDaemonPortCheckMs;
        DaemonTimer.SetEnabled(true);
        return true;
    };
    if (!first && portTaken()) return;

    const std::wstring dataFolder = DaemonDataFolder();
    const std::wstring configFile = DaemonConfigFile();
    daemon_config::SetValue(aria2config, L"dir", daemon_config::ForwardSlashes(dataFolder + L"download\\"));
    daemon_config::SetValue(aria2config, L"save-session", daemon_config::ForwardSlashes(dataFolder + L"aria2.session"));
    // Only our page learns the secret (native_rpcsecret); any other page's call is refused.
    daemon_config::SetValue(aria2config, L"rpc-secret", NewRpcSecret());
    if (first) {
        SaveAnsiText(configFile, daemon_config::Text(aria2config));
    } else {
        try {
            SaveAnsiText(configFile, daemon_config::Text(aria2config));
        } catch (const ui::Exception&) {
            SetDaemonState(L"failed");
            DaemonTimer.Interval = kDaemonRetryMs;
            DaemonTimer.SetEnabled(true);
            return;
        }
    }

    // Written all the same at the first start, so that the page never reads the last run's secret.
    if (first && portTaken()) return;

    if (restart) FDaemonRestarts.push_back(now);
    const std::wstring params = L"--conf-path=\"" + configFile + L"\"";
    const std::wstring folder = GetAppFolder();
    SHELLEXECUTEINFOW sei{sizeof sei};
    // The process handle tells when it ends; no box of the shell's own when it cannot start.
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    sei.hwnd = Handle();
    sei.lpVerb = L"open";
    sei.lpFile = FDaemonExe.c_str();
    sei.lpParameters = params.c_str();
    sei.lpDirectory = folder.c_str();
    sei.nShow = SW_HIDE;
    if (!ShellExecuteExW(&sei) || !sei.hProcess) {
        SetDaemonState(L"failed");
        DaemonTimer.Interval = kDaemonRetryMs;
        DaemonTimer.SetEnabled(true);
        return;
    }
    FDaemonProcess.reset(sei.hProcess);
    ++FDaemonStart;
    if (!RegisterWaitForSingleObject(&FDaemonWait, FDaemonProcess.get(), DaemonProcessEnded,
                                     reinterpret_cast<PVOID>(FDaemonStart), INFINITE, WT_EXECUTEONLYONCE))
        FDaemonWait = nullptr;
    SetDaemonState(L"running");
}

void TMainForm::DaemonEnded(WPARAM start) {
    REQUIRE_UI_THREAD();
    if (start != FDaemonStart || !FDaemonProcess) return;  // an earlier daemon's late report
    ForgetDaemonProcess();
    if (FClosing) return;
    LaunchDaemon(false);
}

void TMainForm::DaemonTimerTimer() {
    REQUIRE_UI_THREAD();
    LaunchDaemon(false);
}

void TMainForm::ForgetDaemonProcess() {
    if (FDaemonWait) {
        UnregisterWaitEx(FDaemonWait, INVALID_HANDLE_VALUE);  // the callback only posts: no wait on us
        FDaemonWait = nullptr;
    }
    FDaemonProcess.reset();
}

void TMainForm::SetDaemonState(const std::wstring& state) { WriteDaemonState(state); }

void TMainForm::StopDaemon() {
    DaemonTimer.SetEnabled(false);
    if (FDaemonExe.empty()) return;
    if (FDaemonProcess) TerminateProcess(FDaemonProcess.get(), 0);
    ForgetDaemonProcess();
    // Only daemons of this launcher's own aria2c.exe, never another program of that name.
    EndDaemonsOf(FDaemonExe);
}
