#include "platform/tool_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "platform/path_text.hpp"
#include "platform/process_start_windows.hpp"
#include "test_support.hpp"

namespace clw::platform {
namespace {

using namespace std::chrono_literals;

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

// The id a helper wrote to `file`; 0 when none came within a minute (starting programs under
// Wine on a busy machine can take many seconds).
DWORD written_pid(const std::filesystem::path& file) {
  DWORD pid = 0;
  for (int i = 0; i < 1200 && pid == 0; ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream(file) >> pid;
  }
  return pid;
}

// Stopping a run ends its tool and what the tool started (its job), at once; a run stopped
// before it began never starts its tool. Either way the run fails as stopped. The helpers
// sleep for a minute unless they are ended.
TEST(ToolRun, AStoppedRunEndsWithEverythingItsToolStarted) {
  for (const bool stopped_before_start : {false, true}) {
    SCOPED_TRACE(stopped_before_start ? "stopped before it began" : "stopped while it ran");
    test::TempFolder folder(L"clw-tool-stop");
    const auto pid_file = folder.path() / L"grandchild.pid";
    auto stopper = std::make_shared<ToolStopper>();
    if (stopped_before_start) stopper->stop();
    auto run = std::async(std::launch::async, [&] {
      return run_tool(test::test_child_path(), {"spawn", path_to_text(pid_file)}, {.stopper = stopper});
    });
    windows::UniqueHandle grandchild;
    if (!stopped_before_start) {
      const DWORD pid = written_pid(pid_file);
      ASSERT_NE(pid, 0u) << "the tool did not start its child";
      grandchild = windows::UniqueHandle(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
      ASSERT_TRUE(grandchild.valid());
      stopper->stop();
    }
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "the run outlived its stop";
    const auto result = run.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), tool_run_stopped);
    if (stopped_before_start) {
      EXPECT_FALSE(std::filesystem::exists(pid_file));
    } else {
      EXPECT_EQ(WaitForSingleObject(grandchild.get(), 30000), WAIT_OBJECT_0) << "the tool's child lives on";
      TerminateProcess(grandchild.get(), 9);  // should the test fail, nothing stays behind
    }
  }
}

}  // namespace
}  // namespace clw::platform
