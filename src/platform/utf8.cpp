#include "platform/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace clw::utf8 {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_continuation(char byte) {
  return (static_cast<std::uint8_t>(byte) & 0xC0) == 0x80;
}

// Length of the valid character starting at `pos`, or the length of the maximal invalid
// prefix (at least 1) as a negative number.
int scan_char(std::string_view s, std::size_t pos, char32_t* out = nullptr) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    if (out) *out = b0;
    return 1;
  }
  int len;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlongs
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < len; ++i) {
    if (pos + i >= s.size()) return -i;
    const std::uint8_t b = byte(pos + i);
    const std::uint8_t min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return -i;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (out) *out = cp;
  return len;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const int n = scan_char(bytes, pos);
    if (n > 0) {
      text.append(bytes.substr(pos, n));
      pos += n;
    } else {
      text.append(replacement);
      pos += -n;
    }
  }
  return text;
}

bool is_valid(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const int n = scan_char(bytes, pos);
    if (n < 0) return false;
    pos += n;
  }
  return true;
}

std::size_t boundary_at_or_before(std::string_view bytes, std::size_t position) {
  if (position >= bytes.size()) return bytes.size();
  // A character is at most four bytes long: a longer run of continuation bytes is invalid
  // anyway, and the cut need not go back further.
  std::size_t cut = position;
  while (cut > 0 && position - cut < 3 && is_continuation(bytes[cut])) --cut;
  return is_continuation(bytes[cut]) ? position : cut;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const int n = scan_char(text, begin, &c);
    if (n < 0 || !is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last character.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(text[start])) --start;
    char32_t c = 0;
    const int n = scan_char(text, start, &c);
    if (n < 0 || start + n != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace clw::utf8
