// The download daemon's configuration text, rewritten at every start.
#pragma once
#include <string>
#include <vector>

namespace daemon_config {

// The fixed lines, in file order.
std::vector<std::wstring> FixedLines();

// Sets key=value in the lines: replaces the value of an existing key, else appends a line.
void SetValue(std::vector<std::wstring>& lines, const std::wstring& key, const std::wstring& value);

// Backslashes become slashes, as the daemon wants its paths.
std::wstring ForwardSlashes(std::wstring path);

// The value of the first key=value line of a configuration text; empty when there is none.
std::wstring ValueOf(const std::wstring& text, const std::wstring& key);

// The lines joined with CR LF after every line, the last one too.
std::wstring Text(const std::vector<std::wstring>& lines);

} // namespace daemon_config
