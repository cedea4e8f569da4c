// pick_download_folder under a real GTK display (Xvfb, no portal: GTK's own dialog, driven by
// the test). The test thread plays the window's thread: it runs GTK's loop and drains the
// application's UI-thread queue.
#include "lib/commands.hpp"

#include "gtk_dialogs.hpp"
#include "support/test_main_queue.hpp"
#include "test_support.hpp"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

const std::string title = "Select Clipwarden Vault Folder";

struct Answer {
  std::atomic<bool> done = false;
  clw::lib::CommandResult result;
  std::thread::id thread;
};

class PickDownloadFolder : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  std::shared_ptr<Answer> start_command() {
    auto answer = std::make_shared<Answer>();
    asio::co_spawn(app.executor(), clw::lib::pick_download_folder(app),
                   [answer](std::exception_ptr, clw::lib::CommandResult result) {
                     answer->result = std::move(result);
                     answer->thread = std::this_thread::get_id();
                     answer->done = true;
                   });
    return answer;
  }

  // The window thread's loop: GTK's events and the application's queued UI work.
  bool run_window_loop_until(const std::function<bool()>& done) {
    return clw::test::run_gtk_loop_until([&] {
      queue->drain();
      return done();
    });
  }

  GtkWindow* wait_for_dialog() {
    std::vector<GtkWindow*> dialogs;
    run_window_loop_until([&] { return !(dialogs = clw::test::visible_file_dialogs_titled(title)).empty(); });
    return dialogs.size() == 1 ? dialogs[0] : nullptr;
  }

  std::shared_ptr<clw::test::TestMainQueue> queue = std::make_shared<clw::test::TestMainQueue>();
  clw::shell::AppHandle app{std::make_shared<clw::shell::AppCore>(queue, 2)};
  clw::test::TempDir dir;
};

TEST_F(PickDownloadFolder, OpensItsDialogOnTheWindowThreadAndCancelAnswersNull) {
  auto answer = start_command();
  ASSERT_TRUE(queue->wait_for_tasks(1));
  EXPECT_TRUE(clw::test::visible_file_dialogs_titled(title).empty()) << "no dialog before the window thread runs";
  GtkWindow* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(dialog), nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(run_window_loop_until([&] { return answer->done.load(); }));
  EXPECT_EQ(answer->result, ordered_json(nullptr));
  EXPECT_NE(answer->thread, std::this_thread::get_id()) << "the command answers from its task";
}

// A name that is no UTF-8 has no text that leads back to it: a look-alike would send downloads to
// another folder, so it is refused with a message.
TEST_F(PickDownloadFolder, AnswersTheChosenFolderAsTextAndRefusesANameThatIsNoText) {
  const struct {
    std::string name;
    clw::lib::CommandResult answer;
  } cases[] = {
      {"My Vault Ä 東京", ordered_json(dir.path().string() + "/My Vault Ä 東京")},
      {"latin1 \xE9t\xE9",
       std::unexpected("The folder " + dir.path().string() +
                       "/latin1 \xEF\xBF\xBDt\xEF\xBF\xBD has a name that is not plain text; rename it or pick another folder")},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    auto answer = start_command();
    GtkWindow* dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(clw::test::choose_folder_in(dialog, folder));
    ASSERT_TRUE(run_window_loop_until([&] { return answer->done.load(); }));
    EXPECT_EQ(answer->result, c.answer);
  }
}

}  // namespace
