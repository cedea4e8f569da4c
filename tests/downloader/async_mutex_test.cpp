/*
 * Exercises a coroutine mutex whose waiters suspend instead of blocking their thread. A guard
 * holds the mutex until it is unlocked or destroyed, and the next waiter then goes on. Order is
 * checked on a one-thread loop, exclusion on a pool of four threads.
 */
#include "downloader/async_mutex.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

using clw::downloader::AsyncMutex;
using namespace std::chrono_literals;

// Posting to the coroutine's own executor suspends it and queues the rest of it, so work that is
// already waiting gets a turn.
asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(AsyncMutex, WaitersAreServedInTheOrderTheyAsked) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<int> order;
  auto holder = mutex.try_lock();
  ASSERT_TRUE(holder);

  for (int i = 0; i < 8; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      auto guard = co_await mutex.lock();
      order.push_back(i);
      co_await yield_once();  // give later tasks every chance to overtake
    }, asio::detached);
    io.poll();  // task i is now queued behind tasks 0..i-1
  }
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(mutex.try_lock()) << "a free-looking lock must not be taken past queued waiters";
  holder->unlock();
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, HolderMaySuspendWhileOthersWaitWithoutBlockingThreads) {
  asio::io_context io;  // one thread: a blocked thread would deadlock the test
  AsyncMutex mutex;
  std::vector<std::string> events;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    events.push_back("holder in");
    asio::steady_timer exit_wait(io, 30ms);  // stands for waiting on a child's exit
    co_await exit_wait.async_wait(asio::use_awaitable);
    events.push_back("holder out");
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    events.push_back("waiter asks");
    auto guard = co_await mutex.lock();
    events.push_back("waiter in");
  }, asio::detached);
  io.run();
  // The holder gives its thread back during the 30 ms wait, so the waiter's request lands between
  // the holder's two entries. The holder's guard goes when its coroutine ends, after "holder out".
  EXPECT_EQ(events, (std::vector<std::string>{"holder in", "waiter asks", "holder out", "waiter in"}));
}

TEST(AsyncMutex, ExcludesAcrossWorkerThreads) {
  asio::thread_pool pool(4);
  AsyncMutex mutex;
  // These are plain ints, so the mutex alone keeps the four threads from racing on them. A second
  // task let in during the yield would raise inside to 2, and max_inside would keep that.
  int inside = 0, max_inside = 0, total = 0;
  constexpr int kTasks = 400;
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(pool, [&]() -> asio::awaitable<void> {
      auto guard = co_await mutex.lock();
      max_inside = std::max(max_inside, ++inside);
      co_await yield_once();
      ++total;
      --inside;
      ++finished;
    }, asio::detached);
  }
  pool.join();
  EXPECT_EQ(finished.load(), kTasks);
  EXPECT_EQ(total, kTasks);
  EXPECT_EQ(max_inside, 1);
}

TEST(AsyncMutex, MovedGuardReleasesOnce) {
  AsyncMutex mutex;
  {
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard);
    // Both guards are destroyed at the end of the block; the emptied one must not unlock again.
    AsyncMutex::Guard moved = std::move(*guard);
    EXPECT_FALSE(guard->owns_lock());
    EXPECT_TRUE(moved.owns_lock());
    EXPECT_FALSE(mutex.try_lock());
  }
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
