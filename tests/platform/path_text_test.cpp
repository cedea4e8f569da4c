/*
 * Checks the conversions between file-system paths and UTF-8 text, and that separators stay as
 * they are on POSIX. Undecodable bytes are replaced on the way to text, so only valid UTF-8 is
 * expected to survive a round trip.
 */
#include "platform/path_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PathToText, KeepsUtf8AndReplacesUndecodableBytes) {
  EXPECT_EQ(clw::platform::path_to_text("/home/j\xC3\xBCrgen/../bin/yt-dlp"),
            "/home/j\xC3\xBCrgen/../bin/yt-dlp");
  // Each stray \xE9 becomes one U+FFFD (\xEF\xBF\xBD), and the "t" between them survives.
  EXPECT_EQ(clw::platform::path_to_text("/tmp/latin1-\xE9t\xE9"),
            "/tmp/latin1-\xEF\xBF\xBDt\xEF\xBF\xBD");
}

TEST(PathFromText, GivesThePathThatReadsBackAsTheSameText) {
  for (const char* text : {"/v/\xC3\x84 \xE6\x9D\xB1/clip.mp4", "relative/clip.mp4", ""})
    EXPECT_EQ(clw::platform::path_to_text(clw::platform::path_from_text(text)), text);
}

// On POSIX "\" is an ordinary file-name character: page paths keep their exact text.
TEST(NormalizeSeparators, KeepsThePathTextUnchangedOnPosix) {
  const std::string cases[] = {
      "",
      "/home/user/Downloads/Clipwarden/clip.mp4",
      "C:/Videos/clip.mp4",
      "C:\\Videos\\clip.mp4",
      "back\\slash/mixed\\",
      " spaced name .mp4 ",
      "../relative/./\xC3\x84 \xE6\x9D\xB1.flac",
  };
  for (const auto& path : cases) EXPECT_EQ(clw::platform::normalize_separators(path), path);
}

}  // namespace
