// The list of a game's package files that the extraction worker writes beside the game's folder
// ("lumiq-files 1", then one line a file: CRC-32, size, path), read back by the update's carry
// and by the check of an installed game.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TListedFile {
    std::string name;  // UTF-8, as written: a path below the game's folder, '\' separated
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool hasCrc = false;  // the archive stated none ("-"): only the size can be compared
};

extern const char kFileListingHeader[];  // "lumiq-files 1\n"

// False, with nothing in files, when the text is no whole list: another header, a line cut
// short or without its three fields, a CRC that is not 8 hexadecimal digits or "-", a size that
// is not decimal digits or does not fit 64 bits. Names are taken as they stand; whether one is
// a safe path is for the reader to decide.
bool ParseFileListing(std::string_view text, std::vector<TListedFile>& files);
