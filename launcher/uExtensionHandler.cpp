#include "launcher/uExtensionHandler.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <array>

#include "common/handles.h"
#include "common/uCommonFunction.h"
#include "host/browser.h"
#include "launcher/daemon.h"
#include "launcher/game_start.h"
#include "launcher/local_path.h"
#include "launcher/processes.h"
#include "ui/inifiles.h"

namespace {

// The twelve of the page's interface, then the download daemon's secret and state, the disk's
// space, whether a game's program runs and bringing it forward, the tray's balloon, the folder
// dialog, a game's desktop shortcut, the games the launcher is asked to start, and the check of a
// game's files.
const std::array<const wchar_t*, 23> kFunctionNames = {
    L"native_system_cmd",    L"native_open_url",     L"native_get_channel",  L"native_exec",
    L"native_explorefile",   L"native_getapppath",   L"native_getversion",   L"native_md5",
    L"native_delfile",       L"native_unzip",        L"native_fileexists",   L"native_isfileinuse",
    L"native_rpcsecret",     L"native_daemonstate",  L"native_diskfree",     L"native_foldersize",
    L"native_isrunning",     L"native_showrunning",  L"native_notify",       L"native_choosefolder",
    L"native_shortcut",      L"native_startrequests", L"native_verify",
};

enum class Entry { Str, Int };

// The request catalogue: entry types at fixed indexes.
struct Request {
    const wchar_t* name;
    std::vector<Entry> entries;
};
const Request kRequests[] = {
    {L"native_system_cmd", {Entry::Str}},
    {L"native_open_url", {Entry::Str, Entry::Int}},
    {L"native_exec", {Entry::Str, Entry::Str, Entry::Int}},
    {L"native_explorefile", {Entry::Str}},
    // Entries past the third are optional (sent empty when left out): the digests wanted
    // beside MD5 ("sha256").
    {L"native_md5", {Entry::Str, Entry::Str, Entry::Str, Entry::Str}},
    // The size bound in bytes, the file for the list of what was unpacked, the folder of the
    // version being replaced and its list, the archive's MD5 and SHA-256 to check as it unpacks,
    // the only files to rewrite (one name a line).
    {L"native_unzip",
     {Entry::Str, Entry::Str, Entry::Str, Entry::Str, Entry::Str, Entry::Str, Entry::Str, Entry::Str, Entry::Str,
      Entry::Str}},
    // The game's folder, the list of its package's files, the callback.
    {L"native_verify", {Entry::Str, Entry::Str, Entry::Str}},
    // The game's program whose window to bring forward.
    {L"native_showrunning", {Entry::Str}},
    // The balloon's title and text, and the game a click on it opens (empty: none).
    {L"native_notify", {Entry::Str, Entry::Str, Entry::Str}},
    // The callback, the folder the dialog opens at and its title.
    {L"native_choosefolder", {Entry::Str, Entry::Str, Entry::Str}},
    // The callback that is told of every game the launcher is asked to start.
    {L"native_startrequests", {Entry::Str}},
};

std::wstring DocumentsFolder() { return ExcludeTrailingBackslash(GetSpecialFolderPath(CSIDL_PERSONAL)); }

bool FileExists(const std::wstring& path) {
    DWORD attr = GetFileAttributesW(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

struct TraySearch { DWORD pid; HWND found; };

// A named callback, not a lambda: on i686 Windows calls it as stdcall.
BOOL CALLBACK FindTrayWindow(HWND w, LPARAM l) {
    auto* s = reinterpret_cast<TraySearch*>(l);
    DWORD pid = 0;
    wchar_t cls[32];
    GetWindowThreadProcessId(w, &pid);
    if (pid != s->pid || !GetClassNameW(w, cls, 32) || wcscmp(cls, L"TTrayIconWindow") != 0) return TRUE;
    s->found = w;
    return FALSE;
}

// The launcher's own hidden window (its tray icon's) in the browser process, this render
// process's parent; null when it cannot be found.
HWND LauncherHiddenWindow() {
    DWORD parent = 0;
    ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return nullptr;
    PROCESSENTRY32W e{sizeof(e)};
    for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e))
        if (e.th32ProcessID == GetCurrentProcessId()) parent = e.th32ParentProcessID;
    if (!parent) return nullptr;
    TraySearch search{parent, nullptr};
    EnumWindows(FindTrayWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// To the Recycle Bin, or at once (the Recycle Bin frees nothing on the drive). The shell shows
// nothing of its own: a box would be modal on the page's thread.
bool DeletePath(const std::wstring& text, bool permanent) {
    const std::wstring path = local_path::Normalize(text);
    if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    std::wstring from = path;
    from.push_back(L'\0');  // the shell wants a double-terminated list
    SHFILEOPSTRUCTW op{};
    op.hwnd = LauncherHiddenWindow();
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI | (permanent ? 0 : FOF_ALLOWUNDO);
    const bool ok = SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
    // A file in use can leave part of a folder behind while the shell reports success.
    return ok && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// The free bytes of the drive (or mounted volume) that holds the path, which need not exist yet.
bool DiskFree(const std::wstring& text, double& free) {
    std::wstring path = local_path::Normalize(text, true);
    if (path.empty()) return false;
    for (;;) {
        const DWORD attr = GetFileAttributesW(path.c_str());
        if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) break;
        const size_t cut = path.find_last_of(L'\\');
        if (path.size() <= 3 || cut == std::wstring::npos) break;
        path.resize(cut < 3 ? 3 : cut);
    }
    if (path.back() != L'\\') path.push_back(L'\\');
    ULARGE_INTEGER avail{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &avail, nullptr, nullptr)) return false;
    free = static_cast<double>(avail.QuadPart);
    return true;
}

// What the files below a folder hold (a file: its size); links to folders are not followed.
double TreeSize(const std::wstring& path) {
    WIN32_FIND_DATAW d;
    ScopedFindHandle find(FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return 0;
    double total = 0;
    do {
        if (!wcscmp(d.cFileName, L".") || !wcscmp(d.cFileName, L"..")) continue;
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) total += TreeSize(path + L"\\" + d.cFileName);
        } else {
            total += static_cast<double>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
        }
    } while (FindNextFileW(find.get(), &d));
    return total;
}

bool FolderSize(const std::wstring& text, double& size) {
    const std::wstring path = local_path::Normalize(text);
    if (path.empty()) return false;
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) size = 0;
    else if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) size = TreeSize(path);
    else size = static_cast<double>((static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow);
    return true;
}

bool IsFileInUse(const std::wstring& path) {
    if (!FileExists(path)) return false;
    ScopedHandle h(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    return !h;
}

// A desktop shortcut that starts the game through the launcher, so that its updates and play
// time still apply; the path of the .lnk written, or empty. The icon is the game's program when
// the page names one that exists, else the launcher's.
std::wstring WriteShortcut(const std::wstring& id, const std::wstring& name, const std::wstring& iconText) {
    if (!game_start::IsGameId(id)) return L"";
    std::wstring file = game_start::ShortcutFileName(name);
    if (file.empty()) file = id;
    const std::wstring desktop = ExcludeTrailingBackslash(GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY));
    if (desktop.empty()) return L"";
    const std::wstring path = desktop + L"\\" + file + L".lnk";
    const std::wstring icon = local_path::Normalize(iconText);
    // The page's thread may have COM already, in either apartment; a shell link works in both.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool saved = false;
    {
        IShellLinkW* link = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       reinterpret_cast<void**>(&link)))) {
            const std::wstring exe = GetAppExeName();
            link->SetPath(exe.c_str());
            link->SetArguments(game_start::PlayArgument(id).c_str());
            link->SetWorkingDirectory(ExcludeTrailingBackslash(GetAppFolder()).c_str());
            link->SetDescription((L"通过 Lumiq 启动 " + name).substr(0, INFOTIPSIZE - 1).c_str());
            link->SetIconLocation(!icon.empty() && FileExists(icon) ? icon.c_str() : exe.c_str(), 0);
            IPersistFile* persist = nullptr;
            if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
                saved = SUCCEEDED(persist->Save(path.c_str(), TRUE));
                persist->Release();
            }
            link->Release();
        }
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return saved && FileExists(path) ? path : L"";
}

void Forward(const Request& request, const TCefv8ValueArray& args) {
    auto message = ICefProcessMessage::New(request.name);
    auto list = message->GetArgumentList();
    for (size_t i = 0; i < request.entries.size(); ++i) {
        // Arguments the page left out go as empty strings and zeros.
        const ICefv8ValueRef arg = i < args.size() ? args[i] : nullptr;
        if (request.entries[i] == Entry::Str)
            list->SetString(i, arg ? arg->GetStringValue() : std::wstring());
        else
            list->SetInt(i, arg ? arg->GetIntValue() : 0);
    }
    host::SendToBrowserProcess(message);
}

} // namespace

bool TExtensionHandler::Execute(const std::wstring& name, const ICefv8ValueRef&, const TCefv8ValueArray& args,
                                ICefv8ValueRef& retval, std::wstring&) {
    for (const auto& request : kRequests) {
        if (name != request.name) continue;
        if (args.empty()) return true;
        if (name == L"native_system_cmd" && !args[0]->IsString()) return true;
        Forward(request, args);
        return true;
    }

    if (name == L"native_get_channel") {
        retval = ICefv8Value::NewString(ui::TIniFile(GetAppFolder() + L"cfg.ini").ReadString(L"channel", L"ID", L"tmro"));
    } else if (name == L"native_getversion") {
        retval = ICefv8Value::NewString(GetFileVersionString(GetAppExeName()));
    } else if (name == L"native_rpcsecret") {
        const std::wstring secret = ReadRpcSecret();
        if (!secret.empty()) retval = ICefv8Value::NewString(secret);
    } else if (name == L"native_daemonstate") {
        const std::wstring state = ReadDaemonState();
        if (!state.empty()) retval = ICefv8Value::NewString(state);
    } else if (name == L"native_shortcut") {
        // The game's id and name, and optionally its program for the icon.
        if (args.size() < 2 || !args[0]->IsString() || !args[1]->IsString()) return true;
        const std::wstring written =
            WriteShortcut(args[0]->GetStringValue(), args[1]->GetStringValue(),
                          args.size() > 2 && args[2]->IsString() ? args[2]->GetStringValue() : L"");
        if (!written.empty()) retval = ICefv8Value::NewString(written);
    } else if (name == L"native_getapppath" || name == L"native_delfile" || name == L"native_fileexists" ||
               name == L"native_isfileinuse" || name == L"native_diskfree" || name == L"native_foldersize" ||
               name == L"native_isrunning") {
        if (args.empty()) return true;
        if (name == L"native_getapppath") {
            switch (args[0]->GetIntValue()) {
            case 0: retval = ICefv8Value::NewString(GetAppFolder()); break;
            case 1: retval = ICefv8Value::NewString(DocumentsFolder() + L"\\nuvra\\download\\"); break;
            case 2: retval = ICefv8Value::NewString(DocumentsFolder() + L"\\nuvra\\update\\"); break;
            case 3: retval = ICefv8Value::NewString(DocumentsFolder() + L"\\nuvra\\"); break;
            default: break;  // undefined
            }
        } else if (name == L"native_delfile") {
            // A second argument true deletes at once instead of to the Recycle Bin.
            const bool permanent = args.size() > 1 && args[1]->GetBoolValue();
            retval = ICefv8Value::NewBool(DeletePath(args[0]->GetStringValue(), permanent));
        } else if (name == L"native_diskfree" || name == L"native_foldersize") {
            double bytes = 0;
            const std::wstring path = args[0]->GetStringValue();
            if (name == L"native_diskfree" ? DiskFree(path, bytes) : FolderSize(path, bytes))
                retval = ICefv8Value::NewDouble(bytes);
        } else if (name == L"native_isrunning") {
            retval = ICefv8Value::NewBool(!ProcessesOfProgram(args[0]->GetStringValue()).empty());
        } else if (name == L"native_fileexists") {
            retval = ICefv8Value::NewBool(FileExists(args[0]->GetStringValue()));
        } else {
            retval = ICefv8Value::NewBool(IsFileInUse(args[0]->GetStringValue()));
        }
    } else {
        return false;
    }
    return true;
}

bool IsLauncherPage(const std::wstring& url) { return host::IsFileOfFolder(url, GetAppFolder() + L"launcherui\\"); }

void InstallNativeFunctions(const ICefBrowserRef&, const ICefFrameRef& frame, const ICefv8ContextRef& context) {
    // A remote page, a local page elsewhere (a downloaded .html file), a share's page, or such a
    // frame inside ours, gets no access to the system.
    if (!frame || !IsLauncherPage(frame->GetURL())) return;
    auto handler = std::make_shared<TExtensionHandler>();
    auto global = context->GetGlobal();
    for (const wchar_t* name : kFunctionNames)
        global->SetValueByKey(name, ICefv8Value::NewFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}
