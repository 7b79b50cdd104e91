#include "launcher/daemon_config.h"

#include <algorithm>

namespace daemon_config {

std::vector<std::wstring> FixedLines() {
    return {
#include "aria2config.inc"
    };
}

void SetValue(std::vector<std::wstring>& lines, const std::wstring& key, const std::wstring& value) {
    const std::wstring prefix = key + L"=";
    for (auto& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) {
            line = prefix + value;
            return;
        }
    lines.push_back(prefix + value);
}

std::wstring ForwardSlashes(std::wstring path) {
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return path;
}

std::wstring ValueOf(const std::wstring& text, const std::wstring& key) {
    const std::wstring prefix = key + L"=";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of(L"\r\n", at);
        if (end == std::wstring::npos) end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0 && end - at >= prefix.size())
            return text.substr(at + prefix.size(), end - at - prefix.size());
        at = end + 1;
    }
    return L"";
}

std::wstring Text(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const auto& line : lines) text += line + L"\r\n";
    return text;
}

} // namespace daemon_config
