#include "host/program.h"

#include <shlobj.h>

#include <atomic>

#include "common/uCommonFunction.h"
#include "host/browser.h"

namespace host {

namespace {
std::atomic<HWND> g_mainWindow{nullptr};
} // namespace

bool MarkRunningInstance(const wchar_t* mutexName) {
    if (OpenMutexW(MUTEX_ALL_ACCESS, FALSE, mutexName)) return false;
    CreateMutexW(nullptr, FALSE, mutexName);
    return true;
}

HWND MainWindowHandle() { return g_mainWindow.load(); }
void SetMainWindowHandle(HWND window) { g_mainWindow = window; }

void ConfigureEngineApp(TCefApplication& app, const TEngineOptions& options) {
    app.Locale = L"zh-CN";
    app.EnableGPU = true;
    app.EnableHighDPISupport = true;
    app.SetFrameworkDirPath(L"Bin");
    app.SetResourcesDirPath(L"Bin");
    app.SetLocalesDirPath(L"Bin\\locales");
    app.SetUserDataPath(IncludeTrailingBackslash(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA)) +
                                  options.dataFolder);
    app.SetCache(app.UserDataPath() + L"\\cache");
    // The engine hands the user agent to its subprocesses; building it costs them start-up time.
    if (!IsEngineSubprocess())
        app.UserAgent = app.DefaultUserAgent() + L" " + options.agentName + L"/" +
                                  GetFileVersionString(GetAppExeName());
    app.DisableFeatures = L"WinUseBrowserSpellChecker";
    app.OnContextCreated = options.onContextCreated;
    app.OnContextInitialized = [] {
        REQUIRE_ENGINE_THREAD();
        if (HWND w = MainWindowHandle()) PostMessageW(w, UM_CONTEXT_INITIALIZED, 0, 0);
    };
    // A later start with the same cache folder, which the engine did not let start an engine
    // of its own, handed its command line over: nothing is opened from it (the engine would
    // open a window of its own style otherwise). That start ends quietly, or brings its
    // address over itself.
    app.OnAlreadyRunningAppRelaunch = [onRelaunch = options.onRelaunch](const std::vector<std::wstring>& argv,
                                                                        const std::wstring&, bool& handled) {
        REQUIRE_ENGINE_THREAD();
        handled = true;
        if (onRelaunch) onRelaunch(argv);
    };
}

void DestroyEngineApp() {
    TCefApplication* app = GlobalCEFApp;
    GlobalCEFApp = nullptr;
    delete app;
}

} // namespace host
