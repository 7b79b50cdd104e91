#include "launcher/uExtensionHandler.h"

#include <shellapi.h>
#include <shlobj.h>

#include <array>

#include "common/handles.h"
#include "common/uCommonFunction.h"
#include "host/browser.h"
#include "launcher/daemon.h"
#include "ui/inifiles.h"

namespace {

// The twelve of the page's interface, then the download daemon's secret and state.
const std::array<const wchar_t*, 14> kFunctionNames = {
    L"native_system_cmd", L"native_open_url",   L"native_get_channel", L"native_exec",
    L"native_explorefile", L"native_getapppath", L"native_getversion",  L"native_md5",
    L"native_delfile",     L"native_unzip",      L"native_fileexists",  L"native_isfileinuse",
    L"native_rpcsecret",  L"native_daemonstate",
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
    // version being replaced and its list.
    {L"native_unzip", {Entry::Str, Entry::Str, Entry::Str, Entry::Str, Entry::Str, Entry::Str, Entry::Str}},
};

std::wstring DocumentsFolder() { return ExcludeTrailingBackslash(GetSpecialFolderPath(CSIDL_PERSONAL)); }

bool FileExists(const std::wstring& path) {
    DWORD attr = GetFileAttributesW(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool DeleteToRecycleBin(const std::wstring& path) {
    std::wstring from = path;
    from.push_back(L'\0');  // the shell wants a double-terminated list
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT;
    return SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
}

bool IsFileInUse(const std::wstring& path) {
    if (!FileExists(path)) return false;
    ScopedHandle h(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    return !h;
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
    } else if (name == L"native_getapppath" || name == L"native_delfile" || name == L"native_fileexists" ||
               name == L"native_isfileinuse") {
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
            retval = ICefv8Value::NewBool(DeleteToRecycleBin(args[0]->GetStringValue()));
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
