// The addresses of the game browser's open tabs, kept in a file while it runs so that an end it
// did not choose (a crash, a forced end) can give them back at the next start. Platform-free:
// the text of that file, written by the program and read back as outside input.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The file's first line: a file without it is not ours.
extern const char kOpenTabsHeader[];
// At most this many tabs come back, each address at most this long: a damaged or planted file
// opens no flood of tabs.
const size_t kMaxRestoredTabs = 100;
const size_t kMaxRestoredAddressLength = 64 * 1024;

// A web address (http or https) with no control character, within the length bound: what a
// restore may open.
bool IsRestorableAddress(const std::wstring& address);
// The file's text: the header, then one address a line in UTF-8, each line ended by "\n".
// Addresses a restore would not open are left out.
std::string OpenTabsText(const std::vector<std::wstring>& addresses);
// The addresses a restore opens from a file's bytes, in order: lines that are whole (ended by
// "\n"), strict UTF-8 and restorable; the rest is skipped. None without the header.
std::vector<std::wstring> RestorableTabs(const std::string& bytes);
