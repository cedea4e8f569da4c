#include "platform/path_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NormalizeSeparators, TurnsEverySlashIntoABackslashAndNothingElse) {
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"C:/Videos/clip.mp4", "C:\\Videos\\clip.mp4"},
      {"C:\\Videos\\clip.mp4", "C:\\Videos\\clip.mp4"},
      {"//server/share//a/", "\\\\server\\share\\\\a\\"},
      {" c:/My Vault/../Clip.MP4 ", " c:\\My Vault\\..\\Clip.MP4 "},
      {"relative/./\xC3\x84 \xE6\x9D\xB1.flac", "relative\\.\\\xC3\x84 \xE6\x9D\xB1.flac"},
      {"bad:<name>?/x", "bad:<name>?\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(clw::platform::normalize_separators(c.path), c.expected) << c.path;
}

TEST(PathFromText, ReadsUtf8AsTheUtf16Path) {
  EXPECT_EQ(clw::platform::path_from_text("C:\\V\xC3\xA4ult\\\xE6\x9D\xB1.mp4").native(), L"C:\\V\u00e4ult\\\u6771.mp4");
}

}  // namespace
