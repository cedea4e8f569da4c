#include "shell/runtime_stop.hpp"
#include "shell/ui_thread_check.hpp"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace clw::shell;

// Stands in for a page's pending reply: made on the test's thread, which plays the UI thread, and
// counted when released there.
struct PageObject {
  explicit PageObject(std::atomic<int>& released) : released(released) {}
  ~PageObject() {
    if (check.releasing_on_own_thread("a test's page object")) ++released;
  }
  std::atomic<int>& released;
  const UiThreadCheck check;
};

// Work on `executor` that holds a page object and, once `go` is set, answers a little later by
// posting the object to the UI queue, as a command's responder does.
void answer_later(const auto& executor, const std::shared_ptr<GtkMainQueue>& queue, std::atomic<bool>& go,
                  std::atomic<int>& released) {
  asio::post(executor, [queue, &go, object = std::make_unique<PageObject>(released)]() mutable {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue->post([object = std::move(object)] {});
  });
}

// The window loop has ended while commands run on the workers and on every tool lane, and more
// wait in line behind them: each answer is released on the UI thread, none on the thread that gave
// it, whether it was answered, still queued on the UI thread or never started.
TEST(RuntimeStop, AnswersGivenWhileTheRuntimeStopsAreReleasedOnTheUiThread) {
  const auto off_thread_before = releases_off_ui_thread();
  auto queue = std::make_shared<GtkMainQueue>();
  auto core = std::make_shared<AppCore>(queue, 4);
  std::atomic<bool> go{false};
  std::atomic<int> released{0};
  int made = 0;
  for (int i = 0; i < 12; ++i, ++made) answer_later(core->pool.get_executor(), queue, go, released);
  for (auto& lane : core->tool_lanes)
    for (int i = 0; i < 4; ++i, ++made) answer_later(lane->get_executor(), queue, go, released);

  go = true;
  stop_runtime(*core, *queue);
  core.reset();
  queue.reset();
  EXPECT_EQ(releases_off_ui_thread(), off_thread_before) << "page objects were released off the UI thread";
  EXPECT_EQ(released.load(), made);
}

}  // namespace
