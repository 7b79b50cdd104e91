// Process and window helpers for Windows tests. Every wait is bounded; every process a test
// starts through ChildProcess is ended with its descendants when the object goes.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

// The folder of the running test executable, with a trailing backslash.
std::wstring ExeFolder();

// Quotes one command-line argument the way CommandLineToArgvW reads it back.
std::wstring QuoteArg(const std::wstring& arg);

// Polls cond every pollMs until it holds or timeoutMs passed; returns the last answer.
bool WaitUntil(const std::function<bool()>& cond, DWORD timeoutMs, DWORD pollMs = 20);

// A fresh folder under %TEMP%, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& Path() const { return path_; }  // no trailing backslash
    std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// A started program. Its descendants (render processes) run in the same job object and
// end with it.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts exe with the arguments (quoted here) and the current environment changed by
    // env (an empty value removes a variable). cwd empty: the executable's folder.
    bool Start(const std::wstring& exe, const std::vector<std::wstring>& args = {},
               const std::map<std::wstring, std::wstring>& env = {}, const std::wstring& cwd = L"");
    DWORD Pid() const { return pid_; }
    HANDLE Handle() const { return process_; }
    bool Running() const;
    // The exit code, or nullopt when the process still runs after timeoutMs.
    std::optional<DWORD> WaitExit(DWORD timeoutMs);
    // Ends the process and every process it started; a test fails when the process had ended
    // on a failed thread check.
    void KillTree();

private:
    HANDLE process_ = nullptr;
    HANDLE job_ = nullptr;
    DWORD pid_ = 0;
};

// Ends pid and its descendants found through a process snapshot.
void KillProcessTree(DWORD pid);
// The processes whose parent is pid.
std::vector<DWORD> ChildPids(DWORD pid);
bool ProcessAlive(DWORD pid);

// Top-level windows of pid, optionally only of a class and/or a caption (empty: any).
std::vector<HWND> TopLevelWindows(DWORD pid, const std::wstring& className = L"", const std::wstring& caption = L"");
std::wstring ClassOf(HWND hwnd);
std::wstring TextOf(HWND hwnd);

struct MessageBoxInfo {
    HWND hwnd = nullptr;
    std::wstring caption;
    std::wstring text;
};
// Waits for a message box (dialog class #32770) of pid and reads its caption and text.
std::optional<MessageBoxInfo> WaitMessageBox(DWORD pid, DWORD timeoutMs);
// Presses the box's OK (or its only) button.
bool DismissMessageBox(HWND box);

} // namespace simtest
