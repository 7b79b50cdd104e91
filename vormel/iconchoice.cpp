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

void TFavIconRequests::AddressChanged() {
    std::lock_guard<std::mutex> lock(FMutex);
    ++FGeneration;
    // Answers to these may still come; they are recognised as stale and dropped.
    for (auto& p : FPending) p.second = 0;
}

void TFavIconRequests::Requested(const std::wstring& url) {
    std::lock_guard<std::mutex> lock(FMutex);
    FPending.emplace_back(url, FGeneration);
    // A page that keeps changing its icon must not grow this without end.
    while (FPending.size() > 64) FPending.pop_front();
}

bool TFavIconRequests::Answered(const std::wstring& url, uint64_t& stamp) {
    std::lock_guard<std::mutex> lock(FMutex);
    for (auto it = FPending.begin(); it != FPending.end(); ++it) {
        if (it->first != url) continue;
        stamp = it->second;
        FPending.erase(it);
        return stamp == FGeneration;
    }
    return false;
}

bool TFavIconRequests::Current(uint64_t stamp) const {
    std::lock_guard<std::mutex> lock(FMutex);
    return stamp != 0 && stamp == FGeneration;
}
