#include "downloader/download_manager.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

using namespace clw;

// A copy of the manager reaches the same slot: a cancel through it stops the process that a
// download stored through the other, while that download waits for the exit without any lock.
TEST(DownloadManager, CopiesReachOneSlotAndACancelEndsTheStoredProcess) {
  asio::io_context io;
  auto manager = downloader::DownloadManager::create();
  auto copy = manager;
  auto spawned = platform::ChildProcess::spawn(io.get_executor(), "/bin/sleep", {"30"});
  ASSERT_TRUE(spawned) << spawned.error();
  auto child = std::make_shared<platform::ChildProcess>(std::move(*spawned));
  const int pid = child->pid();

  const auto id = manager.active_child->enter();
  manager.active_child->store(id, child);
  EXPECT_EQ(copy.active_child->owner(), id);
  auto download = [&]() -> asio::awaitable<std::expected<int, std::error_code>> {
    auto exit = co_await child->wait();
    EXPECT_EQ(manager.active_child->take_back(id), downloader::DownloadEnd::cancelled);
    manager.active_child->leave(id);
    co_return exit;
  };
  auto exit = asio::co_spawn(io, download(), asio::use_future);
  auto cancelled = asio::co_spawn(io, copy.active_child->cancel(), asio::use_future);
  io.run();
  EXPECT_TRUE(cancelled.get());
  EXPECT_EQ(exit.get(), 128 + SIGKILL);
  EXPECT_NE(::kill(pid, 0), 0) << "the child was killed and reaped";
}

}  // namespace
