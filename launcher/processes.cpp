#include "launcher/processes.h"

#include <tlhelp32.h>

#include <algorithm>

#include "common/handles.h"

namespace {

struct FileIdentity {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FileIdentity& o) const { return volume == o.volume && high == o.high && low == o.low; }
};

bool IdentityOf(const std::wstring& path, FileIdentity& id) {
    ScopedHandle f(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!f || !GetFileInformationByHandle(f.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

std::wstring FileNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring LongName(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD n = GetLongPathNameW(path.c_str(), buffer, static_cast<DWORD>(std::size(buffer)));
    return n > 0 && n < std::size(buffer) ? std::wstring(buffer, n) : path;
}

} // namespace

std::vector<DWORD> ProcessesOfProgram(const std::wstring& exe) {
    std::vector<DWORD> found;
    FileIdentity target;
    if (exe.empty() || exe.find(L'\0') != std::wstring::npos || !IdentityOf(exe, target)) return found;
    // Only a program of the same name can be the same file (hard links aside): the others'
    // files need not be opened.
    const std::wstring name = FileNameOf(LongName(exe));
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == GetCurrentProcessId()) continue;
        if (CompareStringOrdinal(entry.szExeFile, -1, name.c_str(), -1, TRUE) != CSTR_EQUAL) continue;
        ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process) continue;
        wchar_t image[MAX_PATH * 2];
        DWORD size = static_cast<DWORD>(std::size(image));
        if (!QueryFullProcessImageNameW(process.get(), 0, image, &size)) continue;
        // An ended process keeps its entry for a moment: it does not run.
        DWORD code = 0;
        if (GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) continue;
        FileIdentity id;
        if (IdentityOf(std::wstring(image, size), id) && id == target) found.push_back(entry.th32ProcessID);
    }
    return found;
}

namespace {

struct WindowSearch {
    const std::vector<DWORD>* pids;
    HWND found = nullptr;
};

// The first visible top-level window of theirs that no other window owns: the program's own.
BOOL CALLBACK FindProgramWindow(HWND w, LPARAM l) {
    auto* s = reinterpret_cast<WindowSearch*>(l);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (std::find(s->pids->begin(), s->pids->end(), pid) == s->pids->end()) return TRUE;
    if (!IsWindowVisible(w) || GetWindow(w, GW_OWNER) || (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)) return TRUE;
    s->found = w;
    return FALSE;
}

} // namespace

bool BringProcessWindowForward(const std::vector<DWORD>& pids) {
    WindowSearch search{&pids};
    // A named CALLBACK, not a lambda: enumeration procedures are stdcall on i686.
    EnumWindows(FindProgramWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return false;
    if (IsIconic(search.found)) ShowWindowAsync(search.found, SW_RESTORE);
    SetForegroundWindow(search.found);
    return true;
}
