/*
 * Follows downloads through the slot that lets a new one replace the one before. A download enters
 * and becomes the owner, stores its process, takes it back to learn whether it ended on its own or
 * was cancelled, and leaves once its cleanup is done. Cancelling and waiting are coroutines that
 * go on when the downloads concerned have left. The fixture's loop turns only inside settle, so a
 * test decides at which step of a download a waiting coroutine gets to run.
 */
#include "downloader/child_slot.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <vector>

namespace {

using namespace clw::downloader;
using namespace std::chrono_literals;

// Stands in for a child process: counts the termination requests it gets.
struct FakeChild {
  int terminate_calls = 0;
  // Makes terminate report an error; the call is counted all the same.
  bool terminate_fails = false;
  std::error_code terminate() {
    ++terminate_calls;
    return terminate_fails ? std::make_error_code(std::errc::no_such_process) : std::error_code{};
  }
};

struct ChildSlotTest : ::testing::Test {
  asio::io_context io;
  ChildSlot<FakeChild> slot;

  template <class T>
  std::future<T> start(asio::awaitable<T> work) {
    // The coroutine is only queued here: none of it runs until settle turns the loop.
    return asio::co_spawn(io, std::move(work), asio::use_future);
  }
  // Runs the loop until `future` is ready or `timeout` has passed; true when it is ready.
  template <class T>
  bool settle(std::future<T>& future, std::chrono::milliseconds timeout = 2000ms) {
    // An io_context that has run out of work stays stopped and runs nothing more until it is
    // restarted, and a test may settle several times.
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (future.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
      // The short bound brings the loop back to the deadline check even when no handler becomes
      // ready. A timeout cancels nothing: the same future can be settled again later.
      io.run_one_for(5ms);
    }
    return future.wait_for(0s) == std::future_status::ready;
  }
};

TEST_F(ChildSlotTest, ANewDownloadStopsTheOlderOneAndStartsOnceItHasEnded) {
  const auto a = slot.enter();
  auto child_a = std::make_shared<FakeChild>();
  slot.store(a, child_a);
  const auto b = slot.enter();
  EXPECT_NE(a, b);
  EXPECT_EQ(slot.owner(), b);
  EXPECT_EQ(child_a->terminate_calls, 1) << "the older download's process is stopped";
  EXPECT_TRUE(slot.cancelled(a));
  EXPECT_FALSE(slot.cancelled(b));

  auto earlier_left = start(slot.wait_for_earlier(b));
  EXPECT_FALSE(settle(earlier_left, 100ms)) << "the new download waits while the older one removes its files";
  EXPECT_EQ(slot.take_back(a), DownloadEnd::cancelled) << "the older download reports nothing";
  slot.leave(a);
  ASSERT_TRUE(settle(earlier_left));
  EXPECT_EQ(slot.owner(), b) << "the older download's end leaves the slot's download alone";

  auto child_b = std::make_shared<FakeChild>();
  slot.store(b, child_b);
  EXPECT_EQ(child_b->terminate_calls, 0);
  // Taking the child back already gives up ownership, before leave.
  EXPECT_EQ(slot.take_back(b), DownloadEnd::own);
  EXPECT_EQ(slot.owner(), std::nullopt);
  slot.leave(b);

  auto cancelled = start(slot.cancel());
  ASSERT_TRUE(settle(cancelled));
  EXPECT_FALSE(cancelled.get()) << "nothing left to stop";
}

// The page that could follow them has gone: every download still running is stopped at once,
// each asked once, and a download that a later page starts runs on.
TEST_F(ChildSlotTest, StopEveryStopsEachRunningDownloadOnceAndLeavesLaterOnesAlone) {
  const auto a = slot.enter();
  auto child_a = std::make_shared<FakeChild>();
  slot.store(a, child_a);
  const auto b = slot.enter();  // stops a
  auto child_b = std::make_shared<FakeChild>();
  slot.store(b, child_b);

  // Download a was cancelled when b entered but has not left yet, so it is still listed, without a
  // second request to its process.
  EXPECT_EQ(slot.stop_every(), (std::vector<DownloadId>{a, b}));
  EXPECT_EQ(child_a->terminate_calls, 1) << "asked once, when b started";
  EXPECT_EQ(child_b->terminate_calls, 1);
  EXPECT_EQ(slot.owner(), std::nullopt);

  const auto c = slot.enter();
  EXPECT_FALSE(slot.cancelled(c));
  EXPECT_EQ(slot.owner(), c);
  // The two stopped downloads end while c owns the slot; their late ends must not mark c as
  // cancelled.
  for (const auto id : {a, b}) {
    EXPECT_EQ(slot.take_back(id), DownloadEnd::cancelled);
    slot.leave(id);
  }
  slot.store(c, std::make_shared<FakeChild>());
  EXPECT_EQ(slot.take_back(c), DownloadEnd::own);
  slot.leave(c);
}

TEST_F(ChildSlotTest, ACancelBeforeTheProcessIsStoredStopsItWhenItIsStored) {
  const auto id = slot.enter();
  auto cancelled = start(slot.cancel());
  // This turn of the loop is what carries out the cancel; without it the checks below would still
  // find the download as owner.
  EXPECT_FALSE(settle(cancelled, 100ms)) << "the cancel waits for the download to end";
  EXPECT_TRUE(slot.cancelled(id));
  EXPECT_EQ(slot.owner(), std::nullopt);

  auto child = std::make_shared<FakeChild>();
  // The cancel found no process to stop, so store has to do it; otherwise a process launched in
  // that gap would run on.
  slot.store(id, child);
  EXPECT_EQ(child->terminate_calls, 1) << "stopped as soon as it is stored";
  EXPECT_EQ(slot.take_back(id), DownloadEnd::cancelled);
  EXPECT_FALSE(settle(cancelled, 50ms)) << "still removing its files";
  slot.leave(id);
  ASSERT_TRUE(settle(cancelled));
  EXPECT_TRUE(cancelled.get());
}

TEST_F(ChildSlotTest, ACancelAnswersWithinItsBoundWhateverTheDownloadDoes) {
  // The download waits for a child that never exits, holding nothing the cancel needs.
  const auto id = slot.enter();
  auto child = std::make_shared<FakeChild>();
  child->terminate_fails = true;
  slot.store(id, child);
  auto cancelled = start(slot.cancel(300ms));
  // The download does not leave before the cancel answers, so only the 300 ms bound can end the
  // wait. The 5000 ms given here are slack for a slow machine.
  ASSERT_TRUE(settle(cancelled, 5000ms));
  // True means that there was a download to cancel, not that it has ended.
  EXPECT_TRUE(cancelled.get());
  EXPECT_EQ(child->terminate_calls, 1);
  EXPECT_EQ(slot.take_back(id), DownloadEnd::cancelled) << "the late end still learns of the cancel";
  slot.leave(id);
}

TEST_F(ChildSlotTest, StopAllStopsEveryRunningDownloadAndWaitsForAllOfThem) {
  const auto a = slot.enter();
  auto child_a = std::make_shared<FakeChild>();
  slot.store(a, child_a);
  const auto b = slot.enter();  // stops a, which is still removing its files
  // Download b never stores a process, yet it counts as running until it leaves, so stop_all has
  // to wait for it too.
  const auto c = slot.enter();  // stops b before it started
  auto child_c = std::make_shared<FakeChild>();
  slot.store(c, child_c);

  auto stopped = start(slot.stop_all());
  EXPECT_FALSE(settle(stopped, 50ms));
  EXPECT_EQ(child_a->terminate_calls, 1);
  EXPECT_EQ(child_c->terminate_calls, 1);
  for (const auto id : {a, b, c}) {
    EXPECT_EQ(slot.take_back(id), DownloadEnd::cancelled);
    slot.leave(id);
  }
  ASSERT_TRUE(settle(stopped));
  // Counts downloads, not processes: a and b, already cancelled by later entries, and c, though
  // just two processes were ever stored.
  EXPECT_EQ(stopped.get(), 3u);
}

TEST_F(ChildSlotTest, ACancelAfterTheDownloadTookItsChildBackFindsNothing) {
  const auto id = slot.enter();
  auto child = std::make_shared<FakeChild>();
  slot.store(id, child);
  EXPECT_EQ(slot.take_back(id), DownloadEnd::own);
  // The download has not left yet, but it has its result, so the cancel must neither wait for it
  // nor touch its process.
  auto cancelled = start(slot.cancel());
  ASSERT_TRUE(settle(cancelled));
  EXPECT_FALSE(cancelled.get());
  EXPECT_EQ(child->terminate_calls, 0);
  slot.leave(id);
}

// The slot's calls name a download by its id alone, so two downloads with the same id could not be
// told apart.
TEST(DownloadIds, AreNeverRepeated) {
  const auto a = next_download_id(), b = next_download_id();
  EXPECT_NE(a, b);
}

}  // namespace
