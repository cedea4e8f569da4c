// A UI-thread queue for tests: tasks wait until the test thread drains them.
#pragma once

#include "shell/main_thread_queue.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace clw::test {

class TestMainQueue : public shell::MainThreadQueue {
 public:
  void post(Task task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == owner_; }

  // Runs what is queued now (and what those tasks queue), on the calling thread.
  std::size_t drain() {
    std::size_t ran = 0;
    for (;;) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }

  // Waits until at least `count` tasks are queued, or the timeout passes.
  bool wait_for_tasks(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, timeout, [&] { return tasks_.size() >= count; });
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> tasks_;
};

}  // namespace clw::test
