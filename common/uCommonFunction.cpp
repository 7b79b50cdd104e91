/*
 * Stateless wrappers over the Windows API for paths, the command line, file versions, text
 * conversion and whole-file writes. Failures mostly come back as plain values, such as an empty
 * string, false or a zero version, so a caller has to test for those. The path helpers build on
 * each other: the program's folder is cut from its full name, and shell folders pass through Trim.
 */
#include "common/uCommonFunction.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <vector>

#include "common/handles.h"

std::wstring GetFileVersionString(const std::wstring& fileName) {
    unsigned v[4] = {0, 0, 0, 0};
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(fileName.c_str(), &ignored);
    if (size) {
        std::vector<BYTE> data(size);
        VS_FIXEDFILEINFO* info = nullptr;
        UINT len = 0;
        if (GetFileVersionInfoW(fileName.c_str(), 0, size, data.data()) &&
            VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) && info &&
            len >= sizeof(VS_FIXEDFILEINFO)) {
            // Each 32-bit half packs two numbers, the high word first: 0x00010002 in the upper
            // half gives "1.2" as the first two.
            v[0] = HIWORD(info->dwFileVersionMS);
            v[1] = LOWORD(info->dwFileVersionMS);
            v[2] = HIWORD(info->dwFileVersionLS);
            v[3] = LOWORD(info->dwFileVersionLS);
        }
    }
    wchar_t buf[64];
    wsprintfW(buf, L"%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    return buf;
}

std::wstring GetSpecialFolderPath(int csidl) {
    wchar_t buf[MAX_PATH] = L"";
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf))) return L"";
    return Trim(buf);
}

std::wstring GetAppExeName() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        // A truncated name returns the full buffer size, so only a smaller count is a whole name;
        // otherwise the buffer doubles, 260 to 520 and so on. A failed call returns 0 and ends the
        // loop with an empty name.
        if (n < buf.size()) return std::wstring(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::wstring> CommandLineArguments() {
    std::vector<std::wstring> args;
    int argc = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        // The array and its strings are one allocation, so this single call frees both, after the
        // arguments were copied.
        LocalFree(argv);
    }
    return args;
}

bool IsEngineSubprocess() { return wcsstr(GetCommandLineW(), L" --type=") != nullptr; }

std::wstring GetAppFolder() {
    std::wstring exe = GetAppExeName();
    // "C:\Games\x.exe" has its last separator at index 8, so nine characters remain: "C:\Games\".
    // With no separator, npos + 1 wraps to 0 and the result is empty.
    return exe.substr(0, exe.find_last_of(L"\\/:") + 1);
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
    auto info = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& out) {
        // Asking only for attributes and sharing everything lets this open files that others have
        // in use; the backup flag is what lets a folder be opened too.
        ScopedHandle f(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return f && GetFileInformationByHandle(f.get(), &out);
    };
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return info(a, ia) && info(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool IsFileUrl(const std::wstring& url) {
    // The length test comes first because the comparison reads five characters whatever the string
    // holds.
    return url.size() >= 5 && CompareStringOrdinal(url.c_str(), 5, L"file:", 5, TRUE) == CSTR_EQUAL;
}

std::wstring Trim(const std::wstring& s) {
    // Control characters such as tabs and line ends count as blanks too; a string of nothing but
    // blanks leaves b equal to e and gives an empty result.
    size_t b = 0, e = s.size();
    while (b < e && s[b] <= L' ') ++b;
    while (e > b && s[e - 1] <= L' ') --e;
    return s.substr(b, e - b);
}

std::wstring IncludeTrailingBackslash(const std::wstring& s) {
    // An empty path stays empty, so a folder the shell cannot name makes the paths relative.
    return (s.empty() || s.back() == L'\\') ? s : s + L'\\';
}

std::wstring ExcludeTrailingBackslash(const std::wstring& s) {
    return (!s.empty() && s.back() == L'\\') ? s.substr(0, s.size() - 1) : s;
}

namespace {
std::string FromWide(UINT cp, const std::wstring& s) {
    // The API treats a length of zero as an error, so empty text never reaches it. Otherwise the
    // first call measures and the second fills; the explicit length keeps embedded nulls and adds
    // no terminator.
    if (s.empty()) return {};
    int n = WideCharToMultiByte(cp, 0, s.data(), (int)s.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(cp, 0, s.data(), (int)s.size(), out.data(), n, nullptr, nullptr);
    return out;
}
std::wstring ToWide(UINT cp, const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(cp, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(cp, 0, s.data(), (int)s.size(), out.data(), n);
    return out;
}
} // namespace

std::string WideToAnsi(const std::wstring& s) { return FromWide(CP_ACP, s); }
std::wstring AnsiToWide(const std::string& s) { return ToWide(CP_ACP, s); }
std::string WideToUtf8(const std::wstring& s) { return FromWide(CP_UTF8, s); }
std::wstring Utf8ToWide(const std::string& s) { return ToWide(CP_UTF8, s); }

bool WriteFileReplacing(const std::wstring& path, const std::wstring& temporary, const std::string& bytes) {
    {
        // Opened without sharing, so the handle has to be closed before the rename or a delete can
        // work; the inner scope does that on success.
        ScopedHandle file(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        DWORD written = 0;
        const bool whole = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                           written == bytes.size() && FlushFileBuffers(file.get());
        if (!whole) {
            // Closes the handle early, since the delete below would fail while it is open.
            file.reset();
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DeleteFileW(temporary.c_str());
    return false;
}
