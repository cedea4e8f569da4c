#include "platform/running_copy.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clw::platform::claim_running_copy;
using clw::platform::HandedOver;
using clw::platform::RunningCopy;

constexpr auto kBound = 30s;  // only reached when a test fails
constexpr std::string_view kName = "com.clipwarden.test";

bool readable(int descriptor, std::chrono::milliseconds timeout) {
  pollfd watch{descriptor, POLLIN, 0};
  return ::poll(&watch, 1, static_cast<int>(timeout.count())) == 1;
}

RunningCopy claim_first(const fs::path& folder) {
  auto claim = claim_running_copy(folder, kName, "", kBound);
  if (!claim) throw std::runtime_error(claim.error());
  auto* running = std::get_if<RunningCopy>(&*claim);
  if (!running) throw std::runtime_error("the first start for a folder handed over");
  return std::move(*running);
}

// What the running copy's window loop does for one later start: the startup id it was given.
std::optional<std::string> answer_one_later_start(RunningCopy& running) {
  if (!readable(running.listener(), 30000ms)) return std::nullopt;
  auto start = running.accept_later_start();
  if (!start || !readable(start->descriptor(), 30000ms)) return std::nullopt;
  auto startup_id = start->read_request();
  if (startup_id) start->answer_presented();
  return startup_id;
}

class RunningCopyTest : public ::testing::Test {
 protected:
  clw::test::TempDir temp;
};

TEST_F(RunningCopyTest, LaterStartForTheSameFolderHandsOverWithItsStartupId) {
  // The data folder does not exist yet: the first start creates it.
  const fs::path folder = temp.path() / "data" / "com.clipwarden.app";
  RunningCopy running = claim_first(folder);
  ASSERT_GE(running.listener(), 0);
  auto answered = std::async(std::launch::async, [&] { return answer_one_later_start(running); });

  auto later = claim_running_copy(folder, kName, "desktop_TIME4242", kBound);
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  EXPECT_EQ(answered.get(), "desktop_TIME4242");
}

TEST_F(RunningCopyTest, TheSameFolderThroughALinkIsTheSameCopy) {
  const fs::path folder = temp.path() / "data";
  fs::create_directories(folder);
  fs::create_directory_symlink(folder, temp.path() / "link");
  RunningCopy running = claim_first(folder);
  auto answered = std::async(std::launch::async, [&] { return answer_one_later_start(running); });

  auto later = claim_running_copy(temp.path() / "link", kName, "", kBound);
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  EXPECT_EQ(answered.get(), "");
}

TEST_F(RunningCopyTest, CopiesWithSeparateFoldersRunSideBySide) {
  RunningCopy first = claim_first(temp.path() / "one");
  auto second = claim_running_copy(temp.path() / "two", kName, "", 2s);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(std::holds_alternative<RunningCopy>(*second));
}

TEST_F(RunningCopyTest, AStartWhileTheCopyEndsWaitsAndThenRuns) {
  const fs::path folder = temp.path() / "data";
  auto running = std::make_optional(claim_first(folder));
  running->stop_answering();  // its window loop has ended; it still writes its data
  std::atomic<bool> ended = false;
  std::thread ending([&] {
    std::this_thread::sleep_for(300ms);
    ended = true;
    running.reset();  // the process ends: the lock goes with it
  });

  auto later = claim_running_copy(folder, kName, "", kBound);
  const bool ended_before = ended;
  ending.join();
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_TRUE(std::holds_alternative<RunningCopy>(*later)) << "the later start runs once the folder is free";
  EXPECT_TRUE(ended_before) << "the later start ran while the ending copy still used the folder";
}

TEST_F(RunningCopyTest, ACopyThatDoesNotAnswerIsReportedAfterTheBound) {
  const fs::path folder = temp.path() / "data";
  RunningCopy running = claim_first(folder);  // listens, but its window loop never turns
  const auto started = std::chrono::steady_clock::now();
  auto later = claim_running_copy(folder, kName, "", 500ms);
  ASSERT_FALSE(later.has_value());
  EXPECT_NE(later.error().find("does not answer"), std::string::npos) << later.error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
}

TEST_F(RunningCopyTest, AFolderThatCannotBeCreatedIsAnError) {
  const fs::path file = temp.path() / "file";
  clw::test::write_file(file, "not a folder");
  auto claim = claim_running_copy(file / "data", kName, "", 1s);
  ASSERT_FALSE(claim.has_value());
  EXPECT_NE(claim.error().find((file / "data").string()), std::string::npos) << claim.error();
}

}  // namespace
