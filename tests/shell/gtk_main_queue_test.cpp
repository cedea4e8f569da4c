/*
 * Posts tasks to a GtkMainQueue from the loop's thread and from others, and turns the default GLib
 * context by hand to see when, where and in what order they run. The tests play the UI thread, so
 * nothing runs until they iterate the context. After shut_down() a task is held unrun, and what it
 * owns is released with the queue.
 */
#include "shell/gtk_main_queue.hpp"
#include "shell/ui_thread_check.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using clw::shell::GtkMainQueue;

// Runs the default main context until `done` holds or five seconds pass.
template <class Done>
bool iterate_until(Done done) {
  // Monotonic time is in microseconds. The iterations do not block, so the deadline is still
  // noticed when no task ever arrives.
  const auto deadline = g_get_monotonic_time() + 5 * G_TIME_SPAN_SECOND;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

TEST(GtkMainQueue, TasksFromManyThreadsRunOnTheLoopThreadInPostingOrder) {
  GtkMainQueue queue;
  constexpr int kThreads = 4, kEach = 300;
  // Needs no lock: tasks append to it on the loop thread alone, while the posting threads never
  // touch it.
  std::vector<std::pair<int, int>> ran;
  bool all_on_loop_thread = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      EXPECT_FALSE(queue.on_main_thread());
      for (int i = 0; i < kEach; ++i)
        queue.post([&, t, i] {
          all_on_loop_thread = all_on_loop_thread && queue.on_main_thread();
          ran.emplace_back(t, i);
        });
    });
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(iterate_until([&] { return ran.size() == kThreads * kEach; }));
  EXPECT_TRUE(all_on_loop_thread);
  std::vector<int> next(kThreads, 0);
  // Only the order within one thread is fixed, so thread t's tasks must count up from 0 whatever
  // runs between them.
  for (const auto& [t, i] : ran) EXPECT_EQ(i, next[t]++);
}

TEST(GtkMainQueue, ATaskPostedByATaskRunsAfterTheOnesAlreadyQueued) {
  GtkMainQueue queue;
  std::vector<int> order;
  queue.post([&] {
    order.push_back(1);
    queue.post([&] { order.push_back(3); });
  });
  queue.post([&] { order.push_back(2); });
  ASSERT_TRUE(iterate_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(GtkMainQueue, AfterShutDownNothingRuns) {
  GtkMainQueue queue;
  bool ran = false;
  // One task is pending when the queue shuts down and one comes after it; neither may run.
  queue.post([&] { ran = true; });
  queue.shut_down();
  queue.post([&] { ran = true; });
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(ran);
}

// A task may hold page objects, which only the UI thread may release: one posted from another
// thread once the loop has ended is neither run nor released there, but with the queue.
TEST(GtkMainQueue, ATaskPostedFromAnotherThreadAfterShutDownIsReleasedWithTheQueue) {
  struct Held {
    std::atomic<int>& released;
    const clw::shell::UiThreadCheck check;
    ~Held() {
      if (check.releasing_on_own_thread("a test's page object")) ++released;
    }
  };
  const auto off_thread_before = clw::shell::releases_off_ui_thread();
  std::atomic<int> released{0};
  bool ran = false;
  auto queue = std::make_unique<GtkMainQueue>();
  queue->shut_down();
  // Made on the test's thread, which is therefore the thread where its release counts.
  auto held = std::make_unique<Held>(released);
  // The task is the sole owner of `held`, so dropping the task on the posting thread would release
  // it there.
  std::thread([&] { queue->post([&ran, held = std::move(held)] { ran = true; }); }).join();
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(released.load(), 0);
  queue.reset();
  EXPECT_EQ(released.load(), 1);
  EXPECT_FALSE(ran);
  // The counter is shared by the whole process, so it is compared with its value at the start
  // rather than with zero.
  EXPECT_EQ(clw::shell::releases_off_ui_thread(), off_thread_before);
}

}  // namespace
