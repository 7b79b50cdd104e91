// Base64 of the hand-off argument between the launcher and the game browser.
#pragma once
#include <string>

namespace common {

// Standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(const std::string& bytes);

// Tolerant decoding: characters outside both alphabets are dropped, missing padding is
// added, "-" and "_" count as "+" and "/", a "=" inside counts as 0, and trailing zero
// bytes are removed.
std::string Base64DecodeTolerant(const std::string& text);

} // namespace common
