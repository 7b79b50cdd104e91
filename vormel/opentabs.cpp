#include "vormel/opentabs.h"

const char kOpenTabsHeader[] = "Lumiq open tabs 1";

namespace {

bool StartsWithNoCase(const std::wstring& s, const wchar_t* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= s.size()) return false;
        wchar_t c = s[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | u >> 6);
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | u >> 12);
        out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | u >> 18);
        out += static_cast<char>(0x80 | (u >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

void AppendWide(std::wstring& out, char32_t u) {
    if (sizeof(wchar_t) == 2 && u >= 0x10000) {
        u -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (u >> 10));
        out += static_cast<wchar_t>(0xDC00 + (u & 0x3FF));
    } else {
        out += static_cast<wchar_t>(u);
    }
}

// UTF-16 (or UTF-32 where wchar_t is 32 bits) to UTF-8; false for a lone surrogate.
bool ToUtf8(const std::wstring& s, std::string& out) {
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t u = static_cast<char32_t>(s[i]);
        if (sizeof(wchar_t) == 2 && u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
            const char32_t low = static_cast<char32_t>(s[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) return false;
        AppendUtf8(out, u);
    }
    return true;
}

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool FromUtf8(const std::string& s, std::wstring& out) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        size_t n;
        char32_t u, min;
        if (b < 0x80) n = 0, u = b, min = 0;
        else if ((b & 0xE0) == 0xC0) n = 1, u = b & 0x1F, min = 0x80;
        else if ((b & 0xF0) == 0xE0) n = 2, u = b & 0x0F, min = 0x800;
        else if ((b & 0xF8) == 0xF0) n = 3, u = b & 0x07, min = 0x10000;
        else return false;
        if (i + n >= s.size()) return false;  // cut short
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            u = u << 6 | (c & 0x3F);
        }
        if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
        AppendWide(out, u);
        i += n + 1;
    }
    return true;
}

}  // namespace

bool IsRestorableAddress(const std::wstring& address) {
    if (address.size() > kMaxRestoredAddressLength) return false;
    if (!StartsWithNoCase(address, L"http://") && !StartsWithNoCase(address, L"https://")) return false;
    for (wchar_t c : address)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

std::string OpenTabsText(const std::vector<std::wstring>& addresses) {
    std::string text = std::string(kOpenTabsHeader) + "\n";
    for (const std::wstring& a : addresses) {
        std::string line;
        if (!IsRestorableAddress(a) || !ToUtf8(a, line)) continue;
        text += line;
        text += '\n';
    }
    return text;
}

std::vector<std::wstring> RestorableTabs(const std::string& bytes) {
    std::vector<std::wstring> tabs;
    bool header = true;
    for (size_t at = 0; tabs.size() < kMaxRestoredTabs;) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string::npos) break;  // a line cut short is no address
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (header) {
            if (line != kOpenTabsHeader) break;
            header = false;
            continue;
        }
        std::wstring address;
        if (line.size() <= kMaxRestoredAddressLength * 4 && FromUtf8(line, address) && IsRestorableAddress(address))
            tabs.push_back(address);
    }
    return tabs;
}
