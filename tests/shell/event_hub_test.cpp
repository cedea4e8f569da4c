/*
 * Checks how events travel from emit() to the page. The fixture registers a page sink that records
 * each callback number and event object, and the tests play the UI thread themselves. Emitting
 * only queues the delivery, so a test listens, emits, drains the queue and then looks at
 * `delivered`. The last test sends a coroutine's work through the same queue and waits for its
 * result.
 */
#include "shell/app_handle.hpp"
#include "shell/main_thread.hpp"
#include "support/test_main_queue.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace clw;
using Json = nlohmann::ordered_json;

struct Delivery {
  std::uint64_t callback;
  Json event;
};

struct EventsTest : ::testing::Test {
  std::shared_ptr<test::TestMainQueue> queue = std::make_shared<test::TestMainQueue>();
  // Built from `queue`, so it must stay declared after it: members are initialized in declaration
  // order.
  shell::AppHandle app{std::make_shared<shell::AppCore>(queue, 2)};
  std::vector<Delivery> delivered;

  void SetUp() override {
    // The sink appends without a lock, which holds because it runs inside drain() on the test's
    // own thread.
    app.events().set_page_sink([this](std::uint64_t callback, const Json& event) {
      EXPECT_TRUE(queue->on_main_thread());
      delivered.push_back({callback, event});
    });
  }
};

TEST_F(EventsTest, EveryListenerOfTheNameGetsTheEventObject) {
  const auto a = app.events().listen("download-progress", {}, 10);
  const auto b = app.events().listen("download-progress", {}, 11);
  app.events().listen("other", {}, 12);
  app.emit("download-progress", Json{{"status", "merging"}});
  EXPECT_TRUE(delivered.empty()) << "delivery waits for the UI thread";
  queue->drain();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].callback, 10u);
  // Comparing the dumped text also pins the key order `event`, `id`, `payload`, which ordered_json
  // keeps.
  EXPECT_EQ(delivered[0].event.dump(), R"({"event":"download-progress","id":)" + std::to_string(a) +
                                           R"(,"payload":{"status":"merging"}})");
  EXPECT_EQ(delivered[1].callback, 11u);
  EXPECT_EQ(delivered[1].event["id"], b);

  delivered.clear();
  app.events().unlisten("download-progress", a);
  // An id that no listener holds is ignored and must leave callback 11 registered.
  app.events().unlisten("download-progress", 999);
  app.emit("download-progress", 1);
  queue->drain();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].callback, 11u);
}

TEST_F(EventsTest, EmitsFromManyThreadsArriveInTheOrderEachThreadEmitted) {
  app.events().listen("tick", {}, 1);
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) app.emit("tick", Json{{"thread", t}, {"seq", i}});
    });
  // All emitters finish before the drain, so the full 4 * 500 = 2000 deliveries are queued when it
  // starts.
  for (auto& thread : threads) thread.join();
  queue->drain();
  ASSERT_EQ(delivered.size(), std::size_t(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& d : delivered) {
    const int t = d.event["payload"]["thread"];
    // Threads may interleave freely, so each has its own counter: after seq 0 and 1 from thread 2,
    // next[2] is 2 and the next event of that thread must carry it.
    EXPECT_EQ(d.event["payload"]["seq"], next[t]++);
  }
}

TEST_F(EventsTest, TargetsReachThePageOfWindowMainOnly) {
  app.events().listen("e", {}, 1);
  const std::pair<Json, bool> targets[] = {
      {Json{{"kind", "Any"}}, true},
      {Json{{"kind", "AnyLabel"}, {"label", "main"}}, true},
      {Json{{"kind", "Window"}, {"label", "main"}}, true},
      {Json{{"kind", "WebviewWindow"}, {"label", "other"}}, false},
      {Json{{"kind", "App"}}, false},
  };
  for (const auto& [json, reaches] : targets) {
    delivered.clear();
    auto target = shell::EventTarget::from_json(json);
    ASSERT_TRUE(target) << json.dump();
    app.emit_to(*target, "e", nullptr);
    queue->drain();
    EXPECT_EQ(delivered.size(), reaches ? 1u : 0u) << json.dump();
  }
  // A window target needs its label, an unknown kind is refused, and a bare string is no target.
  EXPECT_FALSE(shell::EventTarget::from_json(Json{{"kind", "Window"}}));
  EXPECT_FALSE(shell::EventTarget::from_json(Json{{"kind", "Nowhere"}}));
  EXPECT_FALSE(shell::EventTarget::from_json(Json("Any")));
}

TEST(EventNames, AllowLettersDigitsAndFourMarks) {
  EXPECT_TRUE(shell::EventHub::valid_event_name("download-progress"));
  EXPECT_TRUE(shell::EventHub::valid_event_name("a/b:c_d-1"));
  EXPECT_FALSE(shell::EventHub::valid_event_name(""));
  EXPECT_FALSE(shell::EventHub::valid_event_name("with space"));
  EXPECT_FALSE(shell::EventHub::valid_event_name("x'); alert(1); //"));
}

TEST_F(EventsTest, ATaskCanAwaitWorkDoneOnTheUiThread) {
  auto result = asio::co_spawn(
      app.executor(),
      shell::on_main_thread<int>(app, [this](shell::MainThreadDone<int> done) {
        EXPECT_TRUE(queue->on_main_thread());
        done(41 + 1);
      }),
      asio::use_future);
  // The coroutine starts on a worker, so its task may not be queued yet; draining too early would
  // run nothing and the wait below would time out.
  ASSERT_TRUE(queue->wait_for_tasks(1));
  queue->drain();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), 42);
}

}  // namespace
