// The slot that holds the running download: its place is taken when the download is started
// (before its child process exists), the child goes there once it runs, and a cancel stops
// whatever the slot holds. One download runs at a time: a new one stops every older one, which
// no page could follow or stop any more, and starts once they have ended. `Child` is the
// platform's ChildProcess in the program; tests use a stand-in. The slot only ever asks a child
// to terminate, which must be safe while its download waits for its exit on another thread:
//   std::error_code terminate();
//
// The lock guards a few fields and is never held across a wait: a download waits for its
// child's exit without it, so a cancel always gets through, whatever the child does. Every
// download still running is also known for the program's exit, when all of them are stopped.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace clw::downloader {

// Tells the downloads of one run of the program apart.
using DownloadId = std::uint64_t;

// A fresh identity for each download of this run.
inline DownloadId next_download_id() {
  static std::atomic<DownloadId> counter{0};
  return ++counter;
}

// How long a cancel (or the program's exit) waits for a stopped download to finish with its
// process and its files before it answers all the same.
inline constexpr std::chrono::seconds download_stop_bound{10};

// What a download found at its end, once its child had exited.
enum class DownloadEnd {
  own,        // still the slot's download: it reports its own end
  cancelled,  // a cancel, a newer download, the page's end or the exit stopped it: it reports
              // nothing and removes its files
};

template <class Child>
class ChildSlot {
 public:
  ChildSlot() = default;
  ChildSlot(const ChildSlot&) = delete;
  ChildSlot& operator=(const ChildSlot&) = delete;

  // A new download takes the slot before its process exists, so that a cancel that comes at
  // once still reaches it. Every older download still running is stopped as a cancel stops it;
  // the new one waits for them (wait_for_earlier) before it starts its own process.
  DownloadId enter() {
    auto entry = std::make_shared<Entry>();
    entry->owner = next_download_id();
    std::lock_guard lock(mutex_);
    for (const auto& older : running_) stop(*older);
    running_.push_back(entry);
    current_ = entry;
    return entry->owner;
  }

  // True when a cancel has reached the download.
  bool cancelled(DownloadId owner) const {
    std::lock_guard lock(mutex_);
    const auto entry = find(owner);
    return !entry || entry->cancelled;
  }

  // Puts the download's child in its place. When a cancel reached the download first, the
  // child is asked to terminate at once.
  void store(DownloadId owner, std::shared_ptr<Child> child) {
    std::lock_guard lock(mutex_);
    const auto entry = find(owner);
    if (!entry) return;
    entry->child = std::move(child);
    if (entry->cancelled) (void)entry->child->terminate();
  }

  // Once the download's child has exited: how the download ends. The slot lets go of the child
  // and, when it was this download's, is empty afterwards.
  DownloadEnd take_back(DownloadId owner) {
    std::lock_guard lock(mutex_);
    const auto entry = find(owner);
    if (!entry) return DownloadEnd::cancelled;
    entry->child.reset();
    if (current_ == entry) current_.reset();
    return entry->cancelled ? DownloadEnd::cancelled : DownloadEnd::own;
  }

  // The download has finished with its child and its files: it leaves the slot, and whoever
  // stopped it stops waiting. Called once, at the very end of every download.
  void leave(DownloadId owner) {
    std::lock_guard lock(mutex_);
    const auto entry = find(owner);
    if (!entry) return;
    if (current_ == entry) current_.reset();
    std::erase(running_, entry);
  }

  // Stops the slot's download: it is marked cancelled, its child (if it has one yet) is asked to
  // terminate, and the slot is empty. The stopped download's identity, none when the slot was
  // empty. Does not wait, so that the dispatcher can do it the moment a cancel arrives.
  std::optional<DownloadId> stop_current() {
    std::lock_guard lock(mutex_);
    const auto entry = std::exchange(current_, nullptr);
    if (!entry) return std::nullopt;
    stop(*entry);
    return entry->owner;
  }

  // Stops every download still running, as stop_current stops one, and empties the slot: when
  // the page that could follow them has gone, or at the exit. Their identities. Does not wait.
  std::vector<DownloadId> stop_every() {
    std::lock_guard lock(mutex_);
    current_.reset();
    std::vector<DownloadId> owners;
    for (const auto& entry : running_) {
      stop(*entry);
      owners.push_back(entry->owner);
    }
    return owners;
  }

  // Waits, up to `bound`, until every download entered before `owner` has left.
  asio::awaitable<void> wait_for_earlier(DownloadId owner,
                                         std::chrono::steady_clock::duration bound = download_stop_bound) {
    std::vector<DownloadId> earlier;
    {
      std::lock_guard lock(mutex_);
      for (const auto& entry : running_)
        if (entry->owner < owner) earlier.push_back(entry->owner);
    }
    co_await wait_until_left(std::move(earlier), bound);
  }

  // Waits, up to `bound`, until each of these downloads has left.
  asio::awaitable<void> wait_until_left(std::vector<DownloadId> owners,
                                        std::chrono::steady_clock::duration bound = download_stop_bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The end of a download is set by another task; looking every few milliseconds costs nothing
    // next to the process ends it waits for.
    while (!all_left(owners) && std::chrono::steady_clock::now() < deadline) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

  // stop_current, then waits up to `bound` until that download has ended. True when the slot
  // held a download.
  asio::awaitable<bool> cancel(std::chrono::steady_clock::duration bound = download_stop_bound) {
    const auto stopped = stop_current();
    if (!stopped) co_return false;
    std::vector<DownloadId> owners{*stopped};
    co_await wait_until_left(std::move(owners), bound);
    co_return true;
  }

  // At the program's exit: stop_every, then waits up to `bound` until all of them have ended.
  // The number of downloads stopped.
  asio::awaitable<std::size_t> stop_all(std::chrono::steady_clock::duration bound = download_stop_bound) {
    auto owners = stop_every();
    const std::size_t stopped = owners.size();
    co_await wait_until_left(std::move(owners), bound);
    co_return stopped;
  }

  // The identity of the slot's download, if any (for tests and diagnostics).
  std::optional<DownloadId> owner() const {
    std::lock_guard lock(mutex_);
    return current_ ? std::optional<DownloadId>(current_->owner) : std::nullopt;
  }

 private:
  struct Entry {
    DownloadId owner = 0;
    std::shared_ptr<Child> child;  // empty until stored, and again once taken back
    bool cancelled = false;
  };

  std::shared_ptr<Entry> find(DownloadId owner) const {
    const auto it = std::ranges::find_if(running_, [&](const auto& entry) { return entry->owner == owner; });
    return it == running_.end() ? nullptr : *it;
  }

  // Asks once: a stopped download is already on its way out.
  static void stop(Entry& entry) {
    if (std::exchange(entry.cancelled, true)) return;
    if (entry.child) (void)entry.child->terminate();
  }

  bool all_left(const std::vector<DownloadId>& owners) const {
    std::lock_guard lock(mutex_);
    return std::ranges::none_of(owners, [&](DownloadId owner) { return find(owner) != nullptr; });
  }

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> running_;  // every download entered and not yet left
  std::shared_ptr<Entry> current_;               // the one a cancel stops
};

}  // namespace clw::downloader
