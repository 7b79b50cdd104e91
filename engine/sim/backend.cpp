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

std::wstring CurrentFolder() {
    wchar_t buffer[MAX_PATH * 2];
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(std::size(buffer)), buffer);
    return n > 0 && n < std::size(buffer) ? std::wstring(buffer, n) : std::wstring();
}

enum class Singleton { First, Notified, NoAnswer };

// Where the running browser process of a data folder publishes its engine's message window.
struct SingletonWindow {
    HANDLE mapping = nullptr;
    volatile LONG64* slot = nullptr;
    explicit SingletonWindow(const std::wstring& name) {
        mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG64),
                                     (name + L".window").c_str());
        if (mapping) slot = static_cast<volatile LONG64*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    HWND Read() const { return slot ? reinterpret_cast<HWND>(static_cast<intptr_t>(*slot)) : nullptr; }
    void Write(HWND w) {
        if (slot) InterlockedExchange64(const_cast<LONG64*>(slot), static_cast<LONG64>(reinterpret_cast<intptr_t>(w)));
    }
};

// One browser process per data folder, as the real engine has it: a second start hands its
// command line to the running one, which answers, and ends.
// The data folder is ours while `held` is open; an instance that is shutting down lets it go
// before it ends, so a start meanwhile waits for that and becomes the first.
Singleton ClaimDataFolder(const TCefApplication& app, HANDLE& held) {
    const std::wstring name = SingletonName(app);
    json argv = json::array();
    int argc = 0;
    if (LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &argc)) {
        for (int i = 0; i < argc; ++i) argv.push_back(ToUtf8(list[i]));
        LocalFree(list);
    }
    const std::string record = Dump({{"argv", argv}, {"currentDirectory", ToUtf8(CurrentFolder())}});
    // The running one may still be making its engine's window.
    SingletonWindow published(name);
    ULONGLONG deadline = GetTickCount64() + 20000;
    for (;;) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        if (mutex && GetLastError() != ERROR_ALREADY_EXISTS) {
            held = mutex;
            return Singleton::First;
        }
        if (mutex) CloseHandle(mutex);
        HWND running = published.Read();
        if (running && IsWindow(running)) {
            COPYDATASTRUCT data{kRelaunchRecord, static_cast<DWORD>(record.size()), const_cast<char*>(record.data())};
            DWORD_PTR answer = 0;
            if (SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000,
                                    &answer) &&
                answer != 0)
                return Singleton::Notified;
        }
        // Still starting, or shutting down: ask again shortly.
        if (GetTickCount64() > deadline) return Singleton::NoAnswer;
        Sleep(50);
    }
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
        switch (ClaimDataFolder(app, dataFolder_)) {
        case Singleton::First: break;
        case Singleton::Notified:
            exitCode_ = CEF_RESULT_CODE_NORMAL_EXIT_PROCESS_NOTIFIED;
            processNotified_ = true;
            return false;
        case Singleton::NoAnswer:
            exitCode_ = CEF_RESULT_CODE_PROFILE_IN_USE;
            Tell(L"The browser engine could not start: its data folder is in use by another program that does not "
                 L"answer (code 21).");
            return false;
        }
        // Held before its thread starts: the thread's first events (the context ready, a relaunch)
        // ask whether they run on the engine thread, which needs engine_, and may come before
        // Start has returned on a loaded machine.
        engine_ = std::make_unique<Engine>(app);
        if (!engine_->Start()) {
            engine_.release();  // its thread may still run and hold it; the program ends now
            Tell(L"The browser engine could not start its thread.");
            return false;
        }
        CefMarkBrowserProcessStarted();
        published_ = std::make_unique<SingletonWindow>(SingletonName(app));  // another start finds us here
        published_->Write(engine_->MessageWindow());
        return true;
    }

    void Shutdown() override {
        // The real engine takes seconds to shut down under Wine, holding its data folder and
        // answering a relaunch meanwhile; a test may stretch that time.
        if (DWORD ms = DelayFromEnvironment(L"SIMCEF_SHUTDOWN_DELAY_MS")) Sleep(ms);
        // The data folder is free for the next start from here on.
        if (published_) published_->Write(nullptr);
        if (dataFolder_) CloseHandle(std::exchange(dataFolder_, nullptr));
        if (!engine_) return;
        engine_->Stop();
        // Threads that ended late may still hold the engine; the process ends right after.
        engine_.release();
    }

    int ExitCode() override { return exitCode_; }
    bool ProcessNotified() override { return processNotified_; }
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
    int exitCode_ = 0;
    bool processNotified_ = false;
    HANDLE dataFolder_ = nullptr;
    std::unique_ptr<SingletonWindow> published_;
};

} // namespace

} // namespace sim

std::unique_ptr<ICefEngineBackend> CreateEngineBackend() { return std::make_unique<sim::SimBackend>(); }
