// Which of a page's icon addresses a tab asks for. Platform-free.
#pragma once
#include <string>
#include <vector>

// The first address (in the page's order) whose last path part, ASCII letters lower-cased,
// contains "favicon" or ".ico"; failing that the last address; the empty string for none.
std::wstring ChooseFavIconUrl(const std::vector<std::wstring>& iconUrls);
