// The folder picker under a real GTK display (the test runs under Xvfb, without a portal, so
// GtkFileChooserNative shows GTK's own dialog, which the test drives).
#include "platform/folder_picker.hpp"

#include "test_support.hpp"

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr auto patience = std::chrono::seconds(10);

// Runs the window thread's loop until `done` holds or the patience runs out.
template <typename Predicate>
bool run_loop_until(Predicate done, std::chrono::milliseconds timeout = patience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<GtkWindow*> visible_dialogs_titled(const std::string& title) {
  std::vector<GtkWindow*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* window_title = gtk_window_get_title(window);
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) && window_title &&
        title == window_title)
      found.push_back(window);
  }
  g_list_free(toplevels);
  return found;
}

struct Pick {
  std::atomic<bool> done = false;
  clw::platform::FolderChoice choice;
  std::thread::id resumed_on;
};

class FolderPicker : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  std::shared_ptr<Pick> start_pick(std::string title) {
    auto pick = std::make_shared<Pick>();
    asio::co_spawn(pool, clw::platform::pick_folder(std::move(title)),
                   [pick](std::exception_ptr, clw::platform::FolderChoice choice) {
                     pick->choice = std::move(choice);
                     pick->resumed_on = std::this_thread::get_id();
                     pick->done = true;
                   });
    return pick;
  }

  GtkWindow* wait_for_dialog(const std::string& title, std::size_t count = 1) {
    std::vector<GtkWindow*> dialogs;
    run_loop_until([&] { return (dialogs = visible_dialogs_titled(title)).size() >= count; });
    return dialogs.size() == count ? dialogs.back() : nullptr;
  }

  // As a user would: go into the folder, then press the accept button.
  static void choose(GtkWindow* dialog, const fs::path& folder) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, folder.c_str()));
    ASSERT_TRUE(run_loop_until([&] {
      gchar* current = gtk_file_chooser_get_current_folder(chooser);
      const bool there = current && folder == current;
      g_free(current);
      return there;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  }

  asio::thread_pool pool{2};
  clw::test::TempDir dir;
};

TEST_F(FolderPicker, OpensWithItsTitleUnownedAndCancelAnswersNothing) {
  auto pick = start_pick("Pick Me");
  // GTK belongs to this thread: nothing appears until its loop runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(visible_dialogs_titled("Pick Me").empty());
  GtkWindow* dialog = wait_for_dialog("Pick Me");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(dialog), nullptr);
  EXPECT_FALSE(gtk_window_get_modal(dialog));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(run_loop_until([&] { return pick->done.load(); }));
  EXPECT_EQ(pick->choice, std::nullopt);
}

TEST_F(FolderPicker, AnswersTheChosenFolder) {
  const fs::path folder = dir / "My Vault Ä 東京";
  fs::create_directories(folder);
  auto pick = start_pick("Pick Me");
  GtkWindow* dialog = wait_for_dialog("Pick Me");
  ASSERT_NE(dialog, nullptr);
  choose(dialog, folder);
  ASSERT_TRUE(run_loop_until([&] { return pick->done.load(); }));
  EXPECT_EQ(pick->choice, folder);
  EXPECT_NE(pick->resumed_on, std::this_thread::get_id()) << "the awaiting task resumes on its own executor";
}

TEST_F(FolderPicker, ClosingTheDialogAnswersNothing) {
  auto pick = start_pick("Pick Me");
  GtkWindow* dialog = wait_for_dialog("Pick Me");
  ASSERT_NE(dialog, nullptr);
  gtk_window_close(dialog);
  ASSERT_TRUE(run_loop_until([&] { return pick->done.load(); }));
  EXPECT_EQ(pick->choice, std::nullopt);
}

TEST_F(FolderPicker, TwoCallsOpenTwoDialogsThatAnswerEachForItself) {
  const fs::path folder = dir / "chosen";
  fs::create_directories(folder);
  auto first = start_pick("Pick Me");
  auto second = start_pick("Pick Me");
  ASSERT_NE(wait_for_dialog("Pick Me", 2), nullptr);
  auto dialogs = visible_dialogs_titled("Pick Me");

  choose(dialogs[0], folder);
  ASSERT_TRUE(run_loop_until([&] { return first->done || second->done; }));
  run_loop_until([] { return false; }, std::chrono::milliseconds(300));  // time for a wrongly shared answer
  EXPECT_NE(first->done.load(), second->done.load());
  EXPECT_EQ(visible_dialogs_titled("Pick Me"), std::vector<GtkWindow*>{dialogs[1]});

  gtk_dialog_response(GTK_DIALOG(dialogs[1]), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(run_loop_until([&] { return first->done && second->done; }));
  const auto& chose = first->choice ? first : second;
  const auto& cancelled = first->choice ? second : first;
  EXPECT_EQ(chose->choice, folder);
  EXPECT_EQ(cancelled->choice, std::nullopt);
}

}  // namespace
