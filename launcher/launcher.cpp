// The launcher's entry: one executable for the browser process and the engine's subprocesses.
#include <windows.h>
#include <shellapi.h>

#include "common/mainfiber.h"
#include "common/uCommonFunction.h"
#include "engine/backend_factory.h"
#include "engine/cef.h"
#include "host/program.h"
#include "launcher/uExtensionHandler.h"
#include "launcher/uMainForm.h"

namespace {

const wchar_t kMutexName[] = L"zellauncher_E7526D53-725B-4A86-981F-E07F092C6DBA";

int ParamCount() {
    int argc = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) LocalFree(argv);
    return argc > 0 ? argc - 1 : 0;
}

void CreateGlobalCEFApp() {
    GlobalCEFApp = new TCefApplication(CreateEngineBackend());
    host::ConfigureEngineApp(*GlobalCEFApp, {L"nuvra\\launcher", L"nuvra", InstallNativeFunctions});
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    if (int rc = 0; common::RunWinMainOnLargeStack(wWinMain, rc)) return rc;  // 32-bit: onto a 4 MiB fiber
    bool start = host::MarkRunningInstance(kMutexName);
    // The engine's subprocesses always carry several switches.
    if (ParamCount() >= 2) start = true;
    if (!start) return 0;

    CreateMutexW(nullptr, FALSE, kMutexName);  // kept for the life of the process
    CreateGlobalCEFApp();
    // A second start with two or more arguments that the engine handed to this process ends
    // quietly; we open nothing from it.
    return host::RunEngineProgram<TMainForm>(L"Lumiq").exitCode;
}
