// The file: address of a local path, as a browser engine reads it.
#pragma once
#include <string>

namespace common {

// "C:\My Games\启动器\index.html" -> "file:///C:/My%20Games/%E5%90%AF%E5%8A%A8%E5%99%A8/index.html";
// "\\server\share\x" -> "file://server/share/x". Every byte outside the unreserved set and the
// path's own separators is escaped, so '#', '?' and '%' in a folder name stay part of the path.
std::wstring FileUrlFromPath(const std::wstring& path);

} // namespace common

namespace common {

// The file a file: address names, spelt as Windows opens it: percent-encoding decoded, '/' as
// '\', "." and ".." resolved, the query and fragment dropped: "C:\x\y.html", or for an address
// with a host other than localhost (or a path that begins with two separators) the share
// "\\host\share\y.html", with share set. False for any other scheme, and for an address that
// names no file plainly: bytes that are not UTF-8, control characters, ".." above the root, a
// ':' past the drive, a name ending in '.' or ' ' (which Windows would trim).
bool PathFromFileUrl(const std::wstring& url, std::wstring& path, bool& share);

} // namespace common
