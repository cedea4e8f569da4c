#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string fffd = "\xEF\xBF\xBD";

struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(Utf8DecodeLossy, ReplacesEachInvalidSequence) {
  const LossyCase cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x93\xBA", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x93\xBA"},
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC3", fffd},                                   // truncated at the end
      {"\xE2\x9C" "x", fffd + "x"},                     // truncated prefix counts once
      {"\xC0\xAF", fffd + fffd},                        // overlong lead byte
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\x80\x80", fffd + fffd},                        // stray continuation bytes
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clw::utf8::decode_lossy(c.input), c.expected) << c.input;
    EXPECT_TRUE(clw::utf8::is_valid(clw::utf8::decode_lossy(c.input)));
    EXPECT_EQ(clw::utf8::is_valid(c.input), c.input == c.expected) << c.input;
  }
}

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  2024.01.01\r\n", "2024.01.01"},
      {"\xC2\xA0\xE3\x80\x80word\xE2\x80\xA8", "word"},  // NBSP, ideographic space, line separator
      {"\xC2\x85x y\t\v\f", "x y"},                       // NEL is white space
      {"\xE2\x80\x8Bzero-width\xE2\x80\x8B", "\xE2\x80\x8Bzero-width\xE2\x80\x8B"},  // U+200B is not
      {" \t\n ", ""},
      {"", ""},
      {"\xE2\x80\xAF\xE2\x81\x9F", ""},  // narrow NBSP, medium math space
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(clw::utf8::trim(input), expected) << input;
  }
}

TEST(Utf8Boundary, NeverCutsInsideACharacter) {
  struct Case {
    std::string bytes;
    std::size_t position;
    std::size_t expected;
  };
  const Case cases[] = {
      {"abc", 2, 2},
      {"abc", 7, 3},                        // beyond the end: the whole text
      {"a\xC3\xA9", 1, 1},                  // before a lead byte
      {"a\xC3\xA9", 2, 1},                  // inside a two-byte character
      {"ab\xE2\x9C\x93", 4, 2},              // inside a three-byte character
      {"a\xF0\x9F\x93\xBA", 4, 1},          // on the last byte of a four-byte character
      {"a\xF0\x9F\x93\xBA" "b", 5, 5},      // after it
      {"\x80\x80\x80\x80\x80", 4, 4},        // stray continuation bytes: no lead to go back to
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clw::utf8::boundary_at_or_before(c.bytes, c.position), c.expected)
        << c.bytes << " at " << c.position;
  }
}

}  // namespace
