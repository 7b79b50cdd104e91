// The game browser's entry: one executable for the first start, the hand-off of an address to
// a running window, and the engine's subprocesses.
#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>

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
const wchar_t kWindowClass[] = L"TMainForm";
const wchar_t kWindowCaption[] = L"Lumiq游戏浏览器";
// A running window that does not take the address within this time is given up on.
const UINT kHandOffTimeoutMs = 20000;
// A window that refused the address because it is closing gets this long to end.
const DWORD kClosingInstanceWaitMs = 30000;

std::vector<std::wstring> Arguments() {
    std::vector<std::wstring> args;
    int argc = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        LocalFree(argv);
    }
    return args;
}

// The hand-off text after "-U": tolerant Base64 of the address's ANSI bytes.
std::string DecodeHandOff(const std::wstring& text) { return common::Base64DecodeTolerant(WideToAnsi(text)); }

enum class HandOffAnswer { Taken, Refused, NoAnswer };

// Sends the address to the running window, which copies it before it answers: 1 taken, 0
// refused (it is closing). A hung or vanished window ends the wait.
HandOffAnswer SendHandOff(HWND window, const std::string& bytes) {
    std::string record = bytes;
    record.push_back('\0');
    COPYDATASTRUCT data{};
    data.dwData = 0;
    data.cbData = static_cast<DWORD>(record.size());
    data.lpData = record.data();
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                             kHandOffTimeoutMs, &result))
        return HandOffAnswer::NoAnswer;
    return result == 1 ? HandOffAnswer::Taken : HandOffAnswer::Refused;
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

bool IsHandOffArg(const std::wstring& arg) { return arg.size() >= 2 && arg.compare(0, 2, L"-U") == 0; }

void CreateGlobalCEFApp() {
    GlobalCEFApp = new TCefApplication(CreateEngineBackend());
    // A later start that the engine handed to this instance brings its address over itself,
    // once this window exists (DeliverAfterRelaunch): the engine hands the hand-off argument
    // over lower-cased, as a switch, so its Base64 text no longer decodes.
    host::ConfigureEngineApp(*GlobalCEFApp, {L"nuvra\\Vormel", L"Vormel", InstallCmdFunction});
}

// Starts this program again with the same command line: a fresh first instance.
void StartAgain() {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::wstring line = GetCommandLineW();
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

// This start was handed to an instance that is still starting (no window yet when this one
// looked): the address goes over as a hand-off record as soon as that window exists.
void DeliverAfterRelaunch(const std::string& bytes) {
    const ULONGLONG until = GetTickCount64() + kClosingInstanceWaitMs;
    HWND running = nullptr;
    while (!(running = FindWindowW(kWindowClass, kWindowCaption)) && GetTickCount64() < until) Sleep(100);
    if (!running) return;
    if (SendHandOff(running, bytes) != HandOffAnswer::Refused) return;
    WaitForEndOf(running);
    StartAgain();
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    if (int rc = 0; common::RunWinMainOnLargeStack(wWinMain, rc)) return rc;  // 32-bit: onto a 4 MiB fiber
    bool start = host::MarkRunningInstance(kMutexName);
    const std::vector<std::wstring> args = Arguments();
    std::optional<std::string> handOff;
    if (!args.empty()) {
        start = true;
        HWND running = FindWindowW(kWindowClass, kWindowCaption);
        const std::wstring& first = args[0];
        if (IsHandOffArg(first)) {
            const std::string bytes = DecodeHandOff(first.substr(2));
            handOff = bytes;
            // A window that is closing refuses the address: this start waits for it to end
            // and then becomes the first instance with the address.
            if (running && SendHandOff(running, bytes) != HandOffAnswer::Refused)
                return 0;  // the engine is never touched
            if (running) WaitForEndOf(running);
            NewTabAddress = AnsiToWide(bytes);
        }
    }
    if (!start) return 0;

    CreateMutexW(nullptr, FALSE, kMutexName);
    CreateGlobalCEFApp();
    const host::TRunResult run = host::RunEngineProgram<TMainForm>(L"Sorvi游戏浏览器");
    // A start whose command line the engine handed to the running instance hands its address over.
    if (run.notified && handOff) DeliverAfterRelaunch(*handOff);
    return run.exitCode;
}
