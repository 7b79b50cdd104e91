// The process-wide application object: settings, their path rules, the default user agent.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "common/uCommonFunction.h"
#include "engine/backend.h"

TCefApplication* GlobalCEFApp = nullptr;

namespace {

// A drive without a separator, such as "C:data", counts as not relative: it is later resolved
// against that drive's current folder, not the executable's.
bool IsRelative(const std::wstring& p) {
    if (p.size() >= 2 && p[1] == L':') return false;                  // C:\ or C:
    if (!p.empty() && (p[0] == L'\\' || p[0] == L'/')) return false;  // \\server or \root
    return true;
}

// A relative folder is taken below the executable's folder; "." and ".." are folded.
std::wstring Resolve(const std::wstring& path) {
    // Empty stays empty, so an unset path does not turn into the executable's folder.
    if (path.empty()) return path;
    std::wstring full = IsRelative(path) ? GetAppFolder() + path : path;
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(full.c_str(), static_cast<DWORD>(std::size(buffer)), buffer, nullptr);
    // When the buffer is too small, n is the size needed and the unfolded path is kept. With the
    // program in "C:\Games\", "..\data\" becomes "C:\data\" here and "C:\data" after the loop,
    // which stops at three characters so that "C:\" keeps its backslash.
    if (n > 0 && n < std::size(buffer)) full.assign(buffer, n);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return full;
}

bool FolderExists(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A folder that does not exist comes back empty, the same as one never set.
std::wstring ResolveExistingFolder(const std::wstring& path) {
    std::wstring full = Resolve(path);
    return FolderExists(full) ? full : std::wstring();
}

// Unlike GetFileVersionString, this answers an empty string when there is no version, which lets
// DefaultUserAgent move on to its next source.
std::wstring FileVersion(const std::wstring& file) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return L"";
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return L"";
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info || len < sizeof(*info))
        return L"";
    wchar_t text[64];
    swprintf(text, 64, L"%u.%u.%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
             HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    return text;
}

// The real version, as RtlGetVersion reports it; GetVersionEx lies to unmanifested callers.
bool RealWindowsVersion(DWORD& major, DWORD& minor) {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // ntdll is mapped into every process, so its handle needs no loading and no release.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
    if (!fn) return false;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    // Zero is the success status; on anything else major and minor stay untouched.
    if (fn(&info) != 0) return false;
    major = info.dwMajorVersion;
    minor = info.dwMinorVersion;
    return true;
}

} // namespace

TCefApplication::TCefApplication(std::unique_ptr<ICefEngineBackend> backend) : backend_(std::move(backend)) {}

namespace {
// The application while its engine shuts down, after GlobalCEFApp was cleared: an engine event
// that still comes then (a later start's relaunch, a timer) is on the engine thread all the same.
std::atomic<TCefApplication*> g_shuttingDown{nullptr};
} // namespace

TCefApplication::~TCefApplication() {
    if (!backend_) return;
    // Set before Shutdown so that CefCurrentlyOnEngineThread still finds this object when
    // GlobalCEFApp is already null, and cleared before the members are destroyed, so that no later
    // call reaches a dead object.
    g_shuttingDown = this;
    backend_->Shutdown();
    g_shuttingDown = nullptr;
}

void TCefApplication::SetFrameworkDirPath(const std::wstring& path) { frameworkDirPath_ = ResolveExistingFolder(path); }
void TCefApplication::SetResourcesDirPath(const std::wstring& path) { resourcesDirPath_ = ResolveExistingFolder(path); }
void TCefApplication::SetLocalesDirPath(const std::wstring& path) { localesDirPath_ = ResolveExistingFolder(path); }
// This path and the cache may name folders that do not exist yet, so they are resolved but not
// checked, unlike the three above.
void TCefApplication::SetUserDataPath(const std::wstring& path) { userDataPath_ = Resolve(path); }
void TCefApplication::SetCache(const std::wstring& path) { cache_ = Resolve(path); }

std::wstring TCefApplication::DefaultUserAgent() const {
    // GetAppFolder ends in a backslash already, while Resolve has stripped it from a stored
    // folder, so only that one gets it back.
    std::wstring folder = frameworkDirPath_.empty() ? GetAppFolder() : frameworkDirPath_ + L"\\";
    std::wstring version = backend_ ? backend_->ChromiumVersion(folder) : std::wstring();
    if (version.empty()) version = FileVersion(folder + L"libcef.dll");
    if (version.empty()) version = L"98.0.4758.102";

    std::wstring system;
    DWORD major = 0, minor = 0;
    if (RealWindowsVersion(major, minor) && major > 3)
        system = L"Windows NT " + std::to_wstring(major) + L"." + std::to_wstring(minor);
    else
        system = L"Windows";
#if defined(_WIN64)
    system += L"; Win64; x64";
#else
    BOOL wow64 = FALSE;
    // True for a 32-bit program on 64-bit Windows; if the call fails, the suffix is left out.
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) system += L"; WOW64";
#endif
    return L"Mozilla/5.0 (" + system + L") AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" + version +
           L" Safari/537.36";
}

void TCefApplication::SetOsmodalLoop(bool value) {
    osmodalLoop_ = value;
    if (backend_) backend_->OsmodalLoopChanged(value);
}

bool TCefApplication::StartMainProcess() { return backend_ && backend_->StartMainProcess(*this); }

bool TCefApplication::GlobalContextInitialized() const {
    return backend_ && backend_->GlobalContextInitialized();
}

// Without a backend the code is 0, although StartMainProcess has then answered false.
int TCefApplication::ExitCode() const { return backend_ ? backend_->ExitCode() : 0; }

bool TCefApplication::ProcessNotified() const { return backend_ && backend_->ProcessNotified(); }

bool CefCurrentlyOnEngineThread() {
    // Falls back to the application that is shutting down; with neither present, the answer is
    // false on any thread.
    TCefApplication* app = GlobalCEFApp ? GlobalCEFApp : g_shuttingDown.load();
    return app && app->Backend().CurrentlyOnEngineThread();
}
