// Base64: the hand-off argument between the launcher and the game browser, data: addresses.
#pragma once
#include <string>

namespace common {

// Standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(const std::string& bytes);

// Decodes Base64 of either alphabet ("-" and "_" count as "+" and "/"); characters outside
// both, "=" included, are skipped, and bits that make no whole byte at the end are dropped.
std::string Base64Decode(const std::string& text);

// Tolerant decoding: characters outside both alphabets are dropped, missing padding is
// added, "-" and "_" count as "+" and "/", a "=" inside counts as 0, and trailing zero
// bytes are removed.
std::string Base64DecodeTolerant(const std::string& text);

} // namespace common
