#pragma once
#include <string>

namespace ui {

// Read-only access to an INI file.
class TIniFile {
public:
    explicit TIniFile(std::wstring fileName) : FFileName(std::move(fileName)) {}
    std::wstring ReadString(const std::wstring& section, const std::wstring& key, const std::wstring& def) const;

private:
    std::wstring FFileName;
};

} // namespace ui
