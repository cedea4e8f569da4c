#include "downloader/download_manager.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace clw;

TEST(DownloadManager, CopiesReachOneSlotAndACancelEndsTheStoredProcess) {
  asio::io_context io;
  auto manager = downloader::DownloadManager::create();
  auto copy = manager;
  auto child = platform::ChildProcess::spawn(io.get_executor(), "/bin/sleep", {"30"});
  ASSERT_TRUE(child) << child.error();
  const int pid = child->pid();

  auto work = [&]() -> asio::awaitable<std::optional<downloader::DownloadId>> {
    co_await manager.active_child->store(std::move(*child), 5);
    auto seen = co_await copy.active_child->owner();
    EXPECT_TRUE(co_await copy.active_child->cancel());
    co_return seen;
  };
  auto seen = asio::co_spawn(io, work(), asio::use_future);
  io.run();
  EXPECT_EQ(seen.get(), std::optional<downloader::DownloadId>(5));
  EXPECT_NE(::kill(pid, 0), 0) << "the child was killed and reaped";
}

TEST(DownloadManager, TakeBackReportsTheExitCode) {
  asio::io_context io;
  auto manager = downloader::DownloadManager::create();
  auto child = platform::ChildProcess::spawn(io.get_executor(), "/bin/sh", {"-c", "exit 3"});
  ASSERT_TRUE(child) << child.error();
  auto work = [&]() -> asio::awaitable<downloader::TakeBackResult<platform::ChildProcess>> {
    co_await manager.active_child->store(std::move(*child), 9);
    co_return co_await manager.active_child->take_back(9);
  };
  auto result = asio::co_spawn(io, work(), asio::use_future);
  io.run();
  auto taken = result.get();
  EXPECT_TRUE(taken.taken);
  EXPECT_EQ(taken.exit, 3);
}

}  // namespace
