/*
 * Checks how a list of arguments becomes the single command line that Windows hands to a new
 * process. The first two tests compare the text of one quoted argument and of a whole joined line
 * with exact expectations. The last sends arguments through a real child process, so the quoting
 * is also judged by the parser that has to undo it.
 */
#include <gtest/gtest.h>

#include "platform/command_line_windows.hpp"
#include "platform/tool_run.hpp"
#include "test_support.hpp"

namespace clw::platform::windows {
namespace {

// Only an empty argument, a space or a tab brings surrounding quotes; an inner quote alone is just
// escaped. In a\\"b the two backslashes become four, and a fifth escapes the quote.
TEST(CommandLine, QuotesEachArgumentByTheWindowsRules) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"--version", "--version"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(say"hi")", R"(say\"hi\")"},
      {R"(a "b" c)", R"("a \"b\" c")"},
      {R"(C:\dir\)", R"(C:\dir\)"},           // no space: trailing backslash stays single
      {R"(C:\my dir\)", R"("C:\my dir\\")"},  // before the closing quote it doubles
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {R"(a\\"b)", R"(a\\\\\"b)"},  // backslashes before a quote double, plus one
      {R"(\\server\share\a b)", R"("\\server\share\a b")"},
      {"caf\xC3\xA9 au lait", "\"caf\xC3\xA9 au lait\""},
      {"https://youtu.be/x?a=1&b=2", "https://youtu.be/x?a=1&b=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_argument(c.argument), c.quoted) << c.argument;
}

TEST(CommandLine, JoinsProgramOrdinaryAndRawPieces) {
  EXPECT_EQ(
      build_command_line(R"(C:\Program Files\yt-dlp.exe)", ordinary_arguments({"-o", "a b", ""})),
      R"("C:\Program Files\yt-dlp.exe" -o "a b" "")");
  // The true marks a raw piece, which is joined as it stands. Ordinary quoting would wrap it for
  // its space and escape its inner quotes.
  EXPECT_EQ(build_command_line("explorer.exe", {{R"(/select,"C:\a b\c.mp4")", true}}),
            R"(explorer.exe /select,"C:\a b\c.mp4")");
}

// The child's own run time must read back exactly the arguments that were passed.
TEST(CommandLine, ChildReadsBackEveryArgument) {
  const std::vector<std::string> arguments{"args",
                                           "",
                                           "plain",
                                           "two words",
                                           "tab\tin",
                                           R"(q"uote)",
                                           R"(C:\trailing\)",
                                           R"(C:\sp ace\)",
                                           R"(a\\"b c)",
                                           R"(\\)",
                                           "\xC3\xA9\xE6\x97\xA5 x",
                                           "--",
                                           "-starts-with-dash",
                                           R"(")",
                                           R"(\")"};
  auto result = run_tool(test::test_child_path(), arguments);
  ASSERT_TRUE(result.has_value()) << result.error();
  std::string expected;
  // Starts at 1 because "args" selects the child's mode and is not echoed. The empty argument
  // still adds a line feed, so losing it would show.
  for (std::size_t i = 1; i < arguments.size(); ++i) expected += arguments[i] + "\n";
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->out, expected);
}

}  // namespace
}  // namespace clw::platform::windows
