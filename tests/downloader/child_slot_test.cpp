#include "downloader/child_slot.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace clw::downloader;

// Stands in for a child process: records what was asked of it and exits when told to.
struct FakeChild {
  struct Shared {
    explicit Shared(asio::io_context& io) : exited(io, asio::steady_timer::time_point::max()) {}
    asio::steady_timer exited;
    int exit_code = 0;
    bool has_exited = false;
    bool terminate_fails = false;
    int terminate_calls = 0;
    int wait_calls = 0;
    std::vector<std::string>* log = nullptr;
    std::string name;
  };
  std::shared_ptr<Shared> shared;

  std::error_code terminate() {
    ++shared->terminate_calls;
    if (shared->log) shared->log->push_back(shared->name + " terminate");
    if (shared->terminate_fails) return std::make_error_code(std::errc::no_such_process);
    exit_now(137);
    return {};
  }
  asio::awaitable<std::expected<int, std::error_code>> wait() {
    ++shared->wait_calls;
    if (!shared->has_exited) co_await shared->exited.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (shared->log) shared->log->push_back(shared->name + " exited");
    co_return shared->exit_code;
  }
  void exit_now(int code) {
    shared->exit_code = code;
    shared->has_exited = true;
    shared->exited.cancel();
  }
};

struct ChildSlotTest : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<ChildSlot<FakeChild>> slot = std::make_shared<ChildSlot<FakeChild>>();
  std::vector<std::string> log;

  FakeChild child(std::string name) {
    auto shared = std::make_shared<FakeChild::Shared>(io);
    shared->log = &log;
    shared->name = std::move(name);
    return FakeChild{shared};
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    auto future = asio::co_spawn(io, std::move(work), asio::use_future);
    io.restart();
    io.run();
    return future.get();
  }
};

TEST_F(ChildSlotTest, TakeBackWaitsForTheOwnChildOnly) {
  auto first = child("first");
  run(slot->store(first, 1));

  EXPECT_FALSE(run(slot->take_back(2)).taken) << "another download's entry stays in the slot";
  EXPECT_EQ(run(slot->owner()), std::optional<DownloadId>(1));

  first.exit_now(3);
  auto result = run(slot->take_back(1));
  EXPECT_TRUE(result.taken);
  EXPECT_EQ(result.exit, 3);
  EXPECT_EQ(run(slot->owner()), std::nullopt);
  EXPECT_FALSE(run(slot->take_back(1)).taken) << "taken once only";
}

TEST_F(ChildSlotTest, StoreReplacesWithoutStoppingTheOldChild) {
  auto first = child("first");
  run(slot->store(first, 1));
  run(slot->store(child("second"), 2));
  EXPECT_EQ(first.shared->terminate_calls, 0);
  EXPECT_EQ(run(slot->owner()), std::optional<DownloadId>(2));
}

TEST_F(ChildSlotTest, CancelTerminatesAndWaitsOnlyWhenTheRequestSucceeded) {
  EXPECT_FALSE(run(slot->cancel())) << "empty slot";

  auto ok = child("ok");
  run(slot->store(ok, 1));
  EXPECT_TRUE(run(slot->cancel()));
  EXPECT_EQ(ok.shared->terminate_calls, 1);
  EXPECT_EQ(ok.shared->wait_calls, 1);

  auto refused = child("refused");
  refused.shared->terminate_fails = true;
  run(slot->store(refused, 2));
  EXPECT_TRUE(run(slot->cancel()));
  EXPECT_EQ(refused.shared->wait_calls, 0);
  EXPECT_EQ(run(slot->owner()), std::nullopt);
}

TEST_F(ChildSlotTest, CancelDuringTakeBackWaitsForTheLockAndFindsTheSlotEmpty) {
  auto own = child("own");
  run(slot->store(own, 7));
  auto copy = slot;  // a second holder of the shared handle reaches the same slot
  std::optional<TakeBackResult<FakeChild>> taken;
  std::optional<bool> cancelled;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { taken = co_await slot->take_back(7); }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    cancelled = co_await copy->cancel();
    log.push_back("cancel done");
  }, asio::detached);
  io.restart();
  io.poll();
  EXPECT_FALSE(cancelled) << "cancel must wait while take-back holds the lock";
  own.exit_now(0);
  io.run();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->taken);
  EXPECT_EQ(cancelled, false);
  EXPECT_EQ(own.shared->terminate_calls, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"own exited", "cancel done"}));
}

TEST(DownloadIds, AreNeverRepeated) {
  const auto a = next_download_id(), b = next_download_id();
  EXPECT_NE(a, b);
}

}  // namespace
