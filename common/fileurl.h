// The file: address of a local path, as a browser engine reads it.
#pragma once
#include <string>

namespace common {

// "C:\My Games\启动器\index.html" -> "file:///C:/My%20Games/%E5%90%AF%E5%8A%A8%E5%99%A8/index.html";
// "\\server\share\x" -> "file://server/share/x". Every byte outside the unreserved set and the
// path's own separators is escaped, so '#', '?' and '%' in a folder name stay part of the path.
std::wstring FileUrlFromPath(const std::wstring& path);

} // namespace common
