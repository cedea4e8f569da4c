#include "shell/main_thread.hpp"
#include "support/test_main_queue.hpp"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace {

using namespace clw;
using Folder = std::optional<std::filesystem::path>;

// The UI-thread side hands its value on and drops `done` at once, as a dialog's callback does;
// the awaiting task must still get the value, many times over (a lost or freed result shows
// up within a few rounds).
TEST(OnMainThread, DeliversAValueWhoseDoneIsDroppedRightAfterTheCall) {
  for (int round = 0; round < 50; ++round) {
    auto queue = std::make_shared<test::TestMainQueue>();
    shell::AppHandle app{std::make_shared<shell::AppCore>(queue, 2)};
    std::unique_ptr<shell::MainThreadDone<Folder>> done;
    std::promise<Folder> answer;
    asio::co_spawn(
        app.executor(),
        shell::on_main_thread<Folder>(app, [&](shell::MainThreadDone<Folder> d) {
          done = std::make_unique<shell::MainThreadDone<Folder>>(std::move(d));
        }),
        [&](std::exception_ptr, Folder folder) { answer.set_value(std::move(folder)); });
    ASSERT_TRUE(queue->wait_for_tasks(1));
    queue->drain();
    ASSERT_TRUE(done);
    (*done)(std::filesystem::path("/vault/Ä 東"));
    done.reset();
    auto result = answer.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), std::filesystem::path("/vault/Ä 東")) << "round " << round;
  }
}

}  // namespace
