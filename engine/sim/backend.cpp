// The simulated backend: tells the roles of a process apart and runs the engine for them.
#include <windows.h>
#include <shellapi.h>

#include "common/uCommonFunction.h"
#include "engine/backend_factory.h"
#include "engine/sim/engine.h"

namespace sim {

namespace {

std::wstring ProcessType() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring type;
    bool found = false;
    for (int i = 1; argv && i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg.rfind(L"--type=", 0) == 0) {
            type = arg.substr(7);
            found = true;
        }
    }
    if (argv) LocalFree(argv);
    return found ? (type.empty() ? L"unknown" : type) : L"";
}

void Tell(const std::wstring& text) {
    MessageBoxW(nullptr, text.c_str(), L"Browser engine", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The engine's files: libcef.dll in the framework folder (the executable's folder when the
// setting was cleared), loadable and with the engine's entry points.
bool EngineFilesUsable(const TCefApplication& app) {
    std::wstring folder = app.FrameworkDirPath().empty() ? ExcludeTrailingBackslash(GetAppFolder()) : app.FrameworkDirPath();
    std::wstring dll = folder + L"\\libcef.dll";
    DWORD attributes = GetFileAttributesW(dll.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Tell(L"The browser engine's files are missing.\n\nlibcef.dll was not found in the folder\n" + folder +
             L"\n\nThe program cannot start and will now end.");
        return false;
    }
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    DWORD error = module ? 0 : GetLastError();
    bool usable = module && GetProcAddress(module, "cef_api_hash") && GetProcAddress(module, "cef_version_info");
    if (!usable) {
        if (module) FreeLibrary(module);
        Tell(L"The browser engine's files are unusable.\n\n" + dll + L"\ncould not be loaded" +
             (error ? L" (error " + std::to_wstring(error) + L")" : std::wstring(L": it is not the engine's library")) +
             L".\n\nThe program cannot start and will now end.");
        return false;
    }
    return true;  // stays loaded for the life of the process, as the engine's library does
}

class SimBackend : public ICefEngineBackend {
public:
    bool StartMainProcess(TCefApplication& app) override {
        std::wstring type = ProcessType();
        if (!type.empty()) {
            if (type == L"renderer") RunRenderProcess(app);
            return false;  // other roles have nothing to do here
        }
        if (engine_ || !EngineFilesUsable(app)) return false;
        auto engine = std::make_unique<Engine>(app);
        if (!engine->Start()) {
            Tell(L"The browser engine could not start its thread.");
            return false;
        }
        CefMarkBrowserProcessStarted();
        engine_ = std::move(engine);
        return true;
    }

    void Shutdown() override {
        if (!engine_) return;
        engine_->Stop();
        // Threads that ended late may still hold the engine; the process ends right after.
        engine_.release();
    }

    int ExitCode() override { return 0; }
    bool ProcessNotified() override { return false; }
    bool GlobalContextInitialized() override { return engine_ && engine_->ContextReady(); }
    bool CurrentlyOnEngineThread() override { return engine_ && engine_->OnEngineThread(); }

    void OsmodalLoopChanged(bool value) override {
        if (engine_) engine_->journal.Add("osmodalLoop", {{"value", value}});
    }

    bool CreateBrowser(const std::shared_ptr<TCefClientLink>& client, HWND parent, const std::wstring& url,
                       const std::wstring& windowName) override {
        bool created = engine_ && engine_->RequestBrowser(client, parent, url, windowName);
        if (engine_)
            engine_->journal.Add("createBrowser", {{"client", client->id}, {"url", ToUtf8(url)}, {"result", created}});
        return created;
    }

private:
    std::unique_ptr<Engine> engine_;
};

} // namespace

} // namespace sim

std::unique_ptr<ICefEngineBackend> CreateEngineBackend() { return std::make_unique<sim::SimBackend>(); }
