// The folder picker under a real GTK display (the test runs under Xvfb, without a portal, so
// GtkFileChooserNative shows GTK's own dialog, which the test drives).
#include "platform/folder_picker.hpp"

#include "gtk_dialogs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace fs = std::filesystem;
using clw::test::run_gtk_loop_until;
using clw::test::visible_file_dialogs_titled;
using clw::test::wait_for_file_dialogs;

namespace {

// What one call of the picker answered. The test and the callback share it, so a late answer still
// finds it alive after a failed assertion has ended the test.
struct Pick {
  bool done = false;
  clw::platform::FolderChoice choice;
};

class FolderPicker : public testing::Test {
 protected:
  // GTK must be initialised before a dialog is made; gtk_init_check reports a missing display as
  // false, where gtk_init would end the process.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  static std::shared_ptr<Pick> start_pick() {
    auto pick = std::make_shared<Pick>();
    // The picker is expected to answer once, and a second answer fails the test even if it brings
    // the same choice.
    clw::platform::show_folder_picker("Pick Me", [pick](clw::platform::FolderChoice choice) {
      EXPECT_FALSE(pick->done) << "answered twice";
      pick->choice = std::move(choice);
      pick->done = true;
    });
    return pick;
  }

  clw::test::TempDir dir;
};

TEST_F(FolderPicker, OpensWithItsTitleUnownedAndNonModalAndCancelAnswersNothing) {
  auto pick = start_pick();
  GtkWindow* dialog = wait_for_file_dialogs("Pick Me");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(dialog), nullptr);
  EXPECT_FALSE(gtk_window_get_modal(dialog));
  // The call returned while its dialog is still open: the answer arrives later, through the GTK
  // loop that the test turns.
  EXPECT_FALSE(pick->done);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(run_gtk_loop_until([&] { return pick->done; }));
  EXPECT_EQ(pick->choice, std::nullopt);
}

TEST_F(FolderPicker, AnswersTheChosenFolder) {
  // The space and the non-ASCII characters show that the path comes back from the dialog
  // unchanged.
  const fs::path folder = dir / "My Vault Ä 東京";
  fs::create_directories(folder);
  auto pick = start_pick();
  GtkWindow* dialog = wait_for_file_dialogs("Pick Me");
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(clw::test::choose_folder_in(dialog, folder));
  ASSERT_TRUE(run_gtk_loop_until([&] { return pick->done; }));
  EXPECT_EQ(pick->choice, folder);
}

TEST_F(FolderPicker, ClosingTheDialogAnswersNothing) {
  auto pick = start_pick();
  GtkWindow* dialog = wait_for_file_dialogs("Pick Me");
  ASSERT_NE(dialog, nullptr);
  // This takes the window's own way of closing, not the Cancel response, and must still end in an
  // empty choice, or a caller would wait for good.
  gtk_window_close(dialog);
  ASSERT_TRUE(run_gtk_loop_until([&] { return pick->done; }));
  EXPECT_EQ(pick->choice, std::nullopt);
}

TEST_F(FolderPicker, TwoCallsOpenTwoDialogsThatAnswerEachForItself) {
  const fs::path folder = dir / "chosen";
  fs::create_directories(folder);
  auto first = start_pick();
  auto second = start_pick();
  ASSERT_NE(wait_for_file_dialogs("Pick Me", 2), nullptr);
  auto dialogs = visible_file_dialogs_titled("Pick Me");

  ASSERT_TRUE(clw::test::choose_folder_in(dialogs[0], folder));
  ASSERT_TRUE(run_gtk_loop_until([&] { return first->done || second->done; }));
  run_gtk_loop_until([] { return false; }, std::chrono::milliseconds(300));  // time for a wrongly shared answer
  // Exactly one call has been answered: both flags set would mean that one dialog answered for
  // both.
  EXPECT_NE(first->done, second->done);
  EXPECT_EQ(visible_file_dialogs_titled("Pick Me"), std::vector<GtkWindow*>{dialogs[1]});

  gtk_dialog_response(GTK_DIALOG(dialogs[1]), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(run_gtk_loop_until([&] { return first->done && second->done; }));
  // Which call owns dialogs[0] is not assumed, so the two picks are told apart by which one holds
  // a folder.
  const auto& chose = first->choice ? first : second;
  const auto& cancelled = first->choice ? second : first;
  EXPECT_EQ(chose->choice, folder);
  EXPECT_EQ(cancelled->choice, std::nullopt);
}

}  // namespace
