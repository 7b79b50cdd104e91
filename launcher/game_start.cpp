#include "launcher/game_start.h"

#include <cwctype>

#include "launcher/balloon.h"

namespace game_start {

const wchar_t kPlaySwitch[] = L"--lumiq-play=";

// The one rule for an id that comes from outside, the tray balloon's too.
bool IsGameId(const std::wstring& id) { return balloon::IsGameId(id); }

std::wstring PlayArgument(const std::wstring& id) { return kPlaySwitch + id; }

std::wstring GameOfArgument(const std::wstring& arg) {
    const std::wstring prefix = kPlaySwitch;
    if (arg.size() <= prefix.size()) return L"";
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::towlower(arg[i]) != prefix[i]) return L"";
    const std::wstring id = arg.substr(prefix.size());
    return IsGameId(id) ? id : L"";
}

std::wstring ShortcutFileName(const std::wstring& name) {
    std::wstring out;
    for (wchar_t c : name) {
        const bool bad = c < 32 || c == 127 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos;
        const wchar_t put = bad || std::iswspace(c) ? L' ' : c;
        if (put == L' ' && (out.empty() || out.back() == L' ')) continue;
        out.push_back(put);
    }
    // Windows drops a trailing dot or space from a name; a leading dot hides it elsewhere.
    auto trim = [&] {
        while (!out.empty() && (out.back() == L' ' || out.back() == L'.')) out.pop_back();
        size_t lead = 0;
        while (lead < out.size() && (out[lead] == L' ' || out[lead] == L'.')) ++lead;
        out.erase(0, lead);
    };
    trim();
    if (out.size() > 80) {
        // Not between the halves of a surrogate pair.
        size_t cut = 80;
        if (out[cut - 1] >= 0xD800 && out[cut - 1] <= 0xDBFF) --cut;
        out.resize(cut);
        trim();
    }
    return out;
}

} // namespace game_start
