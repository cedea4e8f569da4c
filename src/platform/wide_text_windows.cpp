/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, without calling the system.
 * Malformed input never fails a conversion: widen() has it replaced by decode_lossy() before it
 * reads a byte, while narrow() replaces lone surrogates as it meets them.
 */
#include "platform/wide_text_windows.hpp"

#include <cstdint>

#include "platform/utf8.hpp"

namespace clw::platform::windows {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Does not check for surrogates, which would come out as three-byte sequences that are not valid
// UTF-8; narrow() replaces them first.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<wchar_t>(c));
  } else {
    // U+1F600 leaves 0xF600: the upper bits 0x3D give 0xD83D, the lower ten 0x200 give 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 | (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 | (c & 0x3FF)));
  }
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::wstring widen(std::string_view utf8) {
  // After the lossy decoding every sequence is well-formed, so only the lead byte decides.
  const std::string valid = utf8::decode_lossy(utf8);
  std::wstring out;
  // Enough for the whole result: no character takes more UTF-16 units than UTF-8 bytes.
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<std::uint8_t>(valid[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1   ? lead
                 : length == 2 ? lead & 0x1F
                 : length == 3 ? lead & 0x0F
                               : lead & 0x07;
    // Stays within `valid`, since decoding left no truncated sequence at its end.
    for (int k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<std::uint8_t>(valid[i + k]) & 0x3F);
    append_utf16(out, c);
    i += length;
  }
  return out;
}

std::string narrow(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[i]));
    if (is_high_surrogate(unit) && i + 1 < utf16.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[i + 1]));
      if (is_low_surrogate(next)) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        // Skips the low half, which was consumed with the high one.
        ++i;
        continue;
      }
    }
    // The unit after a lone high surrogate is not consumed: 0xD83D 0x0041 gives U+FFFD, then "A".
    append_utf8(out,
                is_high_surrogate(unit) || is_low_surrogate(unit) ? replacement_character : unit);
  }
  return out;
}

}  // namespace clw::platform::windows
