// The launcher's entry: one executable for the browser process and the engine's subprocesses.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "common/mainfiber.h"
#include "common/uCommonFunction.h"
#include "engine/backend_factory.h"
#include "engine/cef.h"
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
    GlobalCEFApp->Locale = L"zh-CN";
    GlobalCEFApp->EnableGPU = true;
    GlobalCEFApp->EnableHighDPISupport = true;
    GlobalCEFApp->SetFrameworkDirPath(L"Bin");
    GlobalCEFApp->SetResourcesDirPath(L"Bin");
    GlobalCEFApp->SetLocalesDirPath(L"Bin\\locales");
    GlobalCEFApp->SetUserDataPath(IncludeTrailingBackslash(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA)) +
                                  L"nuvra\\launcher");
    GlobalCEFApp->SetCache(GlobalCEFApp->UserDataPath() + L"\\cache");
    // The engine hands the user agent to its subprocesses; building it costs them start-up time.
    if (!IsEngineSubprocess())
        GlobalCEFApp->UserAgent = GlobalCEFApp->DefaultUserAgent() + L" nuvra/" + GetFileVersionString(GetAppExeName());
    GlobalCEFApp->DisableFeatures = L"WinUseBrowserSpellChecker";
    GlobalCEFApp->OnContextCreated = InstallNativeFunctions;
    GlobalCEFApp->OnContextInitialized = [] {  // engine thread
        if (HWND w = MainWindowHandle.load()) PostMessageW(w, UM_CONTEXT_INITIALIZED, 0, 0);
    };
    // A second start with two or more arguments hands its command line to this process (the
    // engine allows one browser process per data folder); it ends quietly and we open nothing.
    GlobalCEFApp->OnAlreadyRunningAppRelaunch = [](const std::vector<std::wstring>&, const std::wstring&,
                                                   bool& handled) { handled = true; };
}

void DestroyGlobalCEFApp() {
    TCefApplication* app = GlobalCEFApp;
    GlobalCEFApp = nullptr;
    delete app;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    if (int rc = 0; common::RunWinMainOnLargeStack(wWinMain, rc)) return rc;  // 32-bit: onto a 4 MiB fiber
    bool start = false;
    if (!OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kMutexName)) {
        CreateMutexW(nullptr, FALSE, kMutexName);
        start = true;
    }
    // The engine's subprocesses always carry several switches.
    if (ParamCount() >= 2) start = true;
    if (!start) return 0;

    CreateMutexW(nullptr, FALSE, kMutexName);  // kept for the life of the process
    CreateGlobalCEFApp();
    int code = 0;
    if (GlobalCEFApp->StartMainProcess()) {
        ui::TApplication application;
        application.Initialize();
        application.MainFormOnTaskBar = true;
        application.Title = L"Lumiq";
        application.CreateForm<TMainForm>();
        application.Run();
    } else if (!GlobalCEFApp->ProcessNotified()) {
        // A subprocess ends with its own code: the browser process tells a crash from a normal end by it.
        code = GlobalCEFApp->ExitCode();
    }
    DestroyGlobalCEFApp();
    return code;
}
