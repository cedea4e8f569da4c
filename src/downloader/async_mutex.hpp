// An asynchronous mutex with one permit for coroutines on Asio. Waiting suspends the task, never
// a thread; waiters are served strictly in the order in which they asked (no barging: a release
// hands the permit straight to the oldest waiter). A holder may suspend for as long as it likes
// while holding the lock, for example to wait for a child process to exit.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace clw::downloader {

class AsyncMutex {
 public:
  // Proof of holding the lock; releasing it (destruction or `unlock`) passes the lock on.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const { return mutex_ != nullptr; }
    void unlock() {
      if (auto* mutex = std::exchange(mutex_, nullptr)) mutex->release();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. Resumes on the awaiting coroutine's executor.
  asio::awaitable<Guard> lock() {
    if (auto guard = try_lock()) co_return std::move(*guard);
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) { enqueue(std::move(handler)); }, asio::use_awaitable);
    co_return Guard(this);  // the permit was handed over by `release`
  }

  // The lock when it is free and nobody is waiting; nothing otherwise.
  std::optional<Guard> try_lock() {
    std::lock_guard state(state_mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

 private:
  template <class Handler>
  void enqueue(Handler handler) {
    std::unique_lock state(state_mutex_);
    if (!locked_) {
      locked_ = true;
      state.unlock();
      asio::post(std::move(handler));
      return;
    }
    waiters_.emplace_back([h = std::move(handler)]() mutable { asio::post(std::move(h)); });
  }

  void release() {
    std::unique_lock state(state_mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    state.unlock();
    next();  // the lock stays taken: it now belongs to the oldest waiter
  }

  std::mutex state_mutex_;
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

}  // namespace clw::downloader
