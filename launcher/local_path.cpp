#include "launcher/local_path.h"

namespace local_path {

namespace {

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool ValidSegment(const std::wstring& s) {
    if (s.empty() || s == L"." || s == L"..") return false;
    if (s.back() == L'.' || s.back() == L' ') return false;
    for (wchar_t c : s)
        if (c < 32 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' || c == L'*')
            return false;
    return true;
}

} // namespace

std::wstring Normalize(const std::wstring& text, bool allowRoot) {
    std::wstring p = text;
    for (auto& c : p)
        if (c == L'/') c = L'\\';
    // "X:\" and nothing shorter; "\\?\", "\??\" and UNC begin with a separator and fail here.
    if (p.size() < 3 || !IsDriveLetter(p[0]) || p[1] != L':' || p[2] != L'\\') return {};
    while (p.size() > 3 && p.back() == L'\\') p.pop_back();
    std::wstring out = p.substr(0, 3);
    if (p.size() == 3) return allowRoot ? out : std::wstring();
    size_t start = 3;
    for (;;) {
        const size_t end = p.find(L'\\', start);
        const std::wstring segment = p.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!ValidSegment(segment)) return {};
        out += segment;
        if (end == std::wstring::npos) break;
        out += L'\\';
        start = end + 1;
    }
    return out;
}

} // namespace local_path
