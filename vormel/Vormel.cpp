// The game browser's entry: one executable for the first start, the hand-off of an address to
// a running window, and the engine's subprocesses.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "common/mainfiber.h"
#include "common/uCommonFunction.h"
#include "engine/backend_factory.h"
#include "engine/cef.h"
#include "host/program.h"
#include "vormel/uExtensionHandler.h"
#include "vormel/uMainForm.h"

namespace {

const wchar_t kMutexName[] = L"A6F84E5D-59E4-43AD-A8D9-76B673C12314";
// Held by the start that is becoming the running instance, from before it looks for a window
// until its window takes hand-offs: starts close together see one window instead of each
// starting an engine of its own and racing for the engine's data folder.
const wchar_t kStartLockName[] = L"A6F84E5D-59E4-43AD-A8D9-76B673C12314.start";
const wchar_t kWindowClass[] = L"TMainForm";
const wchar_t kWindowCaption[] = L"Lumiq游戏浏览器";
// A start waits this long for another start to become the running instance before it goes on
// anyway (the engine then hands it to whichever instance holds the data folder). The first
// start in a fresh Wine prefix has taken over 20 s to make its window.
const DWORD kStartLockWaitMs = 120000;
// A running window that has not taken the address within this time is reported to the player.
const DWORD kTellPlayerAfterMs = 15000;
// A window that refused the address because it is closing gets this long to end before it is asked again.
const DWORD kClosingInstanceWaitMs = 30000;
// A start the engine handed to an instance without a window waits this long for one.
const DWORD kRelaunchWindowWaitMs = 30000;
// Fresh starts made for an address that found no instance to take it, at most.
const int kMaxStartsAgain = 3;
const wchar_t kStartsAgainVariable[] = L"VORMEL_STARTED_AGAIN";
// Set for a start made by an instance that is ending: that instance's process id.
const wchar_t kWaitForVariable[] = L"VORMEL_WAIT_FOR";
const DWORD kEndingInstanceWaitMs = 60000;

// A start made by an ending instance waits, bounded, for it to be gone.
void WaitForTheInstanceThatStartedUs() {
    wchar_t text[16] = L"";
    if (!GetEnvironmentVariableW(kWaitForVariable, text, 16)) return;
    SetEnvironmentVariableW(kWaitForVariable, nullptr);  // not for what this process starts
    if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(_wtoi(text)))) {
        WaitForSingleObject(process, kEndingInstanceWaitMs);
        CloseHandle(process);
    }
}

HANDLE g_startLock = nullptr;  // owned by the main thread while set

// The hand-off text after "-U": tolerant Base64 of the address's ANSI bytes.
std::string DecodeHandOff(const std::wstring& text) { return common::Base64DecodeTolerant(WideToAnsi(text)); }

void TakeStartLock() {
    if (g_startLock) return;
    HANDLE lock = CreateMutexW(nullptr, FALSE, kStartLockName);
    if (!lock) return;
    // Abandoned: the start that held it ended without a window; the lock is ours now.
    const DWORD got = WaitForSingleObject(lock, kStartLockWaitMs);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) g_startLock = lock;
    else CloseHandle(lock);
}

void ReleaseStartLock() {
    if (!g_startLock) return;
    ReleaseMutex(g_startLock);
    CloseHandle(std::exchange(g_startLock, nullptr));
}

enum class HandOffAnswer { Taken, Refused, Gone, GivenUp };

// Tells the player that the running window does not take the game, on a thread of its own,
// while the hand-off waits on; the box goes by itself once the window has taken it.
class BusyNotice {
public:
    BusyNotice() : FThread(CreateThread(nullptr, 0, &BusyNotice::Run, this, 0, nullptr)) {}
    ~BusyNotice() {
        FDone = true;
        if (s_current.load() == this) s_current = nullptr;
        if (!FThread) return;
        // The box may not exist yet (its thread just started): close it until the thread has ended.
        while (WaitForSingleObject(FThread, 50) == WAIT_TIMEOUT)
            if (HWND box = FBox.load()) PostMessageW(box, WM_CLOSE, 0, 0);
        CloseHandle(FThread);
    }
    bool GivenUp() const { return FGivenUp.load(); }

private:
    static DWORD WINAPI Run(void* p) {
        auto* self = static_cast<BusyNotice*>(p);
        // The box is found through a hook on this thread, so that it can be closed from outside.
        s_current = self;
        HHOOK hook = SetWindowsHookExW(WH_CBT, &BusyNotice::FindBox, nullptr, GetCurrentThreadId());
        if (!self->FDone) {
            const int answer = MessageBoxW(nullptr, kBusyText, kWindowCaption, MB_OKCANCEL | MB_ICONWARNING |
                                           MB_SETFOREGROUND | MB_TOPMOST);
            if (answer == IDCANCEL && !self->FDone) self->FGivenUp = true;
        }
        if (hook) UnhookWindowsHookEx(hook);
        return 0;
    }

    static LRESULT CALLBACK FindBox(int code, WPARAM w, LPARAM l) {
        BusyNotice* self = s_current.load();
        if (code == HCBT_ACTIVATE && self && !self->FBox.load()) self->FBox = reinterpret_cast<HWND>(w);
        return CallNextHookEx(nullptr, code, w, l);
    }

    static inline std::atomic<BusyNotice*> s_current{nullptr};  // one notice at a time
    static constexpr const wchar_t* kBusyText =
        L"Lumiq游戏浏览器没有响应，游戏会在它恢复响应后打开。\n\n点“取消”不再等待，这个游戏就不打开了。";
    HANDLE FThread;
    std::atomic<HWND> FBox{nullptr};
    std::atomic<bool> FDone{false}, FGivenUp{false};
};

struct TSend {
    HWND window;
    std::string record;
    std::atomic<int> state{0};  // 0 waiting, 1 answered, 2 failed (the window went)
    DWORD_PTR result = 0;
};

DWORD WINAPI SendThread(void* p) {
    std::unique_ptr<std::shared_ptr<TSend>> held(static_cast<std::shared_ptr<TSend>*>(p));
    TSend& s = **held;
    COPYDATASTRUCT data{0, static_cast<DWORD>(s.record.size()), s.record.data()};
    // No time limit of its own: it fails when the window's thread ends.
    const bool answered = SendMessageTimeoutW(s.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                                              0x7FFFFFFF, &s.result) != 0;
    s.state = answered ? 1 : 2;
    return 0;
}

// Sends the address to the running window, which copies it before it answers: 1 taken, 0
// refused (it is closing). The send waits while the window lives, however busy it is; one that
// has not answered after a while is reported to the player, who may give up the game.
HandOffAnswer SendHandOff(HWND window, const std::string& bytes) {
    auto send = std::make_shared<TSend>();
    send->window = window;
    send->record = bytes;
    send->record.push_back('\0');
    // Its own thread, so the player can be told meanwhile; it keeps the record alive.
    auto* keep = new std::shared_ptr<TSend>(send);
    HANDLE thread = CreateThread(nullptr, 0, &SendThread, keep, 0, nullptr);
    if (!thread) {
        delete keep;
        return HandOffAnswer::Gone;
    }
    std::unique_ptr<BusyNotice> notice;
    const ULONGLONG tellAt = GetTickCount64() + kTellPlayerAfterMs;
    HandOffAnswer answer = HandOffAnswer::GivenUp;
    for (;;) {
        if (WaitForSingleObject(thread, 100) == WAIT_OBJECT_0) {
            answer = send->state == 1 ? (send->result == 1 ? HandOffAnswer::Taken : HandOffAnswer::Refused)
                                      : HandOffAnswer::Gone;
            break;
        }
        if (!IsWindow(window)) {
            answer = HandOffAnswer::Gone;
            break;
        }
        if (notice && notice->GivenUp()) break;
        if (!notice && GetTickCount64() >= tellAt) notice = std::make_unique<BusyNotice>();
    }
    notice.reset();
    CloseHandle(thread);  // a send still waiting ends with the process
    return answer;
}

// Waits, bounded, for the process of a window to end.
void WaitForEndOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (!pid) return;
    if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
        WaitForSingleObject(process, kClosingInstanceWaitMs);
        CloseHandle(process);
    }
}

// Hands the address to whichever window runs: true when one took it (or the player gave it
// up); false when none runs, and this start holds the start lock to become the instance.
bool HandToRunningWindow(const std::string& bytes) {
    for (;;) {
        TakeStartLock();
        HWND running = FindWindowW(kWindowClass, kWindowCaption);
        if (!running) return false;
        ReleaseStartLock();
        switch (SendHandOff(running, bytes)) {
        case HandOffAnswer::Taken:
        case HandOffAnswer::GivenUp: return true;
        // Closing: once it has ended (or is about to), the address goes to whatever runs then.
        case HandOffAnswer::Refused: WaitForEndOf(running); break;
        case HandOffAnswer::Gone: break;
        }
    }
}

bool IsHandOffArg(const std::wstring& arg) { return arg.size() >= 2 && arg.compare(0, 2, L"-U") == 0; }

void CreateGlobalCEFApp() {
    GlobalCEFApp = new TCefApplication(CreateEngineBackend());
    // A later start that the engine handed to this instance brings its address over itself,
    // once this window exists (DeliverAfterRelaunch): the engine hands the hand-off argument
    // over lower-cased, as a switch, so its Base64 text no longer decodes.
    host::ConfigureEngineApp(*GlobalCEFApp, {L"nuvra\\Vormel", L"Vormel", InstallCmdFunction});
}

// Starts this program with a command line of its own; generation counts the starts made
// again for one address.
void StartProgram(const std::wstring& arguments, int generation) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::wstring line = L"\"" + GetAppExeName() + L"\" " + arguments;
    SetEnvironmentVariableW(kStartsAgainVariable, generation ? std::to_wstring(generation).c_str() : nullptr);
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    SetEnvironmentVariableW(kStartsAgainVariable, nullptr);
}

int StartsAgainSoFar() {
    wchar_t text[16] = L"";
    return GetEnvironmentVariableW(kStartsAgainVariable, text, 16) ? _wtoi(text) : 0;
}

// This start was handed to an instance that has no window (one that is ending, most likely):
// the address goes over as a hand-off record as soon as a window exists, or a fresh start
// tries again once that instance is gone.
void DeliverAfterRelaunch(const std::string& bytes, const std::wstring& handOffArg) {
    const ULONGLONG until = GetTickCount64() + kRelaunchWindowWaitMs;
    while (!FindWindowW(kWindowClass, kWindowCaption) && GetTickCount64() < until) Sleep(100);
    if (HandToRunningWindow(bytes)) return;
    ReleaseStartLock();
    const int generation = StartsAgainSoFar() + 1;
    if (generation > kMaxStartsAgain) {
        MessageBoxW(nullptr, L"Lumiq游戏浏览器无法启动，游戏没有打开。请稍后再试。", kWindowCaption,
                    MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
        return;
    }
    StartProgram(handOffArg, generation);
}

} // namespace

void WindowTakesHandOffs() { ReleaseStartLock(); }

void HandOnToNextInstance(const std::vector<std::string>& addresses) {
    // The next instance waits for this process to have ended: the engine keeps its data folder
    // until then and refuses a second engine on it meanwhile (no hand-over, no start).
    SetEnvironmentVariableW(kWaitForVariable, std::to_wstring(GetCurrentProcessId()).c_str());
    // The first becomes the next instance; the others are handed to it as any start is.
    for (const std::string& bytes : addresses) StartProgram(L"-U" + AnsiToWide(common::Base64Encode(bytes)), 0);
    SetEnvironmentVariableW(kWaitForVariable, nullptr);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    if (int rc = 0; common::RunWinMainOnLargeStack(wWinMain, rc)) return rc;  // 32-bit: onto a 4 MiB fiber
    WaitForTheInstanceThatStartedUs();
    bool start = host::MarkRunningInstance(kMutexName);
    const std::vector<std::wstring> args = CommandLineArguments();
    std::optional<std::string> handOff;
    if (!args.empty()) {
        start = true;
        const std::wstring& first = args[0];
        if (IsHandOffArg(first)) {
            const std::string bytes = DecodeHandOff(first.substr(2));
            handOff = bytes;
            if (HandToRunningWindow(bytes)) return 0;  // the engine is never touched
            NewTabAddress = AnsiToWide(bytes);
        }
    }
    if (!start) return 0;

    CreateMutexW(nullptr, FALSE, kMutexName);
    CreateGlobalCEFApp();
    const host::TRunResult run = host::RunEngineProgram<TMainForm>(L"Sorvi游戏浏览器");
    ReleaseStartLock();  // a start that made no window lets the next one try
    // A start whose command line the engine handed to the running instance hands its address over.
    if (run.notified && handOff) DeliverAfterRelaunch(*handOff, args[0]);
    if (!HandOnAddresses.empty()) HandOnToNextInstance(HandOnAddresses);
    return run.exitCode;
}
