/*
 * Cuts texts to a field's length and checks ids by character, keeping no state.
 */
#include "launcher/balloon.h"

namespace balloon {

namespace {
bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
} // namespace

std::wstring Fit(const std::wstring& text, size_t capacity) {
    std::wstring out = text.substr(0, text.find(L'\0'));
    if (capacity == 0) return std::wstring();
    if (out.size() <= capacity - 1) return out;
    // Room for the ellipsis and the NUL.
    size_t keep = capacity >= 2 ? capacity - 2 : 0;
    // With capacity 64, keep is 62; if unit 61 is a high surrogate, its low half would be cut off,
    // so 61 units stay and the ellipsis makes 62.
    if (keep > 0 && IsHighSurrogate(out[keep - 1])) --keep;
    out.resize(keep);
    if (capacity >= 2) out.push_back(L'\x2026');
    return out;
}

bool IsGameId(const std::wstring& id) {
    if (id.empty() || id.size() > 64) return false;
    for (wchar_t c : id) {
        const bool ok =
            (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'_';
        if (!ok) return false;
    }
    return true;
}

} // namespace balloon
