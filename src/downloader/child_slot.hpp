// The slot that holds the child process of the running download together with the identity of
// the download that stored it, reached only through one asynchronous lock. `Child` is the
// platform's ChildProcess in the program; tests use a stand-in with the same two operations:
//   std::error_code terminate();
//   asio::awaitable<std::expected<int, std::error_code>> wait();
#pragma once

#include "downloader/async_mutex.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <system_error>
#include <utility>

namespace clw::downloader {

// Tells the downloads of one run of the program apart.
using DownloadId = std::uint64_t;

// A fresh identity for each download of this run.
inline DownloadId next_download_id() {
  static std::atomic<DownloadId> counter{0};
  return ++counter;
}

// What a download's take-back found.
template <class Child>
struct TakeBackResult {
  // False when the slot was empty (a cancel took the child) or held another download's entry.
  bool taken = false;
  // When taken: the exit code, or why waiting for the exit failed.
  std::expected<int, std::error_code> exit = std::unexpected(std::error_code{});
};

template <class Child>
class ChildSlot {
 public:
  struct Entry {
    Child child;
    DownloadId owner;
  };

  ChildSlot() = default;
  ChildSlot(const ChildSlot&) = delete;
  ChildSlot& operator=(const ChildSlot&) = delete;

  AsyncMutex& mutex() { return mutex_; }

  // Puts a new download's child into the slot. An entry still stored there is dropped from the
  // slot without its process being stopped.
  asio::awaitable<void> store(Child child, DownloadId owner) {
    auto guard = co_await mutex_.lock();
    entry_.reset();
    entry_.emplace(Entry{std::move(child), owner});
  }

  // At the end of a download's output: when the slot holds this download's own entry, takes the
  // child out and waits for its exit while still holding the lock.
  asio::awaitable<TakeBackResult<Child>> take_back(DownloadId owner) {
    auto guard = co_await mutex_.lock();
    if (!entry_ || entry_->owner != owner) co_return TakeBackResult<Child>{};
    Child child = std::move(entry_->child);
    entry_.reset();
    auto exit = co_await child.wait();
    co_return TakeBackResult<Child>{true, std::move(exit)};
  }

  // Takes out whatever child the slot holds and asks it to terminate; only when that request
  // succeeded, waits for its exit. The lock is held throughout. True when there was a child.
  asio::awaitable<bool> cancel() {
    auto guard = co_await mutex_.lock();
    if (!entry_) co_return false;
    Child child = std::move(entry_->child);
    entry_.reset();
    if (!child.terminate()) (void)co_await child.wait();
    co_return true;
  }

  // The identity of the stored entry, if any (for tests and diagnostics).
  asio::awaitable<std::optional<DownloadId>> owner() {
    auto guard = co_await mutex_.lock();
    co_return entry_ ? std::optional<DownloadId>(entry_->owner) : std::nullopt;
  }

 private:
  AsyncMutex mutex_;
  std::optional<Entry> entry_;
};

}  // namespace clw::downloader
