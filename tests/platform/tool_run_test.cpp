#include "platform/tool_run.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clw::platform::run_tool;
using clw::platform::ToolStopper;
using clw::test::TempDir;
using clw::test::write_file;
using clw::test::write_script;

TEST(RunTool, CapturesBothOutputsAndTheExitCode) {
  struct Case {
    const char* body;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"echo out; echo err >&2", 0, "out\n", "err\n"},
      {"printf 'no newline'; exit 3", 3, "no newline", ""},
      {"printf '\\377\\000raw' >&2; exit 255", 255, "", std::string("\xFF\0raw", 5)},
      {"echo before; kill -KILL $$", 128 + 9, "before\n", ""},
      {"kill -TERM $$", 128 + 15, "", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_script(dir / "tool", c.body);
    auto result = run_tool(dir / "tool", {});
    ASSERT_TRUE(result.has_value()) << c.body << ": " << result.error();
    EXPECT_EQ(result->exit_code, c.exit_code) << c.body;
    EXPECT_EQ(result->out, c.out) << c.body;
    EXPECT_EQ(result->err, c.err) << c.body;
  }
}

TEST(RunTool, PassesEachArgumentVerbatimWithoutAShell) {
  TempDir dir;
  write_script(dir / "tool", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  const std::vector<std::string> args = {"--version", "two words", "", "$HOME;`id`|*", "-U"};
  auto result = run_tool(dir / "tool", args);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->out, "[--version][two words][][$HOME;`id`|*][-U]");
}

TEST(RunTool, StandardInputIsEmpty) {
  TempDir dir;
  write_script(dir / "tool", "if read line; then echo \"got $line\"; else echo eof; fi");
  auto result = run_tool(dir / "tool", {});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->out, "eof\n");
}

// A program that cannot be executed is a start failure with the system's text, never a child
// that reports exit code 127.
TEST(RunTool, StartFailuresCarryTheSystemErrorText) {
  TempDir dir;
  write_file(dir / "not-executable", "#!/bin/sh\necho hi\n");
  write_script(dir / "bad-interpreter", "");
  write_file(dir / "bad-interpreter", "#!/nonexistent/interpreter\n");
  write_file(dir / "garbage", "\x7f" "ELF garbage that is no program");
  fs::permissions(dir / "garbage", fs::perms::owner_all);
  fs::create_directory(dir / "folder");

  const std::pair<fs::path, std::string> cases[] = {
      {dir / "missing", "No such file or directory"},
      {dir / "not-executable", "Permission denied"},
      {dir / "folder", "Permission denied"},
      {dir / "bad-interpreter", "No such file or directory"},
      {dir / "garbage", "Exec format error"},
      {"", "No such file or directory"},
  };
  for (const auto& [program, text] : cases) {
    auto result = run_tool(program, {"--version"});
    ASSERT_FALSE(result.has_value()) << program << " exited with " << result->exit_code;
    EXPECT_EQ(result.error(), text) << program;
  }
}

// Several megabytes on both pipes at once: a reader that drained one pipe before the other
// would deadlock against a child blocked on the full second pipe.
TEST(RunTool, ReadsLargeOutputOnBothStreamsAtOnce) {
  constexpr std::size_t size = 6 * 1024 * 1024;
  TempDir dir;
  write_script(dir / "tool",
               "head -c " + std::to_string(size) + " /dev/zero | tr '\\000' o &\n"
               "head -c " + std::to_string(size) + " /dev/zero | tr '\\000' e >&2\n"
               "wait\nexit 4");
  auto result = run_tool(dir / "tool", {});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->exit_code, 4);
  EXPECT_EQ(result->out, std::string(size, 'o'));
  EXPECT_EQ(result->err, std::string(size, 'e'));
}

// The pipes of one run must not leak into a child started by another run at the same time,
// or that child would keep them open (and the first run waiting) for as long as it lives.
TEST(RunTool, ConcurrentRunsDoNotInheritEachOthersPipes) {
  TempDir dir;
  const fs::path marker = dir / "first-pipe";
  write_script(dir / "slow",
               "pipe=$(readlink /proc/$$/fd/1)\n"
               "echo \"$pipe\" > '" + marker.string() + ".tmp'\n"
               "mv '" + marker.string() + ".tmp' '" + marker.string() + "'\nsleep 1");
  write_script(dir / "list-fds", "for f in /proc/$$/fd/*; do readlink \"$f\"; done");

  auto slow = std::async(std::launch::async, [&] { return run_tool(dir / "slow", {}); });
  for (int i = 0; i < 2000 && !fs::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string slow_pipe = clw::test::read_file(marker);
  ASSERT_FALSE(slow_pipe.empty());
  slow_pipe.pop_back();  // line feed

  auto listing = run_tool(dir / "list-fds", {});
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_NE(listing->out.find("pipe:"), std::string::npos) << listing->out;  // its own pipes
  EXPECT_EQ(listing->out.find(slow_pipe), std::string::npos) << listing->out;
  auto slow_result = slow.get();
  ASSERT_TRUE(slow_result.has_value());
  EXPECT_EQ(slow_result->exit_code, 0);
}

// Whatever else the program holds open, even without close-on-exec, stays out of the child.
TEST(RunTool, TheChildGetsOnlyItsStandardDescriptors) {
  TempDir dir;
  const fs::path held = dir / "held-open";
  write_file(held, "x");
  const int fd = ::open(held.c_str(), O_RDONLY);  // deliberately inheritable
  ASSERT_GE(fd, 3);
  write_script(dir / "list-fds", "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done");

  auto listing = run_tool(dir / "list-fds", {});
  ::close(fd);
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_NE(listing->out.find("1 pipe:"), std::string::npos) << listing->out;
  EXPECT_EQ(listing->out.find(held.string()), std::string::npos) << listing->out;
}

// A tool that hangs: it records its own id and that of a child it started, then waits for it.
constexpr const char* hanging_tool =
    "echo started >> \"${0%/*}/log\"\n"
    "/usr/bin/sleep 300 &\n"
    "echo $! > \"${0%/*}/child.tmp\"; mv \"${0%/*}/child.tmp\" \"${0%/*}/child\"\n"
    "echo $$ > \"${0%/*}/pid.tmp\"; mv \"${0%/*}/pid.tmp\" \"${0%/*}/pid\"\n"
    "wait\n";

// The id a hanging tool wrote to `file`, once it is there; 0 after thirty seconds without it.
int written_pid(const fs::path& file) {
  for (int i = 0; i < 3000 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
  int pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// Gone, or a zombie that only waits for its reaper: either way it runs no more.
bool has_ended(int pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && text.substr(close + 2, 1) == "Z";
}

// Whether the tool and the child it started both end within ten seconds (a child killed with
// its group is reaped by the system a moment later).
bool tool_and_child_end(const fs::path& dir) {
  const int pid = written_pid(dir / "pid");
  const int child = written_pid(dir / "child");
  if (pid == 0 || child == 0) return false;
  for (int i = 0; i < 1000 && !(has_ended(pid) && has_ended(child)); ++i) std::this_thread::sleep_for(10ms);
  return has_ended(pid) && has_ended(child);
}

// Stopping a run ends its tool and everything the tool started, at once; a run stopped before
// it began never starts its tool. Either way the run fails as stopped.
TEST(RunTool, AStoppedRunEndsWithEverythingItsToolStarted) {
  for (const bool stopped_before_start : {false, true}) {
    SCOPED_TRACE(stopped_before_start ? "stopped before it began" : "stopped while it ran");
    TempDir dir;
    write_script(dir / "tool", hanging_tool);
    auto stopper = std::make_shared<ToolStopper>();
    if (stopped_before_start) stopper->stop();
    auto run = std::async(std::launch::async, [&] { return run_tool(dir / "tool", {}, {.stopper = stopper}); });
    if (!stopped_before_start) {
      ASSERT_NE(written_pid(dir / "pid"), 0) << "the tool did not start";
      stopper->stop();
    }
    // The tool waits for five minutes unless it is stopped.
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "the run outlived its stop";
    const auto result = run.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), clw::platform::tool_run_stopped);
    if (stopped_before_start) {
      EXPECT_FALSE(fs::exists(dir / "log"));
    } else {
      EXPECT_TRUE(tool_and_child_end(dir.path()));
    }
  }
}

// The program's exit stops every tool run at once, and every run that would start afterwards.
// Run in a process of its own, since the exit cannot be undone in this one.
TEST(RunToolDeathTest, TheExitStopsEveryRunAndRefusesLaterOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  write_script(dir / "tool", hanging_tool);
  write_script(dir / "late", "echo started >> \"${0%/*}/late-log\"");
  const auto exit_stops_runs = [&] {
    auto run = std::async(std::launch::async, [&] { return run_tool(dir / "tool", {}); });
    if (written_pid(dir / "pid") == 0) {
      std::cerr << "the tool did not start";
      std::_Exit(2);
    }
    clw::platform::stop_all_tool_runs();
    if (run.wait_for(60s) != std::future_status::ready || run.get().has_value()) {
      std::cerr << "the running tool was not stopped";
      std::_Exit(3);
    }
    if (!tool_and_child_end(dir.path())) {
      std::cerr << "the tool or its child lives on";
      std::_Exit(4);
    }
    const auto late = run_tool(dir / "late", {});
    if (late.has_value() || fs::exists(dir / "late-log")) {
      std::cerr << "a run after the exit began started its tool";
      std::_Exit(5);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(exit_stops_runs(), testing::ExitedWithCode(0), "");
}

}  // namespace
