#include "vormel/iconchoice.h"

namespace {

std::wstring LastPartLower(const std::wstring& url) {
    const size_t slash = url.rfind(L'/');
    std::wstring part = slash == std::wstring::npos ? url : url.substr(slash + 1);
    for (auto& c : part)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return part;
}

} // namespace

std::wstring ChooseFavIconUrl(const std::vector<std::wstring>& iconUrls) {
    for (const auto& url : iconUrls) {
        const std::wstring part = LastPartLower(url);
        if (part.find(L"favicon") != std::wstring::npos || part.find(L".ico") != std::wstring::npos) return url;
    }
    return iconUrls.empty() ? std::wstring() : iconUrls.back();
}
