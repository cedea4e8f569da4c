// UTF-8 text helpers shared by the tool runs, the download line reader and path conversion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace clw::utf8 {

// Decodes bytes as UTF-8, replacing each invalid sequence (the longest prefix of a
// would-be character that cannot be completed) by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// The last position at or before `position` that does not fall between a lead byte and its
// continuation bytes: cutting valid UTF-8 there keeps only whole characters.
std::size_t boundary_at_or_before(std::string_view bytes, std::size_t position);

// Removes every character with the Unicode White_Space property from both ends.
// The text must be valid UTF-8.
std::string_view trim(std::string_view text);

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace clw::utf8
