#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>

#include "platform/path_text.hpp"
#include "test_support.hpp"

namespace clw::platform {
namespace {

using namespace std::chrono_literals;

// What this process may add to its peak memory while a child's output passes through two
// readers, whatever the child writes.
constexpr std::size_t peak_memory_bound = 16 * 1024 * 1024;

// Runs one coroutine on a fresh io_context to its end; exceptions reach the test.
template <typename Make>
auto run_coroutine(Make make) {
  asio::io_context io;
  auto future = asio::co_spawn(io, make(io.get_executor()), asio::use_future);
  io.run();
  return future.get();
}

struct Lines {
  std::vector<std::string> text;
  std::vector<bool> cut;  // for each line, whether the reader cut it
};

asio::awaitable<Lines> read_lines(PipeLineReader& reader) {
  Lines lines;
  for (;;) {
    auto result = co_await reader.read_line();
    if (result.status != PipeLineReader::Status::line) break;
    lines.text.push_back(std::move(result.line));
    lines.cut.push_back(result.cut);
  }
  co_return lines;
}

struct Outcome {
  Lines out, err;
  std::expected<int, std::error_code> exit;
};

// Reads both outputs of `child` to their ends, then waits for its exit.
asio::awaitable<Outcome> collect(ChildProcess child) {
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  Outcome outcome;
  // Both at once, as a download reads them: a child may fill either pipe first.
  using namespace asio::experimental::awaitable_operators;
  std::tie(outcome.out, outcome.err) = co_await (read_lines(*out) && read_lines(*err));
  outcome.exit = co_await child.wait();
  co_return outcome;
}

bool process_is_running(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

bool wait_for_process_end(DWORD pid, DWORD milliseconds) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;
  const bool ended = WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// A process held by a handle taken while it runs: its id cannot pass to another process while
// the test looks at it (Wine gives an ended process's id to the next one at once, so a test that
// opened the id again later could wait for, or end, another test's program).
class HeldProcess {
 public:
  explicit HeldProcess(DWORD pid) : handle_(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {}
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  ~HeldProcess() {
    if (!handle_) return;
    if (WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT) TerminateProcess(handle_, 9);
    CloseHandle(handle_);
  }

  bool held() const { return handle_ != nullptr; }
  bool ends_within(DWORD milliseconds) const { return WaitForSingleObject(handle_, milliseconds) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
};

void end_process(DWORD pid) {
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    TerminateProcess(process, 9);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
}

TEST(ChildProcess, ReadsLinesOfBothOutputsAndTheExitCode) {
  const Outcome outcome =
      run_coroutine([](asio::any_io_executor executor) -> asio::awaitable<Outcome> {
        auto child = ChildProcess::spawn(
            executor, test::test_child_path(),
            {"err", "first\nsecond\n", "out", "a\nb\r\n\r\nc\rd\nlast", "exit", "3"});
        if (!child) throw std::runtime_error(child.error());
        co_return co_await collect(std::move(*child));
      });
  EXPECT_EQ(outcome.out.text, (std::vector<std::string>{"a", "b", "", "c\rd", "last"}));
  EXPECT_EQ(outcome.err.text, (std::vector<std::string>{"first", "second"}));
  ASSERT_TRUE(outcome.exit.has_value());
  EXPECT_EQ(*outcome.exit, 3);
}

// Lines longer than the buffer arrive whole up to the bound; beyond it only their start arrives,
// and this process's memory stays within a few bounds whatever the child writes. (Pipes under
// Wine are slow: 40 MB on each output, more than twice the memory bound, keeps the test well
// inside its time limit on a busy machine.)
TEST(ChildProcess, LongLinesArriveWholeUpToTheBoundAndAreCutBeyondIt) {
  struct Case {
    std::size_t written;
    std::size_t kept;
  };
  const Case cases[] = {
      {50'000, 50'000}, {max_line_bytes, max_line_bytes}, {40'000'000, max_line_bytes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::size_t peak_before = test::peak_working_set();
    const Outcome outcome =
        run_coroutine([&](asio::any_io_executor executor) -> asio::awaitable<Outcome> {
          auto child = ChildProcess::spawn(executor, test::test_child_path(),
                                           {"flood", std::to_string(c.written)});
          if (!child) throw std::runtime_error(child.error());
          co_return co_await collect(std::move(*child));
        });
    const std::size_t grown = test::peak_working_set() - peak_before;
    for (const Lines* lines : {&outcome.out, &outcome.err}) {
      ASSERT_EQ(lines->text.size(), 1u);
      EXPECT_TRUE(lines->text[0] == std::string(c.kept, 'x')) << lines->text[0].size() << " bytes";
      EXPECT_EQ(lines->cut[0], c.written > c.kept);
    }
    EXPECT_EQ(outcome.exit.value_or(-1), 0);
    EXPECT_LE(grown, peak_memory_bound) << grown / 1024 << " KiB";
  }
}

TEST(ChildProcess, EachPipeCanBeTakenOnce) {
  asio::io_context io;
  auto child = ChildProcess::spawn(io.get_executor(), test::test_child_path(), {"exit", "0"});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_TRUE(child->take_stdout().has_value());
  EXPECT_FALSE(child->take_stdout().has_value());
  EXPECT_TRUE(child->take_stderr().has_value());
  EXPECT_FALSE(child->take_stderr().has_value());
  EXPECT_TRUE(wait_for_process_end(static_cast<DWORD>(child->pid()), 10000));
}

TEST(ChildProcess, SpawnFailsWithTheSystemText) {
  asio::io_context io;
  auto child =
      ChildProcess::spawn(io.get_executor(), test::own_folder() / L"missing-yt-dlp.exe", {});
  ASSERT_FALSE(child.has_value());
  EXPECT_NE(child.error().find("(os error 2)"), std::string::npos) << child.error();
}

// yt-dlp starts ffmpeg; ending the download must end both.
TEST(ChildProcess, TerminationEndsTheChildAndWhatItStarted) {
  test::TempFolder folder(L"clw-terminate");
  const auto pid_file = folder.path() / L"grandchild.pid";
  DWORD grandchild = 0;
  std::optional<HeldProcess> held_grandchild;
  const auto exit = run_coroutine(
      [&](asio::any_io_executor executor) -> asio::awaitable<std::expected<int, std::error_code>> {
        auto child = ChildProcess::spawn(executor, test::test_child_path(),
                                         {"spawn", path_to_text(pid_file)});
        if (!child) throw std::runtime_error(child.error());
        // The grandchild writes its process id once it runs; starting two programs under Wine
        // on a busy machine can take many seconds.
        asio::steady_timer timer(executor);
        for (int i = 0; i < 1200 && grandchild == 0; ++i) {
          timer.expires_after(50ms);
          co_await timer.async_wait(asio::use_awaitable);
          std::ifstream(pid_file) >> grandchild;
        }
        if (grandchild == 0) throw std::runtime_error("the grandchild did not start");
        held_grandchild.emplace(grandchild);
        EXPECT_FALSE(child->terminate());
        co_return co_await child->wait();
      });
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 1);
  ASSERT_TRUE(held_grandchild->held());
  EXPECT_TRUE(held_grandchild->ends_within(30000));
}

TEST(ChildProcess, ReleasingTheHandleLeavesTheChildRunning) {
  DWORD pid = 0;
  {
    asio::io_context io;
    auto child = ChildProcess::spawn(io.get_executor(), test::test_child_path(), {"wait"});
    ASSERT_TRUE(child.has_value()) << child.error();
    pid = static_cast<DWORD>(child->pid());
    // Released (and ended below) only once it runs: see test_child.cpp.
    auto out = child->take_stdout();
    auto first_line = asio::co_spawn(io, out->read_line(), asio::use_future);
    io.run();
    EXPECT_EQ(first_line.get().line, "waiting");
  }
  Sleep(200);
  EXPECT_TRUE(process_is_running(pid));
  end_process(pid);
}

}  // namespace
}  // namespace clw::platform
