// Cutting a byte stream into lines with a bound on what a line may hold: line ends, lines longer
// than the bound, characters that straddle it, and the same answers however the stream is split.
#include "platform/line_assembler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using clw::platform::LineAssembler;

constexpr std::size_t bound = 8;

struct Line {
  std::string bytes;
  bool cut = false;
  bool operator==(const Line&) const = default;
};

// Feeds `stream` in pieces of `piece_size` bytes, as pipe reads deliver it; the lines handed out.
std::vector<Line> lines_of(std::string_view stream, std::size_t piece_size) {
  LineAssembler assembler(bound);
  std::vector<Line> lines;
  while (!stream.empty()) {
    std::string_view piece = stream.substr(0, piece_size);
    stream.remove_prefix(piece.size());
    while (!piece.empty()) {
      piece.remove_prefix(assembler.take(piece));
      if (!assembler.line_ended()) continue;
      auto line = assembler.hand_out();
      lines.push_back({std::move(line.bytes), line.cut});
    }
  }
  if (assembler.has_bytes()) {
    auto line = assembler.hand_out();
    lines.push_back({std::move(line.bytes), line.cut});
  }
  return lines;
}

TEST(LineAssembler, CutsLinesLongerThanTheBoundAtACharacterBoundary) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<Line> lines;
  };
  const Case cases[] = {
      {"short lines, empty lines, a carriage return inside a line",
       "abc\n\na\rb\r\n", {{"abc"}, {""}, {"a\rb"}}},
      {"exactly the bound", "12345678\n", {{"12345678"}}},
      {"exactly the bound, then a carriage return before the line feed", "12345678\r\n",
       {{"12345678"}}},
      {"one byte too long", "123456789\n", {{"12345678", true}}},
      {"too long, with a carriage return before the line feed", "123456789\r\n",
       {{"12345678", true}}},
      {"a two-byte character across the bound", "1234567\xC3\xA9\n", {{"1234567", true}}},
      {"a three-byte character across the bound", "123456\xE2\x9C\x93x\n", {{"123456", true}}},
      {"a character right after the bound", "12345678\xC3\xA9\n", {{"12345678", true}}},
      {"the next line after a long one arrives whole",
       std::string(100000, 'x') + "\nnext\n", {{"xxxxxxxx", true}, {"next"}}},
      {"the last line without a line feed keeps its carriage return", "one\ntail\r",
       {{"one"}, {"tail\r"}}},
      {"a long last line without a line feed", "one\n" + std::string(100000, 'y'),
       {{"one"}, {"yyyyyyyy", true}}},
      {"nothing after the last line feed", "one\n", {{"one"}}},
      {"no bytes at all", "", {}},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece_size : {std::size_t{1}, std::size_t{3}, std::size_t{8192}}) {
      EXPECT_EQ(lines_of(c.stream, piece_size), c.lines) << c.name << ", pieces of " << piece_size;
    }
  }
}

}  // namespace
