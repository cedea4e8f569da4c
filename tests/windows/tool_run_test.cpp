#include "platform/tool_run.hpp"

#include <gtest/gtest.h>

#include "platform/process_start_windows.hpp"
#include "test_support.hpp"

namespace clw::platform {
namespace {

TEST(ToolRun, ReportsExitCodeAndBothOutputs) {
  auto result = run_tool(test::test_child_path(),
                         {"out", "version 1\n", "err", "warning\n", "out", "second", "exit", "7"});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->exit_code, 7);
  EXPECT_EQ(result->out, "version 1\nsecond");
  EXPECT_EQ(result->err, "warning\n");
}

TEST(ToolRun, GivesAnEmptyStandardInput) {
  auto result = run_tool(test::test_child_path(), {"stdin"}, {.hide_console = false});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->out, "eof");
}

// The child fills its error pipe first; reading only standard output would wait forever.
TEST(ToolRun, ReadsBothOutputsAtOnce) {
  constexpr std::size_t size = 1 << 20;
  auto result = run_tool(test::test_child_path(), {"flood", std::to_string(size)});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->out.size(), size);
  EXPECT_EQ(result->err.size(), size);
}

TEST(ToolRun, FailsWithTheSystemTextWhenTheProgramIsMissing) {
  auto result = run_tool(test::own_folder() / L"no-such-tool.exe", {"--version"});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("(os error 2)"), std::string::npos) << result.error();
  EXPECT_GT(result.error().size(), std::string("(os error 2)").size());
}

TEST(ToolRun, RefusesAnArgumentWithANulCharacter) {
  auto result = run_tool(test::test_child_path(), {"args", std::string("a\0b", 3)});
  EXPECT_FALSE(result.has_value());
}

// A handle of ours that is marked inheritable (as other code may leave one) stays ours: the
// child gets its three standard handles and nothing else.
TEST(ToolRun, ChildInheritsOnlyItsStandardHandles) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const windows::UniqueHandle event(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.valid());
  const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event.get()));
  auto result = run_tool(test::test_child_path(), {"handle", value});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->out, "closed");
}

TEST(ToolRun, FindsABareNameInTheSystemFolder) {
  auto result = run_tool("cmd", {"/c", "echo", "from_cmd"}, {.hide_console = false});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->out, "from_cmd\r\n");
}

TEST(ToolRun, BareNamesSearchOurFolderButNotTheWorkingFolder) {
  EXPECT_EQ(windows::resolve_program("test_child").value(), test::test_child_path());

  test::TempFolder folder(L"clw-bare-name");
  std::filesystem::copy_file(test::test_child_path(), folder.path() / L"clw_probe.exe");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  auto bare = run_tool("clw_probe", {"exit", "0"});
  auto with_folder = run_tool(folder.path() / L"clw_probe.exe", {"exit", "5"});
  std::filesystem::current_path(previous);

  EXPECT_FALSE(bare.has_value());
  ASSERT_TRUE(with_folder.has_value()) << with_folder.error();
  EXPECT_EQ(with_folder->exit_code, 5);
}

}  // namespace
}  // namespace clw::platform
