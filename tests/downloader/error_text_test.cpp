// The failure text made of yt-dlp's error output: its last 40 lines, at most 16 KiB, and a first
// line that says what was cut.
#include "downloader/error_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using clw::downloader::bounded_error_text;
using clw::downloader::ErrorTail;

std::string text_of(const std::vector<std::string>& lines) {
  ErrorTail tail;
  for (const auto& line : lines) tail.add(line);
  return bounded_error_text(tail);
}

std::vector<std::string> numbered(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("WARNING: line " + std::to_string(i));
  return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < lines.size(); ++i) text += (i > from ? "\n" : "") + lines[i];
  return text;
}

TEST(ErrorText, ShortOutputIsKeptAsItIs) {
  const std::vector<std::string> lines = {"  padded  ", "", "ERROR: unavailable"};
  EXPECT_EQ(text_of(lines), "  padded  \n\nERROR: unavailable");
  EXPECT_EQ(text_of(numbered(40)), joined(numbered(40), 0));
  EXPECT_EQ(text_of({}), "");
}

TEST(ErrorText, OnlyTheLastFortyLinesAreKept) {
  const auto lines = numbered(41);
  EXPECT_EQ(text_of(lines), "[cut: the first 1 line of yt-dlp's error output]\n" + joined(lines, 1));
  const auto many = numbered(100000);
  EXPECT_EQ(text_of(many), "[cut: the first 99960 lines of yt-dlp's error output]\n" + joined(many, 99960));
}

TEST(ErrorText, LongLinesAreCutToSixteenKibibytesAtACharacterBoundary) {
  // Forty lines of 1000 bytes: only the last ones that fit stay whole.
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back(std::string(1000, static_cast<char>('a' + i % 26)));
  const std::string text = text_of(lines);
  EXPECT_LE(text.size(), 16u * 1024);
  EXPECT_TRUE(text.starts_with("[cut: the first 24 lines of yt-dlp's error output]\n")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with(lines.back()));

  // One endless line of two-byte characters, then the line that says what failed.
  std::string endless;
  for (int i = 0; i < 20000; ++i) endless += "\xC3\xA9";
  const std::string failure = "ERROR: the end";
  const std::string cut = text_of({endless, failure});
  EXPECT_LE(cut.size(), 16u * 1024);
  EXPECT_TRUE(cut.starts_with("[cut: the first 1 line of yt-dlp's error output]\n")) << cut.substr(0, 80);
  EXPECT_TRUE(cut.ends_with("\n" + failure));

  const std::string alone = text_of({endless});
  EXPECT_TRUE(alone.starts_with("[cut: the start of yt-dlp's error output]\n\xC3\xA9")) << alone.substr(0, 80);
  EXPECT_LE(alone.size(), 16u * 1024);
  EXPECT_EQ((alone.size() - alone.find('\n') - 1) % 2, 0u) << "whole characters only";
}

}  // namespace
