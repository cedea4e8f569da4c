/*
 * Pins the conversions between UTF-8 text and wide Windows paths, and shows that separator
 * normalizing works on the text alone: doubled slashes, dot segments, outer spaces and forbidden
 * characters all come through.
 */
#include "platform/path_text.hpp"

#include <gtest/gtest.h>

namespace clw::platform {
namespace {

TEST(PathText, ConvertsAsUtf8NotTheAnsiCodePage) {
  const std::string text = "C:\\Vid\xC3\xA9os\\\xE6\x97\xA5\xF0\x9F\x98\x80.mp4";
  const std::filesystem::path path = path_from_text(text);
  // The emoji U+1F600 lies above U+FFFF, so its four UTF-8 bytes F0 9F 98 80 must arrive as the
  // surrogate pair D83D DE00.
  EXPECT_EQ(path.native(), (std::wstring{L"C:\\Vid\u00e9os\\\u65e5"} + wchar_t(0xD83D) +
                            wchar_t(0xDE00) + L".mp4"));
  EXPECT_EQ(path_to_text(path), text);
  // A file name Windows allows but UTF-8 cannot hold: the lone surrogate becomes U+FFFD.
  EXPECT_EQ(path_to_text(std::filesystem::path(std::wstring{L'C', L':', L'\\', 0xDC00})),
            "C:\\\xEF\xBF\xBD");
}

TEST(PathText, NormalizingTurnsEverySlashIntoABackslashAndNothingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"C:/Videos/clip.mp4", "C:\\Videos\\clip.mp4"},
      {"C:\\Videos\\clip.mp4", "C:\\Videos\\clip.mp4"},
      {"//server/share//a/", "\\\\server\\share\\\\a\\"},
      {" c:/My Vault/../Clip.MP4 ", " c:\\My Vault\\..\\Clip.MP4 "},
      {"relative/./\xC3\x84 \xE6\x9D\xB1.flac", "relative\\.\\\xC3\x84 \xE6\x9D\xB1.flac"},
      {"bad:<name>?/x", "bad:<name>?\\x"},
  };
  // The path is streamed so that a failure names its case.
  for (const auto& [path, normalized] : cases) {
    EXPECT_EQ(normalize_separators(path), normalized) << path;
  }
}

}  // namespace
}  // namespace clw::platform
