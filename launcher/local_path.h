// The paths the page may hand to the file functions of the launcher: one absolute path of a local
// drive, never a pattern, a list, a network or device name.
#pragma once
#include <string>

namespace local_path {

// The path in the form the shell's file operations take ("X:\folder\name": backslashes, no
// trailing separator), or empty when the text is not one local path: relative or drive-relative,
// UNC ("\\host\share"), the "\\?\" and "\??\" forms, wildcards ('*', '?'), several paths in one
// (an embedded NUL), an empty, "." or ".." segment, a segment Windows would trim (ending in a dot
// or a space), or a character no file name may hold. Slashes read as backslashes. The drive's root
// ("X:\") only with allowRoot.
std::wstring Normalize(const std::wstring& text, bool allowRoot = false);

} // namespace local_path
