#include "tests/win/support/process.h"

#include <tlhelp32.h>

#include <atomic>

#include <gtest/gtest.h>

namespace simtest {

std::wstring ExeFolder() {
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring QuoteArg(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

bool WaitUntil(const std::function<bool()>& cond, DWORD timeoutMs, DWORD pollMs) {
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (cond()) return true;
        if (GetTickCount64() >= deadline) return cond();
        Sleep(pollMs);
    }
}

// ---------------------------------------------------------------------------------------

namespace {

void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring full = path + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

} // namespace

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    wchar_t base[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, base);
    std::wstring root(base, n);
    if (!root.empty() && root.back() == L'\\') root.pop_back();
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = root + L"\\simtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
        if (CreateDirectoryW(path_.c_str(), nullptr)) return;
    }
}

TempDir::~TempDir() {
    // Files a just-ended process still held may need a moment.
    WaitUntil([&] {
        RemoveTree(path_);
        return GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES;
    }, 2000, 50);
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(h);
    return ok;
}

// ---------------------------------------------------------------------------------------

namespace {

std::vector<wchar_t> EnvironmentBlock(const std::map<std::wstring, std::wstring>& changes) {
    std::map<std::wstring, std::wstring> vars;  // keys upper-cased for lookup, as Windows compares them
    std::map<std::wstring, std::wstring> spelling;
    if (LPWCH block = GetEnvironmentStringsW()) {
        for (LPWCH p = block; *p; p += wcslen(p) + 1) {
            std::wstring entry = p;
            size_t eq = entry.find(L'=', 1);  // entries like "=C:=C:\" keep their leading '='
            if (eq == std::wstring::npos) continue;
            std::wstring key = entry.substr(0, eq), upper = key;
            CharUpperW(upper.data());
            vars[upper] = entry.substr(eq + 1);
            spelling[upper] = key;
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [key, value] : changes) {
        std::wstring upper = key;
        CharUpperW(upper.data());
        if (value.empty()) {
            vars.erase(upper);
        } else {
            vars[upper] = value;
            spelling[upper] = key;
        }
    }
    std::vector<wchar_t> out;
    for (const auto& [upper, value] : vars) {
        std::wstring entry = spelling[upper] + L"=" + value;
        out.insert(out.end(), entry.begin(), entry.end());
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    return out;
}

} // namespace

ChildProcess::~ChildProcess() { KillTree(); }

bool ChildProcess::Start(const std::wstring& exe, const std::vector<std::wstring>& args,
                         const std::map<std::wstring, std::wstring>& env, const std::wstring& cwd) {
    KillTree();
    std::wstring command = QuoteArg(exe);
    for (const auto& a : args) command += L" " + QuoteArg(a);
    std::vector<wchar_t> block = EnvironmentBlock(env);
    std::wstring folder = cwd.empty() ? exe.substr(0, exe.find_last_of(L"\\/")) : cwd;
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, block.data(), folder.c_str(), &si, &pi))
        return false;
    job_ = CreateJobObjectW(nullptr, nullptr);
    if (job_) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        if (!AssignProcessToJobObject(job_, pi.hProcess)) {
            CloseHandle(job_);
            job_ = nullptr;
        }
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    return true;
}

bool ChildProcess::Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

std::optional<DWORD> ChildProcess::WaitExit(DWORD timeoutMs) {
    if (!process_ || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

void ChildProcess::KillTree() {
    // A program whose handler ran on the wrong thread ends itself with this code (host/threads.h).
    const DWORD kThreadCheckFailedExitCode = 0xBAD7;
    DWORD code = 0;
    if (process_ && GetExitCodeProcess(process_, &code) && code == kThreadCheckFailedExitCode)
        ADD_FAILURE() << "process " << pid_ << " ended on a failed thread check (its standard error says which handler)";
    if (pid_) KillProcessTree(pid_);
    if (job_) {
        TerminateJobObject(job_, 1);
        CloseHandle(job_);
        job_ = nullptr;
    }
    if (process_) {
        WaitForSingleObject(process_, 5000);
        CloseHandle(process_);
        process_ = nullptr;
    }
    pid_ = 0;
}

std::vector<DWORD> ChildPids(DWORD pid) {
    std::vector<DWORD> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W e{sizeof(e)};
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        if (e.th32ParentProcessID == pid && e.th32ProcessID != pid) out.push_back(e.th32ProcessID);
    CloseHandle(snap);
    return out;
}

bool ProcessAlive(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

void KillProcessTree(DWORD pid) {
    // Children first, found before the parent goes (its id could otherwise be reused).
    for (DWORD child : ChildPids(pid)) KillProcessTree(child);
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) {
            TerminateProcess(h, 1);
            WaitForSingleObject(h, 5000);
        }
        CloseHandle(h);
    }
}

// ---------------------------------------------------------------------------------------

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

std::wstring TextOf(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    std::wstring text(n + 1, L'\0');
    text.resize(GetWindowTextW(hwnd, text.data(), n + 1));
    return text;
}

std::vector<HWND> TopLevelWindows(DWORD pid, const std::wstring& className, const std::wstring& caption) {
    struct Query {
        DWORD pid;
        const std::wstring* cls;
        const std::wstring* caption;
        std::vector<HWND> found;
    } q{pid, &className, &caption, {}};
    EnumWindows(
        [](HWND h, LPARAM l) CALLBACK -> BOOL {
            auto* q = reinterpret_cast<Query*>(l);
            DWORD owner = 0;
            GetWindowThreadProcessId(h, &owner);
            if (owner != q->pid) return TRUE;
            if (!q->cls->empty() && ClassOf(h) != *q->cls) return TRUE;
            if (!q->caption->empty() && TextOf(h) != *q->caption) return TRUE;
            q->found.push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&q));
    return q.found;
}

std::optional<MessageBoxInfo> WaitMessageBox(DWORD pid, DWORD timeoutMs) {
    std::optional<MessageBoxInfo> box;
    WaitUntil([&] {
        for (HWND h : TopLevelWindows(pid, L"#32770")) {
            if (!IsWindowVisible(h)) continue;
            MessageBoxInfo info{h, TextOf(h), L""};
            // The text is the longest static control; the icon is a static too.
            EnumChildWindows(
                h,
                [](HWND c, LPARAM l) CALLBACK -> BOOL {
                    auto* i = reinterpret_cast<MessageBoxInfo*>(l);
                    if (_wcsicmp(ClassOf(c).c_str(), L"Static") == 0) {
                        std::wstring t = TextOf(c);
                        if (t.size() > i->text.size()) i->text = t;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&info));
            box = info;
            return true;
        }
        return false;
    }, timeoutMs, 50);
    return box;
}

bool DismissMessageBox(HWND box) {
    if (!IsWindow(box)) return false;
    HWND ok = GetDlgItem(box, IDOK);
    if (!ok) ok = FindWindowExW(box, nullptr, L"Button", nullptr);
    return PostMessageW(box, WM_COMMAND, MAKEWPARAM(ok ? GetDlgCtrlID(ok) : IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
}

} // namespace simtest
