// The open tabs' file on disk (its text: vormel/opentabs.h). UI thread.
#pragma once
#include <string>

// The file in a data folder: "<folder>\open-tabs.txt"; empty for no folder.
std::wstring OpenTabsFileIn(const std::wstring& dataFolder);
// Its bytes, up to a bound; false when there is no file (or it cannot be read).
bool ReadOpenTabsFile(const std::wstring& path, std::string& bytes);
// Replaces the file as a whole, never leaving it half written: the text goes to a temporary file
// beside it, flushed, which is then moved over it. The folder is made when missing.
bool WriteOpenTabsFile(const std::wstring& path, const std::string& text);
void DeleteOpenTabsFile(const std::wstring& path);
