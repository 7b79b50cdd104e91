// What the page may put in a tray balloon: texts that fit the shell's fields, and the game a
// click on it leads back to.
#pragma once
#include <cstddef>
#include <string>

namespace balloon {

// The fields' sizes in UTF-16 units, their terminating NUL included (NOTIFYICONDATAW).
constexpr size_t kTitleCapacity = 64;
constexpr size_t kTextCapacity = 256;

// The text as it fits a field of `capacity` units: whole when it fits, else cut short with "…"
// at its end, never between the two halves of a surrogate pair. An embedded NUL ends the text,
// as the shell would read it.
std::wstring Fit(const std::wstring& text, size_t capacity);

// A game's id as the catalogue gives it: 1 to 64 ASCII letters, digits, '-' and '_'. Only such
// an id goes back into the page.
bool IsGameId(const std::wstring& id);

} // namespace balloon
