#include "launcher/file_listing.h"

const char kFileListingHeader[] = "lumiq-files 1\n";

namespace {

bool ParseCrc(std::string_view field, TListedFile& file) {
    if (field == "-") return true;
    if (field.size() != 8) return false;
    std::uint32_t crc = 0;
    for (char c : field) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return false;
        crc = crc << 4 | static_cast<std::uint32_t>(digit);
    }
    file.crc = crc;
    file.hasCrc = true;
    return true;
}

bool ParseSize(std::string_view field, std::uint64_t& size) {
    if (field.empty() || field.size() > 20) return false;
    size = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (size > (UINT64_MAX - digit) / 10) return false;
        size = size * 10 + digit;
    }
    return true;
}

} // namespace

bool ParseFileListing(std::string_view text, std::vector<TListedFile>& files) {
    files.clear();
    const std::string_view header(kFileListingHeader);
    if (text.substr(0, header.size()) != header) return false;
    size_t at = header.size();
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string_view::npos) break;  // cut short: not the list that was written
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const size_t tab1 = line.find('\t');
        const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        TListedFile file;
        if (tab2 == std::string_view::npos || !ParseCrc(line.substr(0, tab1), file) ||
            !ParseSize(line.substr(tab1 + 1, tab2 - tab1 - 1), file.size)) {
            files.clear();
            return false;
        }
        file.name = std::string(line.substr(tab2 + 1));
        files.push_back(std::move(file));
    }
    if (at != text.size()) {
        files.clear();
        return false;
    }
    return true;
}
