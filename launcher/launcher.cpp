// The launcher's entry: one executable for the browser process and the engine's subprocesses.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "common/mainfiber.h"
#include "common/uCommonFunction.h"
#include "engine/backend_factory.h"
#include "engine/cef.h"
#include "host/program.h"
#include "launcher/game_start.h"
#include "launcher/startrequests.h"
#include "launcher/uExtensionHandler.h"
#include "launcher/uMainForm.h"

namespace {

const wchar_t kMutexName[] = L"zellauncher_E7526D53-725B-4A86-981F-E07F092C6DBA";

// A later start that asks for a game (a desktop shortcut's): the running launcher starts it.
void Relaunched(const std::vector<std::wstring>& argv) {
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::wstring game = game_start::GameOfArgument(argv[i]);
        if (game.empty()) continue;
        start_requests::Add(game);
        if (HWND w = host::MainWindowHandle())
            ui::PostToWindow(w, [] {
                if (MainForm) MainForm->ShowForGame();
            });
        return;
    }
}

void CreateGlobalCEFApp() {
    GlobalCEFApp = new TCefApplication(CreateEngineBackend());
    host::ConfigureEngineApp(*GlobalCEFApp, {L"nuvra\\launcher", L"nuvra", InstallNativeFunctions, Relaunched});
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    if (int rc = 0; common::RunWinMainOnLargeStack(wWinMain, rc)) return rc;  // 32-bit: onto a 4 MiB fiber
    bool start = host::MarkRunningInstance(kMutexName);
    const std::vector<std::wstring> params = CommandLineArguments();
    // The engine's subprocesses always carry several switches. A start that asks for a game
    // goes on too: the engine hands it to the running launcher, or it becomes the launcher.
    if (params.size() >= 2) start = true;
    const std::wstring game = params.size() == 1 ? game_start::GameOfArgument(params[0]) : L"";
    if (!game.empty()) start = true;
    if (!start) return 0;
    if (!game.empty()) start_requests::Add(game);

    CreateMutexW(nullptr, FALSE, kMutexName);  // kept for the life of the process
    CreateGlobalCEFApp();
    // A second start with two or more arguments that the engine handed to this process ends
    // quietly; we open nothing from it.
    return host::RunEngineProgram<TMainForm>(L"Lumiq").exitCode;
}
