#include "vormel/opentabsfile.h"

#include <shlobj.h>
#include <windows.h>

#include "common/handles.h"
#include "common/uCommonFunction.h"

namespace {

// More than the most a restore reads (vormel/opentabs.h): the rest of a bigger file is not read.
const DWORD kMaxFileBytes = 16 * 1024 * 1024;

std::wstring TemporaryOf(const std::wstring& path) { return path + L".new"; }

}  // namespace

std::wstring OpenTabsFileIn(const std::wstring& dataFolder) {
    std::wstring folder = dataFolder;
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder.empty() ? std::wstring() : folder + L"\\open-tabs.txt";
}

bool ReadOpenTabsFile(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    char buffer[65536];
    DWORD got = 0;
    while (bytes.size() < kMaxFileBytes && ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    return true;
}

bool WriteOpenTabsFile(const std::wstring& path, const std::string& text) {
    const std::wstring temporary = TemporaryOf(path);
    const size_t slash = path.find_last_of(L'\\');
    if (slash != std::wstring::npos && slash > 0) SHCreateDirectoryExW(nullptr, path.substr(0, slash).c_str(), nullptr);
    return WriteFileReplacing(path, temporary, text);
}

void DeleteOpenTabsFile(const std::wstring& path) {
    DeleteFileW(path.c_str());
    DeleteFileW(TemporaryOf(path).c_str());
}
