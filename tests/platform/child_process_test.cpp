#include "platform/child_process.hpp"

#include "peak_memory.hpp"
#include "test_support.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <fstream>
#include <functional>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clw::platform::ChildProcess;
using clw::platform::PipeLineReader;
using clw::test::TempDir;
using clw::test::write_script;

// What this process may add to its peak memory while 600 MB without a line feed pass through
// two readers.
constexpr std::size_t peak_memory_bound = 16 * 1024 * 1024;

bool process_gone_or_zombie(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto paren = line.rfind(')');
  return paren == std::string::npos || line.substr(paren + 2, 1) == "Z";
}

// An io_context served by a thread of its own for the whole test, as the program's pool is.
class ChildProcessTest : public ::testing::Test {
 protected:
  ChildProcessTest() : guard_(io_.get_executor()), runner_([this] { io_.run(); }) {}
  ~ChildProcessTest() override {
    // A failed test may leave a child running.
    for (pid_t pid : started_) {
      if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
    guard_.reset();
    io_.stop();
    runner_.join();
  }

  template <typename T>
  T run(asio::awaitable<T> task, std::chrono::seconds timeout = 30s) {
    auto done = asio::co_spawn(io_, std::move(task), asio::use_future);
    if (done.wait_for(timeout) != std::future_status::ready) {
      throw std::runtime_error("task did not finish");  // the fixture then stops the loop
    }
    return done.get();
  }

  ChildProcess spawn(const fs::path& program, const std::vector<std::string>& args = {}) {
    auto child = ChildProcess::spawn(io_.get_executor(), program, args);
    if (!child) throw std::runtime_error("spawn failed: " + child.error());
    started_.push_back(child->pid());
    return std::move(*child);
  }

  TempDir dir_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread runner_;
  std::vector<pid_t> started_;
};

struct Lines {
  std::vector<std::string> lines;
  std::vector<bool> cut;  // for each line, whether the reader cut it
  PipeLineReader::Status last = PipeLineReader::Status::line;
};

asio::awaitable<Lines> read_all(PipeLineReader reader) {
  Lines result;
  while (true) {
    auto next = co_await reader.read_line();
    if (next.status != PipeLineReader::Status::line) {
      result.last = next.status;
      co_return result;
    }
    result.lines.push_back(std::move(next.line));
    result.cut.push_back(next.cut);
  }
}

// Reads both pipes concurrently, as a download does, then waits for the exit.
struct Outcome {
  Lines out, err;
  std::expected<int, std::error_code> exit_code;
};

asio::awaitable<Outcome> read_both_and_wait(ChildProcess child) {
  using namespace asio::experimental::awaitable_operators;
  Outcome outcome;
  std::tie(outcome.out, outcome.err) =
      co_await (read_all(*child.take_stdout()) && read_all(*child.take_stderr()));
  outcome.exit_code = co_await child.wait();
  co_return outcome;
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST_F(ChildProcessTest, LinesArriveInOrderOnBothPipesAndTheExitCodeIsSeen) {
  write_script(dir_ / "tool",
               "printf 'one\\ntwo\\r\\na\\rb\\n\\n\\377\\376raw\\r\\r\\n'\n"
               "printf 'e1\\ne2' >&2\n"
               "printf 'tail-without-feed\\r'\nexit 7");
  auto outcome = run(read_both_and_wait(spawn(dir_ / "tool")));
  const std::vector<std::string> out = {"one", "two", "a\rb", "", "\xFF\xFEraw\r",
                                        "tail-without-feed\r"};
  EXPECT_EQ(outcome.out.lines, out);
  EXPECT_EQ(outcome.out.last, PipeLineReader::Status::end);
  EXPECT_EQ(outcome.err.lines, (std::vector<std::string>{"e1", "e2"}));
  ASSERT_TRUE(outcome.exit_code.has_value());
  EXPECT_EQ(*outcome.exit_code, 7);
}

TEST_F(ChildProcessTest, ExitBySignalAndRepeatedWait) {
  write_script(dir_ / "tool", "kill -TERM $$");
  auto child = spawn(dir_ / "tool");
  EXPECT_EQ(child.end_signal(), std::nullopt);  // not yet ended
  EXPECT_EQ(run(child.wait()), 128 + SIGTERM);
  EXPECT_EQ(run(child.wait()), 128 + SIGTERM);
  EXPECT_EQ(child.end_signal(), "SIGTERM (Terminated)");
  EXPECT_EQ(child.terminate(), std::errc::no_such_process);  // nothing left to signal

  // The same code given by the child itself is no signal.
  write_script(dir_ / "exits", "exit " + std::to_string(128 + SIGTERM));
  auto exits = spawn(dir_ / "exits");
  EXPECT_EQ(run(exits.wait()), 128 + SIGTERM);
  EXPECT_EQ(exits.end_signal(), std::nullopt);
}

TEST_F(ChildProcessTest, LongLinesAndLargeOutputOnBothPipes) {
  // The longest line that arrives whole.
  constexpr std::size_t long_line = clw::platform::max_line_bytes;
  write_script(dir_ / "tool",
               "i=0; while [ $i -lt 20000 ]; do echo \"error line $i\"; i=$((i+1)); done >&2 &\n"
               "head -c " + std::to_string(long_line) + " /dev/zero | tr '\\000' x; echo\n"
               "echo after\nwait");
  auto outcome = run(read_both_and_wait(spawn(dir_ / "tool")));
  ASSERT_EQ(outcome.out.lines.size(), 2u);
  EXPECT_EQ(outcome.out.lines[0], std::string(long_line, 'x'));
  EXPECT_EQ(outcome.out.lines[1], "after");
  EXPECT_EQ(outcome.out.cut, (std::vector<bool>{false, false}));
  ASSERT_EQ(outcome.err.lines.size(), 20000u);
  EXPECT_EQ(outcome.err.lines[19999], "error line 19999");
  EXPECT_EQ(outcome.exit_code, 0);
}

// A child that writes hundreds of megabytes without a line feed, on both pipes at once: each
// reader hands out the start of the line, cut before the character that straddles the bound,
// then the next line; what the process holds meanwhile stays within a few line bounds.
TEST_F(ChildProcessTest, EndlessLinesOnBothPipesAreCutAndMemoryStaysBounded) {
  constexpr std::size_t endless = 300'000'000;
  // "x" and then two-byte characters: the bound (an even number) falls inside one of them.
  const std::string endless_line =
      "{ printf x; yes '\303\251' | tr -d '\\n' | head -c " + std::to_string(endless) +
      "; printf '\\nafter\\n'; }";
  write_script(dir_ / "tool", endless_line + " >&2 &\n" + endless_line + "\nwait");
  std::string start = "x";
  while (start.size() + 2 <= clw::platform::max_line_bytes) start += "\xC3\xA9";

  const clw::test::PeakMemoryGrowth growth;
  auto outcome = run(read_both_and_wait(spawn(dir_ / "tool")), 300s);
  const std::size_t grown = growth.bytes();

  for (const Lines* lines : {&outcome.out, &outcome.err}) {
    ASSERT_EQ(lines->lines.size(), 2u);
    EXPECT_TRUE(lines->lines[0] == start) << lines->lines[0].size() << " bytes";
    EXPECT_EQ(lines->lines[1], "after");
    EXPECT_EQ(lines->cut, (std::vector<bool>{true, false}));
  }
  EXPECT_EQ(outcome.exit_code, 0);
  // Two lines of a mebibyte kept by this test and two readers that each hold at most one line
  // bound's worth: a few mebibytes, far from the 600 MB written.
  EXPECT_LE(grown, peak_memory_bound) << grown / 1024 << " KiB";
}

// After a line the caller refuses, the rest is thrown away so the child never blocks on a
// full pipe.
TEST_F(ChildProcessTest, DrainReadsTheRestUntilTheEnd) {
  write_script(dir_ / "tool",
               "printf 'first\\nsecond\\n'; head -c 4000000 /dev/zero; echo; echo done >&2");
  auto child = spawn(dir_ / "tool");
  auto reader = *child.take_stdout();
  auto first = run(reader.read_line());
  EXPECT_EQ(first.line, "first");
  run([&]() -> asio::awaitable<int> {
    co_await reader.drain();
    co_return 0;
  }());
  EXPECT_EQ(run(reader.read_line()).status, PipeLineReader::Status::end);
  EXPECT_EQ(run(child.wait()), 0);
}

TEST_F(ChildProcessTest, EachPipeCanBeTakenOnce) {
  write_script(dir_ / "tool", "exit 0");
  auto child = spawn(dir_ / "tool");
  EXPECT_TRUE(child.take_stdout().has_value());
  EXPECT_FALSE(child.take_stdout().has_value());
  EXPECT_TRUE(child.take_stderr().has_value());
  EXPECT_FALSE(child.take_stderr().has_value());
  EXPECT_EQ(run(child.wait()), 0);
}

TEST_F(ChildProcessTest, StartFailuresCarryTheSystemErrorText) {
  clw::test::write_file(dir_ / "plain-file", "data");
  const std::pair<fs::path, std::string> cases[] = {
      {dir_ / "missing", "No such file or directory"},
      {dir_ / "plain-file", "Permission denied"},
  };
  for (const auto& [program, text] : cases) {
    auto child = ChildProcess::spawn(io_.get_executor(), program, {});
    ASSERT_FALSE(child.has_value()) << program;
    EXPECT_EQ(child.error(), text);
  }
}

// The child's process group is its guard's, apart from ours: stopping it reaches what it
// started and nothing of ours.
TEST_F(ChildProcessTest, InheritsStandardInputAndRunsInAProcessGroupApartFromOurs) {
  write_script(dir_ / "tool",
               "readlink /proc/$$/fd/0 || echo closed; cut -d ' ' -f 5 /proc/$$/stat");
  std::error_code closed;
  const fs::path our_stdin = fs::read_symlink("/proc/self/fd/0", closed);
  auto outcome = run(read_both_and_wait(spawn(dir_ / "tool")));
  ASSERT_EQ(outcome.out.lines.size(), 2u) << outcome.err.lines.size();
  EXPECT_EQ(outcome.out.lines[0], closed ? "closed" : our_stdin.string());
  EXPECT_NE(outcome.out.lines[1], std::to_string(::getpgrp()));
}

// The child ignores its output and would run for a long time; terminating it ends the child
// it started too, which is how ffmpeg under yt-dlp must not outlive a cancelled download.
TEST_F(ChildProcessTest, TerminateEndsTheChildAndWhatItStarted) {
  write_script(dir_ / "tool", "trap '' TERM INT HUP\nsleep 300 &\necho $!\nwait\nsleep 300");
  auto child = spawn(dir_ / "tool");
  auto out = *child.take_stdout();
  auto first = run(out.read_line());
  ASSERT_EQ(first.status, PipeLineReader::Status::line);
  const pid_t grandchild = std::stoi(first.line);
  ASSERT_EQ(::kill(grandchild, 0), 0);

  EXPECT_FALSE(child.terminate());
  EXPECT_EQ(run(child.wait()), 128 + SIGKILL);
  // The grandchild held the pipe too: the end of output shows that it is gone as well.
  EXPECT_EQ(run(out.read_line()).status, PipeLineReader::Status::end);
  EXPECT_TRUE(eventually([&] { return process_gone_or_zombie(grandchild); }));
}

// Dropping the handle leaves the process running; when it ends it is still reaped.
TEST_F(ChildProcessTest, ReleasingTheHandleNeitherKillsNorLeavesAZombie) {
  const fs::path go = dir_ / "go";
  const fs::path alive = dir_ / "alive";
  write_script(dir_ / "tool", "while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done\n"
                              "touch '" + alive.string() + "'");
  pid_t pid;
  {
    auto child = spawn(dir_ / "tool");
    pid = child.pid();
  }
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(::kill(pid, 0), 0) << "released child was stopped";
  clw::test::write_file(go, "");
  EXPECT_TRUE(eventually([&] { return fs::exists(alive); }));
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
      << "released child left a zombie";
}

}  // namespace
