#include <gtest/gtest.h>

#include "platform/wide_text_windows.hpp"

namespace clw::platform::windows {
namespace {

TEST(WideText, NarrowsUtf16AndReplacesUnpairedSurrogates) {
  struct Case {
    std::wstring utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {L"", ""},
      {L"plain", "plain"},
      {L"caf\u00e9 \u65e5\u672c", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
      {std::wstring{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},  // a pair: U+1F600
      {std::wstring{L'a', 0xD83D}, "a\xEF\xBF\xBD"},       // high at the end
      {std::wstring{0xDE00, L'b'},
       "\xEF\xBF\xBD"
       "b"},  // a lone low
      {std::wstring{0xD83D, L'c'},
       "\xEF\xBF\xBD"
       "c"},                                                                   // high, no low
      {std::wstring{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},              // reversed pair
      {std::wstring{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // high, then a pair
  };
  for (const Case& c : cases) EXPECT_EQ(narrow(c.utf16), c.utf8);
}

TEST(WideText, WidensUtf8AndReplacesInvalidSequences) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"", L""},
      {"C:\\Users\\me", L"C:\\Users\\me"},
      {"\xC3\xA9\xE6\x97\xA5", L"\u00e9\u65e5"},
      {"\xF0\x9F\x98\x80", std::wstring{0xD83D, 0xDE00}},
      {"a\xFF"
       "b",
       L"a\uFFFDb"},
      {"\xE6\x97", L"\uFFFD"},                  // a sequence cut short
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(widen(c.utf8), c.utf16) << c.utf8;
}

}  // namespace
}  // namespace clw::platform::windows
