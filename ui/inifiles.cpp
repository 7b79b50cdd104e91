#include "ui/inifiles.h"

#include <windows.h>
#include <vector>

namespace ui {

std::wstring TIniFile::ReadString(const std::wstring& section, const std::wstring& key,
                                  const std::wstring& def) const {
    std::vector<wchar_t> buf(2048);
    DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), def.c_str(), buf.data(),
                                       static_cast<DWORD>(buf.size()), FFileName.c_str());
    return std::wstring(buf.data(), n);
}

} // namespace ui
