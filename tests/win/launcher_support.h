// What the launcher's tests share: a private copy of the program in a folder of its own, the
// user folders it writes to, and small probes of the daemon and the tray.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace lt {

using simtest::WriteFileBytes;

struct AppFolderOptions {
    bool withDaemon = false;        // aria2c.exe: Debian's aria2c behind the stand-in
    bool withVersion = true;        // false: the copy's version resource is removed
    bool with7z = true;             // 7z.dll beside the program
    std::string cfgIni;             // cfg.ini text; empty: no file
};

// A fresh folder holding launcher.exe, its engine files and the options' extras.
std::wstring MakeAppFolder(const AppFolderOptions& options = {});

std::wstring TestBinFolder();  // where the test executables and programs were built
std::wstring DocumentsFolder();
std::wstring DataFolder();     // Documents\nuvra\ (with the backslash)
void RemoveTree(const std::wstring& path);
std::string ReadFileBytes(const std::wstring& path);

// Answers of the daemon's JSON-RPC on 127.0.0.1:51324; empty when nothing listens. With a
// secret the call carries "token:<secret>", as the page sends it.
std::string Aria2Rpc(const std::string& method, const std::string& secret = "");

// Whether anything listens on 127.0.0.1:51324.
bool Aria2Listening();
// Waits, bounded, until no daemon of an earlier test listens on the port (a Linux aria2c
// behind a stand-in can outlive it by seconds on a loaded machine).
bool WaitForFreeDaemonPort();

// The Linux path of a Windows path under Wine ("/tmp/..."); empty elsewhere.
std::wstring UnixSpelling(std::wstring path);

// Makes `link` a second name of the folder `target` (a symbolic link, as a junction would be).
bool LinkFolder(const std::wstring& target, const std::wstring& link);

// The ids of the running processes whose executable is named `exeName` (any case).
std::vector<DWORD> ProcessesNamed(const std::wstring& exeName);
// The ids of the running processes started from the file `image` (the same file, however its
// path is spelt; not merely a program of the same name).
std::vector<DWORD> ProcessesOf(const std::wstring& image);
// The command line another process was started with; empty when it cannot be read. Read at
// this program's pointer size: a 32-bit test cannot read a 64-bit process (Wine 8's 32-bit ntdll
// gives it no address of that process's PEB), and then `readable` is set false.
std::wstring CommandLineOf(DWORD pid, bool* readable = nullptr);

// The hidden window of the launcher's tray icon.
HWND TrayWindow(DWORD pid);
void TrayClick(DWORD pid);                 // the icon's left click
void BalloonClick(DWORD pid);              // a click on the icon's balloon, as the shell reports it
void TrayMenuCommand(DWORD pid, UINT id);  // a command of its menu: 1 "打开", 3 "退出"

// The launcher's main window (class "UIFrameEx") of a process; null when there is none.
HWND MainWindow(DWORD pid);

} // namespace lt

#include <map>
#include <vector>

#include "support/process.h"
#include "support/sim_driver.h"

namespace lt {

// A launcher started from an app folder with the driver attached.
class RunningLauncher {
public:
    RunningLauncher() = default;
    ~RunningLauncher();

    // Starts dir\launcher.exe; `driver` false starts it as a user would.
    bool Start(const std::wstring& dir, const std::vector<std::wstring>& args = {},
               std::map<std::wstring, std::wstring> env = {}, bool driver = true);
    // Waits for the page's browser to exist and its main frame's script context; its id.
    int WaitPage(DWORD timeoutMs = 20000);
    HWND Window(DWORD timeoutMs = 10000);
    // The scripts that ran in the page since `after` (a journal mark).
    std::vector<std::wstring> ScriptsSince(uint64_t after);
    // Returns once the window's thread has handled every message posted to it before: its answer
    // to its own size (window.IsZoomed), posted behind them, has reached the page. What proves
    // that something posted to the window (a box, a hide) did not come of an event; the driver's
    // Sync reaches only the engine thread.
    bool WindowCaughtUp(DWORD timeoutMs = 10000);

    simtest::ChildProcess process;
    simtest::SimDriver driver;
    int browser = 0;
    std::wstring folder;  // the app folder it was started from, with the backslash
};

} // namespace lt
