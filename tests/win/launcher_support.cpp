/*
 * Gives launcher tests a throwaway app folder, a running launcher, and ways to look at and poke
 * that launcher from outside. A test builds a folder with MakeAppFolder and passes it to
 * RunningLauncher::Start, which launches the exe and can attach a driver; WaitPage, Window and
 * ScriptsSince then work on that process. The free functions need only a process id, a path or the
 * local daemon port, so they also work without a driver. Failures come back as an empty string, an
 * empty list, null, zero or false, not as exceptions raised here.
 */
#include "launcher_support.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <atomic>
#include <vector>

#include "common/uCommonFunction.h"
#include "ui/extctrls.h"

namespace lt {

namespace {

// The result keeps its trailing backslash, so callers append file names directly:
// C:\t\bin\tests.exe gives C:\t\bin\. With no backslash at all, npos + 1 wraps to 0 and the result
// is empty.
std::wstring ModuleFolder() {
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring p(buf, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

// Both paths come without a trailing backslash. A target folder that already exists is fine, and
// files in it are overwritten; a missing source still leaves an empty target folder.
void CopyTree(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((from + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = fd.cFileName;
        // Following these two entries would recurse into the same folder or its parent without
        // end.
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CopyTree(from + L"\\" + name, to + L"\\" + name);
        else
            CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

} // namespace

std::wstring TestBinFolder() { return ModuleFolder(); }

std::wstring MakeAppFolder(const AppFolderOptions& o) {
    // Process id plus counter keeps folders apart between test processes and between calls:
    // process 4120 gets lumiq-app-4120-0, then lumiq-app-4120-1.
    static std::atomic<int> counter{0};
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring dir = std::wstring(tmp) + L"lumiq-app-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(counter++) + L"\\";
    // Process ids are reused, so a folder left by an earlier run may have this very name.
    RemoveTree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring bin = TestBinFolder();
    // Either program is copied in as launcher.exe, the name RunningLauncher::Start launches.
    const wchar_t* program = o.withVersion ? L"launcher.exe" : L"launcher_noversion.exe";
    CopyFileW((bin + program).c_str(), (dir + L"launcher.exe").c_str(), FALSE);
    CopyTree(bin + L"Bin", dir + L"Bin");
    if (o.withDaemon) CopyFileW((bin + L"aria2c_standin.exe").c_str(), (dir + L"aria2c.exe").c_str(), FALSE);
    if (o.with7z) CopyFileW((bin + L"7z.dll").c_str(), (dir + L"7z.dll").c_str(), FALSE);
    // Empty text means no cfg.ini at all, not an empty file.
    if (!o.cfgIni.empty()) WriteFileBytes(dir + L"cfg.ini", o.cfgIni);
    return dir;
}

std::wstring DocumentsFolder() {
    wchar_t buf[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buf);
    return buf;
}

std::wstring DataFolder() { return DocumentsFolder() + L"\\nuvra\\"; }

// Accepts paths with or without trailing backslashes, and a path that does not exist is a no-op.
// The outcome of the deletion is not reported.
void RemoveTree(const std::wstring& path) {
    std::wstring from = path;
    while (!from.empty() && from.back() == L'\\') from.pop_back();
    if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    // pFrom is a list of names closed by an extra null. This one ends the name, and the terminator
    // from c_str() ends the list.
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    SHFileOperationW(&op);
}

// Sharing for read and write lets a test read a file that another process still has open for
// writing. A missing file and an empty one both give an empty string.
std::string ReadFileBytes(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string data;
    char buf[65536];
    DWORD n;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) data.append(buf, n);
    CloseHandle(h);
    return data;
}

bool Aria2Listening() {
    // The empty method makes the call return before it opens a connection.
    Aria2Rpc("", "");  // starts the sockets
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(51324);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool listening = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    closesocket(s);
    return listening;
}

bool WaitForFreeDaemonPort() { return simtest::WaitUntil([] { return !Aria2Listening(); }, 15000); }

// Returns the body of the HTTP reply, whatever its status. No connection, no reply and a reply
// without a header end all give an empty string. Method and secret go into the JSON unescaped, so
// they must not contain quotes or backslashes.
std::string Aria2Rpc(const std::string& method, const std::string& secret) {
    // Runs once, on the first call; later calls reuse the result, even a failed one.
    static bool started = [] {
        WSADATA wsa;
        return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }();
    if (!started || method.empty()) return {};
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(51324);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // A secret of abc adds ,"params":["token:abc"]; without a secret the params member is left
        // out.
        const std::string params = secret.empty() ? "" : ",\"params\":[\"token:" + secret + "\"]";
        const std::string body = "{\"jsonrpc\":\"2.0\",\"id\":\"t\",\"method\":\"" + method + "\"" + params + "}";
        // Connection: close asks the server to hang up after replying, which is what ends the
        // receive loop below.
        const std::string req = "POST /jsonrpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        send(s, req.data(), (int)req.size(), 0);
        // The limit applies to one recv, not to the whole reply: a silent server ends the loop
        // after three seconds.
        DWORD timeout = 3000;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        char buf[4096];
        int n;
        while ((n = recv(s, buf, sizeof buf, 0)) > 0) answer.append(buf, n);
    }
    closesocket(s);
    auto body = answer.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

// Asks Wine for the Unix path behind a Windows path. On real Windows kernel32 has no such export,
// so the result is empty and LinkFolder returns false.
std::wstring UnixSpelling(std::wstring path) {
    using UnixNameFn = char*(CDECL*)(LPCWSTR);
    static auto unixName = reinterpret_cast<UnixNameFn>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (!unixName) return L"";
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    char* p = unixName(path.c_str());
    std::wstring out;
    if (p) {
        // Going through unsigned char stops sign extension: byte 0xC3 becomes 0x00C3, not 0xFFC3.
        for (const char* c = p; *c; ++c) out += static_cast<wchar_t>(static_cast<unsigned char>(*c));
        // Wine allocates the name on the process heap and leaves freeing it to the caller.
        HeapFree(GetProcessHeap(), 0, p);
    }
    return out;
}

// The link path must not exist beforehand, because the final wait is satisfied by anything found
// there.
bool LinkFolder(const std::wstring& target, const std::wstring& link) {
    // Wine starts a Linux program for us; its ln makes a link that Windows paths go through.
    auto unixPath = UnixSpelling;
    const std::wstring from = unixPath(target), to = unixPath(link);
    if (from.empty() || to.empty()) return false;
    // A Linux program gets no process handle worth waiting on: wait for the link instead.
    std::wstring cmd = L"Z:\\bin\\ln -s \"" + from + L"\" \"" + to + L"\"";
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write to its command line, hence the mutable buffer from data().
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return simtest::WaitUntil([&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; }, 10000);
}

// Compares bare file names, ignoring case, so copies running from different folders all match.
std::vector<DWORD> ProcessesNamed(const std::wstring& exeName) {
    std::vector<DWORD> pids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return pids;
    PROCESSENTRY32W pe{sizeof(pe)};
    for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe))
        if (lstrcmpiW(pe.szExeFile, exeName.c_str()) == 0) pids.push_back(pe.th32ProcessID);
    CloseHandle(snap);
    return pids;
}

// Narrows by file name first, then compares full paths, which separates launchers started from
// different app folders. Processes that cannot be opened or queried are left out.
std::vector<DWORD> ProcessesOf(const std::wstring& image) {
    const size_t slash = image.find_last_of(L"\\/");
    std::vector<DWORD> out;
    for (DWORD pid : ProcessesNamed(slash == std::wstring::npos ? image : image.substr(slash + 1))) {
        HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!p) continue;
        wchar_t path[MAX_PATH * 2];
        DWORD len = ARRAYSIZE(path);
        if (QueryFullProcessImageNameW(p, 0, path, &len) && SameFile(std::wstring(path, len), image)) out.push_back(pid);
        CloseHandle(p);
    }
    return out;
}

// An empty result has two meanings, told apart by readable: false means the bitness rules out
// reading, while other failures leave it true.
std::wstring CommandLineOf(DWORD pid, bool* readable) {
    if (readable) *readable = true;
    HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!p) return L"";
    BOOL selfWow64 = FALSE, targetWow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &selfWow64) && selfWow64 && IsWow64Process(p, &targetWow64) &&
        !targetWow64) {
        if (readable) *readable = false;  // a 64-bit process seen from a 32-bit one
        CloseHandle(p);
        return L"";
    }
    std::wstring line;
    PROCESS_BASIC_INFORMATION basic{};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS params{};
    // Each pointer found on the way is an address in the other process, so every step from PEB to
    // parameters to text needs its own ReadProcessMemory.
    if (NtQueryInformationProcess(p, ProcessBasicInformation, &basic, sizeof basic, nullptr) == 0 &&
        ReadProcessMemory(p, basic.PebBaseAddress, &peb, sizeof peb, nullptr) &&
        ReadProcessMemory(p, peb.ProcessParameters, &params, sizeof params, nullptr)) {
        // Length counts bytes without a terminator: 52 bytes make 26 characters.
        line.resize(params.CommandLine.Length / sizeof(wchar_t));
        if (!ReadProcessMemory(p, params.CommandLine.Buffer, line.data(), params.CommandLine.Length, nullptr))
            line.clear();
    }
    CloseHandle(p);
    return line;
}

namespace {
struct FindArgs {
    DWORD pid;
    const wchar_t* cls;
    HWND found;
};
// Returning FALSE stops the enumeration, so the first window with the right process and class
// wins. The class comparison is case-sensitive.
BOOL CALLBACK FindProc(HWND h, LPARAM l) {
    auto* a = reinterpret_cast<FindArgs*>(l);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[64];
    GetClassNameW(h, cls, 64);
    if (pid == a->pid && lstrcmpW(cls, a->cls) == 0) {
        a->found = h;
        return FALSE;
    }
    return TRUE;
}
HWND FindTopLevel(DWORD pid, const wchar_t* cls) {
    FindArgs a{pid, cls, nullptr};
    EnumWindows(FindProc, reinterpret_cast<LPARAM>(&a));
    return a.found;
}
} // namespace

HWND TrayWindow(DWORD pid) { return FindTopLevel(pid, L"TTrayIconWindow"); }
HWND MainWindow(DWORD pid) { return FindTopLevel(pid, L"UIFrameEx"); }

// Posted, not sent: the call returns before the launcher has handled the click, so tests must wait
// for its effect. The same holds for the two functions below.
void TrayClick(DWORD pid) { PostMessageW(TrayWindow(pid), ui::WM_TRAYICON_NOTIFY, 1, WM_LBUTTONUP); }

void BalloonClick(DWORD pid) { PostMessageW(TrayWindow(pid), ui::WM_TRAYICON_NOTIFY, 1, NIN_BALLOONUSERCLICK); }

// A zero high word marks the WM_COMMAND as coming from a menu.
void TrayMenuCommand(DWORD pid, UINT id) { PostMessageW(TrayWindow(pid), WM_COMMAND, MAKEWPARAM(id, 0), 0); }

} // namespace lt

namespace lt {

RunningLauncher::~RunningLauncher() {
    driver.Disconnect();
    process.KillTree();
}

// dir must end in a backslash, as MakeAppFolder returns it. False can also mean that the process
// started but the driver did not connect; the destructor still kills it then.
bool RunningLauncher::Start(const std::wstring& dir, const std::vector<std::wstring>& args,
                            std::map<std::wstring, std::wstring> env, bool withDriver) {
    static int counter = 0;
    // A fresh name per launch keeps drivers apart: process 4120 uses lt4120-1, then lt4120-2.
    const std::wstring name = L"lt" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    if (withDriver) env[L"SIMCEF_DRIVER"] = name;
    folder = dir;
    if (!process.Start(dir + L"launcher.exe", args, env)) return false;
    return !withDriver || driver.Connect(process.Pid(), name, 20000, process.Handle());
}

// Waits for a context whose main flag is true and remembers its browser id. A timeout returns 0
// and leaves the stored id as it was.
int RunningLauncher::WaitPage(DWORD timeoutMs) {
    auto ev = driver.WaitEvent("contextCreated", [](const simtest::json& j) { return j.value("main", false); },
                               timeoutMs);
    if (!ev) return 0;
    browser = ev->value("browser", 0);
    return browser;
}

HWND RunningLauncher::Window(DWORD timeoutMs) {
    HWND h = nullptr;
    simtest::WaitUntil([&] { return (h = MainWindow(process.Pid())) != nullptr; }, timeoutMs);
    return h;
}

// Posts a WM_SIZE that repeats the current size and state, then waits for the window.IsZoomed(
// script that answers it. Posted messages queue up, so the reply shows the window is working
// through its queue.
bool RunningLauncher::WindowCaughtUp(DWORD timeoutMs) {
    HWND w = Window();
    if (!w) return false;
    // Taken before posting, so scripts recorded earlier cannot end the wait.
    const uint64_t mark = driver.Mark();
    RECT r{};
    GetClientRect(w, &r);
    const WPARAM kind = IsZoomed(w) ? SIZE_MAXIMIZED : IsIconic(w) ? SIZE_MINIMIZED : SIZE_RESTORED;
    // A client rectangle starts at 0,0, so right and bottom are the width and height WM_SIZE
    // carries.
    if (!PostMessageW(w, WM_SIZE, kind, MAKELPARAM(r.right, r.bottom))) return false;
    return simtest::WaitUntil([&] {
        for (const auto& code : ScriptsSince(mark))
            if (code.rfind(L"window.IsZoomed(", 0) == 0) return true;
        return false;
    }, timeoutMs);
}

std::vector<std::wstring> RunningLauncher::ScriptsSince(uint64_t after) {
    std::vector<std::wstring> out;
    for (auto& e : driver.Events(after))
        if (e.value("event", "") == "executeJavaScript") out.push_back(simtest::WField(e, "code"));
    return out;
}

} // namespace lt
