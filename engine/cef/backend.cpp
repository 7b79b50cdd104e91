// The real backend: the Chromium Embedded Framework, loaded from the framework folder at run
// time. Tells the roles of a process apart, starts the engine with the application's
// settings and creates browsers for components.
#include <windows.h>
#include <shellapi.h>

#include "common/uCommonFunction.h"
#include "engine/backend_factory.h"
#include "engine/cef/internal.h"

namespace cef {

namespace {

void Tell(const std::wstring& text) {
    MessageBoxW(nullptr, (text + L"\n\nThe program cannot start and will now end.").c_str(), L"Browser engine",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// A variable of the test environment. Only the builds the tests drive read them (the build
// option ENGINE_TEST_VARIABLES): a shipped program takes no DevTools port, switch or log file
// from whoever starts it.
std::wstring TestVariable(const wchar_t* name) {
#if defined(ENGINE_TEST_VARIABLES)
    wchar_t buffer[2048];
    DWORD n = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
    return n > 0 && n < std::size(buffer) ? std::wstring(buffer, n) : std::wstring();
#else
    (void)name;
    return {};
#endif
}

// Switches the test environment adds (running under Wine needs some), one per word, given
// as "--name" or "--name=value".
std::vector<std::pair<std::wstring, std::wstring>> ExtraSwitches() {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    std::wstring text = TestVariable(L"NUVRA_ENGINE_SWITCHES");
    int argc = 0;
    LPWSTR* argv = text.empty() ? nullptr : CommandLineToArgvW((L"x " + text).c_str(), &argc);
    for (int i = 1; argv && i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg.rfind(L"--", 0) != 0) continue;
        size_t eq = arg.find(L'=');
        out.emplace_back(arg.substr(2, eq == std::wstring::npos ? std::wstring::npos : eq - 2),
                         eq == std::wstring::npos ? std::wstring() : arg.substr(eq + 1));
    }
    if (argv) LocalFree(argv);
    return out;
}

class CefBackend;

// The process-wide application object the engine calls back.
class App : public Shared {
public:
    App(TCefApplication& settings, CefBackend& backend) : settings_(settings), backend_(backend) {
        app_.Init(this);
        browserProcess_.Init(this);
        app_.s.on_before_command_line_processing = OnBeforeCommandLineProcessing;
        app_.s.get_browser_process_handler = GetBrowserProcessHandler;
        app_.s.get_render_process_handler = GetRenderProcessHandler;
        browserProcess_.s.on_context_initialized = OnContextInitialized;
        browserProcess_.s.on_already_running_app_relaunch = OnAlreadyRunningAppRelaunch;
    }
    cef_app_t* AddRefFor() { return app_.AddRefFor(); }

private:
    static void CEF_CALLBACK OnBeforeCommandLineProcessing(cef_app_t* self, const cef_string_t* processType,
                                                           cef_command_line_t* commandLine);
    static void CEF_CALLBACK OnContextInitialized(cef_browser_process_handler_t* self);
    static int CEF_CALLBACK OnAlreadyRunningAppRelaunch(cef_browser_process_handler_t* self,
                                                        cef_command_line_t* commandLine,
                                                        const cef_string_t* currentDirectory);
    static cef_browser_process_handler_t* CEF_CALLBACK GetBrowserProcessHandler(cef_app_t* s) {
        return Face<cef_app_t>::Of<App>(s)->browserProcess_.AddRefFor();
    }
    static cef_render_process_handler_t* CEF_CALLBACK GetRenderProcessHandler(cef_app_t* s) {
        return RenderProcessHandler(Face<cef_app_t>::Of<App>(s)->settings_);
    }

    TCefApplication& settings_;
    CefBackend& backend_;
    Face<cef_app_t> app_;
    Face<cef_browser_process_handler_t> browserProcess_;
};

class CefBackend : public ICefEngineBackend {
public:
    bool StartMainProcess(TCefApplication& app) override {
        if (started_) return false;
        std::wstring folder = app.FrameworkDirPath().empty() ? ExcludeTrailingBackslash(GetAppFolder())
                                                             : app.FrameworkDirPath();
        std::wstring problem;
        bool subprocess = IsSubprocess();
        if (!LoadEngineLibrary(folder, problem)) {
            if (!subprocess) Tell(problem);
            return false;
        }
        app_ = new App(app, *this);
        cef_main_args_t args{GetModuleHandleW(nullptr)};
        if (subprocess) {
            // The browser process reads this code to tell a crash from a normal end.
            exitCode_ = api.cef_execute_process(&args, app_->AddRefFor(), nullptr);
            if (exitCode_ < 0) exitCode_ = 0;
            return false;  // its role ran to the end
        }

        cef_settings_t s{};
        s.size = sizeof(s);
        s.no_sandbox = 1;
        s.multi_threaded_message_loop = app.MultiThreadedMessageLoop ? 1 : 0;
        Str subprocessPath(app.BrowserSubprocessPath), frameworkPath(app.FrameworkDirPath()),
            cachePath(app.Cache()), rootCachePath(app.UserDataPath()), userAgent(app.UserAgent),
            locale(app.Locale), resources(app.ResourcesDirPath()), locales(app.LocalesDirPath());
        s.browser_subprocess_path = *subprocessPath.get();
        s.framework_dir_path = *frameworkPath.get();
        s.cache_path = *cachePath.get();
        // The engine wants the cache inside its root; the user-data folder is that root.
        s.root_cache_path = *rootCachePath.get();
        s.user_agent = *userAgent.get();
        s.locale = *locale.get();
        s.resources_dir_path = *resources.get();
        s.locales_dir_path = *locales.get();
        s.log_severity = LOGSEVERITY_DISABLE;
        std::wstring port = TestVariable(L"NUVRA_ENGINE_DEBUG_PORT");
        if (!port.empty()) s.remote_debugging_port = _wtoi(port.c_str());
        std::wstring log = TestVariable(L"NUVRA_ENGINE_LOG");
        Str logFile(log);
        if (!log.empty()) {
            s.log_file = *logFile.get();
            s.log_severity = LOGSEVERITY_DEFAULT;
        }
        if (!api.cef_initialize(&args, &s, app_->AddRefFor(), nullptr)) {
            auto getExitCode = reinterpret_cast<cef_get_exit_code_fn>(
                GetProcAddress(GetModuleHandleW(L"libcef.dll"), "cef_get_exit_code"));
            exitCode_ = getExitCode ? getExitCode() : -1;
            // Another instance with the same cache folder took our command line: nothing to say.
            if (exitCode_ == CEF_RESULT_CODE_NORMAL_EXIT_PROCESS_NOTIFIED) {
                processNotified_ = true;
                return false;
            }
            Tell(L"The browser engine could not start: " + ResultText(exitCode_) + L".");
            if (exitCode_ < 0) exitCode_ = 0;
            return false;
        }
        CefMarkBrowserProcessStarted();
        started_ = true;
        if (app.OsmodalLoop()) api.cef_set_osmodal_loop(1);
        return true;
    }

    void Shutdown() override {
        if (!started_) return;
        started_ = false;
        api.cef_shutdown();
    }

    int ExitCode() override { return exitCode_; }
    std::wstring ChromiumVersion(const std::wstring& frameworkDir) override {
        // The library's file version is the engine's own (131.3.5); only its version entries
        // 4 to 7 name the Chromium release. Loading it here costs nothing: the engine loads it anyway.
        HMODULE module = LoadLibraryExW((frameworkDir + L"libcef.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        auto versionInfo = module ? reinterpret_cast<int (*)(int)>(GetProcAddress(module, "cef_version_info")) : nullptr;
        if (!versionInfo) return {};
        std::wstring version;
        for (int entry = 4; entry <= 7; ++entry)
            version += (entry > 4 ? L"." : L"") + std::to_wstring(versionInfo(entry));
        return version;
    }
    bool ProcessNotified() override { return processNotified_; }
    bool GlobalContextInitialized() override { return contextReady_.load(); }
    bool CurrentlyOnEngineThread() override { return started_ && api.cef_currently_on(TID_UI) != 0; }

    void OsmodalLoopChanged(bool value) override {
        if (started_) api.cef_set_osmodal_loop(value ? 1 : 0);
    }

    bool CreateBrowser(const std::shared_ptr<TCefClientLink>& link, HWND parent, const std::wstring& url,
                       const std::wstring& windowName) override {
        if (!contextReady_ || !IsWindow(parent)) return false;
        {
            std::lock_guard<std::mutex> lock(link->lock);
            if (!link->browsers.empty() || link->creating > 0) return false;
            ++link->creating;
        }
        RECT r{0, 0, 0, 0};
        GetClientRect(parent, &r);
        cef_window_info_t info{};
        Str name(windowName), address(url);
        info.window_name = *name.get();
        info.parent_window = parent;
        info.style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP;
        info.bounds = {0, 0, r.right - r.left, r.bottom - r.top};
        info.runtime_style = CEF_RUNTIME_STYLE_ALLOY;  // a browser in our window, no browser chrome
        cef_browser_settings_t settings{};
        settings.size = sizeof(settings);
        Client* client = ClientFor(link, false);
        if (!api.cef_browser_host_create_browser(&info, client->AddRefFor(), address.get(), &settings, nullptr,
                                                 nullptr)) {
            std::lock_guard<std::mutex> lock(link->lock);
            --link->creating;
            return false;
        }
        return true;
    }

    void ContextInitialized(TCefApplication& app) {
        contextReady_ = true;
        if (app.OnContextInitialized) app.OnContextInitialized();
    }

private:
    static bool IsSubprocess() {
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        bool found = false;
        for (int i = 1; argv && i < argc && !found; ++i) found = std::wstring(argv[i]).rfind(L"--type=", 0) == 0;
        if (argv) LocalFree(argv);
        return found;
    }

    static std::wstring ResultText(int code) {
        switch (code) {
        case CEF_RESULT_CODE_MISSING_DATA: return L"its data files are missing or damaged (code 7)";
        case CEF_RESULT_CODE_UNSUPPORTED_PARAM: return L"a setting is not supported (code 13)";
        case CEF_RESULT_CODE_PROFILE_IN_USE:
            return L"its data folder is in use by another program that does not answer (code 21)";
        case CEF_RESULT_CODE_INVALID_SANDBOX_STATE: return L"its sandbox is in an invalid state (code 31)";
        case CEF_RESULT_CODE_SYSTEM_RESOURCE_EXHAUSTED: return L"the system ran out of resources (code 37)";
        case -1: return L"the engine gave no reason";
        default: return L"error code " + std::to_wstring(code);
        }
    }

    App* app_ = nullptr;  // the engine keeps it to the end of the process
    int exitCode_ = 0;
    bool processNotified_ = false;
    bool started_ = false;
    std::atomic<bool> contextReady_{false};
};

void CEF_CALLBACK App::OnBeforeCommandLineProcessing(cef_app_t* self, const cef_string_t* processType,
                                                     cef_command_line_t* commandLine) {
    auto line = CefPtr<cef_command_line_t>::Adopt(commandLine);
    if (!Sized(line.get()) || !From(processType).empty()) return;  // subprocesses inherit the browser's
    auto* me = Face<cef_app_t>::Of<App>(self);
    auto append = [&](const std::wstring& name, const std::wstring& value) {
        Str n(name), v(value);
        if (value.empty())
            line->append_switch(line.get(), n.get());
        else
            line->append_switch_with_value(line.get(), n.get(), v.get());
    };
    // Under Wine a separate GPU process cannot draw into the browser's window (the page would
    // run unseen): drawing stays in the browser process. Windows never gets this.
    const bool wine = RunningUnderWine();
    if (!me->settings_.EnableGPU || wine) {
        append(L"disable-gpu", L"");
        append(L"disable-gpu-compositing", L"");
    }
    if (wine) append(L"in-process-gpu", L"");
    if (!me->settings_.DisableFeatures.empty()) append(L"disable-features", me->settings_.DisableFeatures);
    if (me->settings_.SingleProcess) append(L"single-process", L"");
    for (const auto& [name, value] : ExtraSwitches()) append(name, value);
}

int CEF_CALLBACK App::OnAlreadyRunningAppRelaunch(cef_browser_process_handler_t* self,
                                                 cef_command_line_t* commandLine,
                                                 const cef_string_t* currentDirectory) {
    auto line = CefPtr<cef_command_line_t>::Adopt(commandLine);
    auto* me = Face<cef_browser_process_handler_t>::Of<App>(self);
    std::vector<std::wstring> argv;
    if (Sized(line.get())) {
        cef_string_list_t list = api.cef_string_list_alloc();
        line->get_argv(line.get(), list);
        argv = ListStrings(list);
        api.cef_string_list_free(list);
    }
    std::wstring folder = From(currentDirectory);
    // Unhandled, the engine would open a window of its own style.
    bool handled = false;
    if (me->settings_.OnAlreadyRunningAppRelaunch) {
        try {
            me->settings_.OnAlreadyRunningAppRelaunch(argv, folder, handled);
        } catch (...) {
            OutputDebugStringA("OnAlreadyRunningAppRelaunch threw");
        }
    }
    return handled ? 1 : 0;
}

void CEF_CALLBACK App::OnContextInitialized(cef_browser_process_handler_t* self) {
    auto* me = Face<cef_browser_process_handler_t>::Of<App>(self);
    me->backend_.ContextInitialized(me->settings_);
}

} // namespace

} // namespace cef

std::unique_ptr<ICefEngineBackend> CreateEngineBackend() { return std::make_unique<cef::CefBackend>(); }
