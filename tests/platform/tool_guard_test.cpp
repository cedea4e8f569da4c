// Tools end with the program however it ends. A program killed outright (SIGKILL, as the
// out-of-memory killer sends) takes every tool it started, and what those tools started, with it
// within two seconds, for a download's yt-dlp and for a short run alike. The guards that do this
// keep nothing of the program open, and go with their tool when it ends.
#include "platform/child_process.hpp"
#include "platform/tool_run.hpp"

#include "test_support.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clw::platform::ChildProcess;
using clw::platform::run_tool;
using clw::test::TempDir;

// A tool that starts a child of its own, records both ids at "$1" and "$1.child", and waits for
// as long as it is not stopped (or until the file "$1.go" appears).
constexpr const char* tool_with_child =
    "/usr/bin/sleep 300 &\n"
    "echo $! > \"$1.child.tmp\"; mv \"$1.child.tmp\" \"$1.child\"\n"
    "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n"
    "while [ ! -e \"$1.go\" ]; do sleep 0.02; done\n"
    "kill $!\n";

bool exists_within(const fs::path& file, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return fs::exists(file);
}

int recorded_pid(const fs::path& file) {
  int pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// The process's state letter from /proc ('Z' for a zombie); 0 when it is gone.
char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Gone, or a zombie that only waits for its reaper: either way it runs no more.
bool has_ended(int pid) {
  const char state = process_state(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// This process's children, alive or not yet reaped.
std::vector<int> own_children() {
  std::vector<int> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid()) {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

// Stands in for the program: starts a download's yt-dlp and a short run, each with a child,
// and is killed outright once both run. Runs in a forked copy of the test.
[[noreturn]] void start_tools_and_get_killed(const fs::path& dir) {
  asio::io_context io;
  auto download = ChildProcess::spawn(io.get_executor(), dir / "tool", {(dir / "download").string()});
  std::thread([&dir] { (void)run_tool(dir / "tool", {(dir / "inspection").string()}); }).detach();
  for (const char* name : {"download", "download.child", "inspection", "inspection.child"}) {
    if (!exists_within(dir / name, 60s)) std::_Exit(2);
  }
  ::kill(::getpid(), SIGKILL);
  std::_Exit(3);
}

TEST(ToolGuardDeathTest, AProgramKilledOutrightTakesEveryToolAndWhatItStartedWithin2s) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the copy writes into this test's folder
  TempDir dir;
  clw::test::write_script(dir / "tool", tool_with_child);
  EXPECT_EXIT(start_tools_and_get_killed(dir.path()), testing::KilledBySignal(SIGKILL), "");

  const auto killed = std::chrono::steady_clock::now();
  std::vector<int> tools;
  for (const char* name : {"download", "download.child", "inspection", "inspection.child"}) {
    tools.push_back(recorded_pid(dir / name));
    ASSERT_GT(tools.back(), 0) << name;
  }
  const auto all_ended = [&] { return std::ranges::all_of(tools, has_ended); };
  while (!all_ended() && std::chrono::steady_clock::now() - killed < 2s) std::this_thread::sleep_for(10ms);
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_TRUE(has_ended(tools[i])) << "tool process " << i << " (" << tools[i] << ") outlived the program by 2 s";
  }
  for (int pid : tools) {
    if (!has_ended(pid)) ::kill(pid, SIGKILL);
  }
}

// The short name of a process, as killall and pkill match it; empty when it is gone.
std::string process_name(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The parent of a process; 0 when it is gone.
int parent_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  char state = 0;
  int parent = 0;
  return close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// The processes below `root` whose name or command line names them like `root` (the name that
// killall and pkill match, and the program pkill -f matches), `root` first.
std::vector<int> named_like(int root) {
  const std::string name = process_name(root);
  std::vector<int> found{root};
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(id);
    int above = parent_of(pid);
    while (above > 1 && above != root) above = parent_of(above);
    if (above != root) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string program;
    std::getline(cmdline, program, '\0');
    if (process_name(pid) == name || fs::path(program).filename().string().starts_with(name)) found.push_back(pid);
  }
  return found;
}

// Stands in for the program: starts a download's yt-dlp and a short run, each with a child, and
// waits to be killed.
[[noreturn]] void start_tools_and_wait(const fs::path& dir) {
  asio::io_context io;
  auto download = ChildProcess::spawn(io.get_executor(), dir / "tool", {(dir / "download").string()});
  std::thread([&dir] { (void)run_tool(dir / "tool", {(dir / "inspection").string()}); }).detach();
  for (;;) ::pause();
}

// killall, pkill or a task manager's "end all" kill every process of the program's name, in an
// order of their own: the tools must still end with the program.
TEST(ToolGuard, EndingEveryProcessOfTheProgramsNameLeavesNoToolWithin2s) {
  for (const bool program_first : {true, false}) {
    SCOPED_TRACE(program_first ? "the program killed first" : "the program killed last");
    TempDir dir;
    clw::test::write_script(dir / "tool", tool_with_child);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) start_tools_and_wait(dir.path());
    for (const char* name : {"download", "download.child", "inspection", "inspection.child"}) {
      ASSERT_TRUE(exists_within(dir / name, 60s)) << name;
    }
    std::vector<int> victims = named_like(program);
    if (!program_first) std::ranges::reverse(victims);
    for (int pid : victims) ::kill(pid, SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);

    std::vector<int> tools;
    for (const char* name : {"download", "download.child", "inspection", "inspection.child"}) {
      tools.push_back(recorded_pid(dir / name));
    }
    const auto all_ended = [&] { return std::ranges::all_of(tools, has_ended); };
    while (!all_ended() && std::chrono::steady_clock::now() - killed < 2s) std::this_thread::sleep_for(10ms);
    for (int pid : tools) {
      EXPECT_TRUE(has_ended(pid)) << "tool process " << pid << " outlived every process named like the program by 2 s";
      if (!has_ended(pid)) ::kill(pid, SIGKILL);
    }
  }
}

// A guard is a copy of the program: it must let go of everything the program holds, or a pipe
// or lock of the program's would stay open for as long as the tool runs.
TEST(ToolGuard, KeepsNothingOfTheProgramOpen) {
  TempDir dir;
  clw::test::write_script(dir / "tool", tool_with_child);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  asio::io_context io;
  auto download = ChildProcess::spawn(io.get_executor(), dir / "tool", {(dir / "download").string()});
  ASSERT_TRUE(download.has_value()) << download.error();
  auto inspection = std::async(std::launch::async, [&] { return run_tool(dir / "tool", {(dir / "inspection").string()}); });
  ASSERT_TRUE(exists_within(dir / "download", 60s) && exists_within(dir / "inspection", 60s));

  ::close(fds[1]);
  pollfd read_end{fds[0], POLLIN, 0};
  EXPECT_EQ(::poll(&read_end, 1, 10000), 1) << "the write end is still open elsewhere";
  char byte;
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);
  ::close(fds[0]);

  clw::test::write_file(dir / "download.go", "");
  clw::test::write_file(dir / "inspection.go", "");
  auto exit = asio::co_spawn(io, download->wait(), asio::use_future);
  io.run();
  EXPECT_EQ(exit.get(), 0);
  EXPECT_EQ(inspection.get()->exit_code, 0);
}

// When a tool ends, its guard ends and is reaped with it: nothing of either is left.
TEST(ToolGuard, GoesWithItsToolAndLeavesNoProcess) {
  TempDir dir;
  clw::test::write_script(dir / "tool", tool_with_child);
  clw::test::write_file(dir / "download.go", "");
  clw::test::write_file(dir / "inspection.go", "");
  asio::io_context io;
  auto download = ChildProcess::spawn(io.get_executor(), dir / "tool", {(dir / "download").string()});
  ASSERT_TRUE(download.has_value()) << download.error();
  auto exit = asio::co_spawn(io, download->wait(), asio::use_future);
  io.run();
  EXPECT_EQ(exit.get(), 0);
  const auto inspection = run_tool(dir / "tool", {(dir / "inspection").string()});
  ASSERT_TRUE(inspection.has_value()) << inspection.error();
  EXPECT_EQ(own_children(), std::vector<int>{});
}

}  // namespace
