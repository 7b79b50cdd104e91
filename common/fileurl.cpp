#include "common/fileurl.h"

#include <vector>

namespace common {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 (Windows) or UTF-32 (elsewhere) to UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(const std::wstring& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = static_cast<char32_t>(s[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(s[++i]) - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

bool Plain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/' || c == ':';
}

} // namespace

std::wstring FileUrlFromPath(const std::wstring& path) {
    std::wstring p = path;
    for (auto& c : p)
        if (c == L'\\') c = L'/';
    std::wstring prefix = L"file:///";
    if (p.rfind(L"//", 0) == 0) {  // a share: the server is the address's host
        prefix = L"file:";
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::wstring out = prefix;
    for (unsigned char b : ToUtf8(p)) {
        if (Plain(b)) {
            out += static_cast<wchar_t>(b);
        } else {
            out += L'%';
            out += static_cast<wchar_t>(kHex[b >> 4]);
            out += static_cast<wchar_t>(kHex[b & 15]);
        }
    }
    return out;
}

namespace {

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Percent-decoded UTF-8 as wide text; false for bytes that are not UTF-8 or characters the
// address should not hold raw.
bool Decode(const std::wstring& in, std::wstring& out) {
    std::string bytes;
    for (size_t i = 0; i < in.size(); ++i) {
        wchar_t c = in[i];
        if (c == L'%' && i + 2 < in.size() && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0) {
            bytes += static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
            i += 2;
        } else if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else {
            // Raw non-ASCII text, as an engine may report it: UTF-8 it, like the rest.
            std::wstring one(1, c);
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size()) one += in[++i];
            bytes += ToUtf8(one);
        }
    }
    out.clear();
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= bytes.size()) return false;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= extra; ++k) {
            const unsigned char n = static_cast<unsigned char>(bytes[i + k]);
            if ((n & 0xC0) != 0x80) return false;
            c = (c << 6) | (n & 0x3F);
        }
        static const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;  // overlong, surrogate
        if (c < 0x20 || c == 0x7F) return false;
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

bool AsciiEqualNoCase(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'A' && x <= L'Z') x += 32;
        if (y >= L'A' && y <= L'Z') y += 32;
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

} // namespace

bool PathFromFileUrl(const std::wstring& url, std::wstring& path, bool& share) {
    path.clear();
    share = false;
    if (url.size() < 5 || !AsciiEqualNoCase(url.substr(0, 5), L"file:")) return false;
    std::wstring rest = url.substr(5, url.find_first_of(L"?#") == std::wstring::npos
                                          ? std::wstring::npos
                                          : url.find_first_of(L"?#") - 5);
    for (auto& c : rest)
        if (c == L'\\') c = L'/';  // the engine reads a backslash in a file: address as a slash
    std::wstring host;
    if (rest.rfind(L"//", 0) == 0) {
        const size_t end = rest.find(L'/', 2);
        host = rest.substr(2, end == std::wstring::npos ? std::wstring::npos : end - 2);
        rest = end == std::wstring::npos ? std::wstring() : rest.substr(end);
        if (!Decode(std::wstring(host), host)) return false;
        if (AsciiEqualNoCase(host, L"localhost")) host.clear();
    }
    std::wstring decoded;
    if (!Decode(rest, decoded)) return false;
    for (auto& c : decoded)
        if (c == L'/') c = L'\\';
    if (!host.empty()) {
        share = true;
        decoded = L"\\\\" + host + decoded;
    } else {
        // "/C:/x": the drive follows the address's own slash.
        if (decoded.size() >= 3 && decoded[0] == L'\\' && IsDriveLetter(decoded[1]) && decoded[2] == L':')
            decoded.erase(0, 1);
        if (decoded.rfind(L"\\\\", 0) == 0) share = true;
    }

    // The parts of the path; the root (a drive, or a share's server and name) stays.
    std::vector<std::wstring> parts;
    size_t rootParts = 0;
    size_t pos = 0;
    if (share) {
        pos = 2;
        rootParts = 2;
    } else if (decoded.size() >= 2 && IsDriveLetter(decoded[0]) && decoded[1] == L':' &&
               (decoded.size() == 2 || decoded[2] == L'\\')) {
        parts.push_back(std::wstring(1, decoded[0]) + L":");
        pos = 2;
        rootParts = 1;
    } else {
        return false;  // relative, or rooted on no drive
    }
    while (pos <= decoded.size()) {
        size_t end = decoded.find(L'\\', pos);
        if (end == std::wstring::npos) end = decoded.size();
        const std::wstring part = decoded.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == L".") continue;
        if (part == L"..") {
            if (parts.size() <= rootParts) return false;
            parts.pop_back();
            continue;
        }
        if (part.find(L':') != std::wstring::npos || part.back() == L'.' || part.back() == L' ') return false;
        parts.push_back(part);
    }
    if (parts.size() < rootParts) return false;  // a share without its name
    path = share ? L"\\\\" : L"";
    for (size_t i = 0; i < parts.size(); ++i) path += (i ? L"\\" : L"") + parts[i];
    if (parts.size() == rootParts) path += L"\\";
    return true;
}

} // namespace common
