// UTF-8 text helpers shared by the tool runs, the download line reader and path conversion.
#pragma once

#include <string>
#include <string_view>

namespace clw::utf8 {

// Decodes bytes as UTF-8, replacing each invalid sequence (the longest prefix of a
// would-be character that cannot be completed) by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// Removes every character with the Unicode White_Space property from both ends.
// The text must be valid UTF-8.
std::string_view trim(std::string_view text);

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace clw::utf8
