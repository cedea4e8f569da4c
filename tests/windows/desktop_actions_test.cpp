#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "platform/default_opener.hpp"
#include "platform/file_manager.hpp"
#include "platform/file_manager_windows.hpp"
#include "platform/folder_picker.hpp"
#include "test_support.hpp"

namespace clw::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ExplorerForms, FolderIsQuotedAndSelectIsRaw) {
  const std::pair<std::string, std::string> folder_cases[] = {
      {"C:\\Videos", "explorer.exe C:\\Videos"},
      {"C:\\My Videos\\", "explorer.exe \"C:\\My Videos\\\\\""},
      {"C:\\a\tb", "explorer.exe \"C:\\a\tb\""},
      {"", "explorer.exe "},  // quoted only for a space or a tab
  };
  for (const auto& [folder, line] : folder_cases) {
    EXPECT_EQ(
        windows::build_command_line("explorer.exe", windows::explorer_folder_arguments(folder)),
        line);
  }
  const std::pair<std::string, std::string> select_cases[] = {
      {"C:\\My Videos\\clip.mp4", "explorer.exe /select,\"C:\\My Videos\\clip.mp4\""},
      {"C:\\a\\", "explorer.exe /select,\"C:\\a\\\""},  // no quoting rule applies to the raw form
  };
  for (const auto& [file, line] : select_cases) {
    EXPECT_EQ(windows::build_command_line("explorer.exe", windows::explorer_select_arguments(file)),
              line);
  }
}

// explorer.exe is replaced by the recording fake beside the test program.
TEST(ExplorerStart, FolderFormReachesExplorerAsOneArgument) {
  test::ExplorerRecorder explorer;
  ASSERT_TRUE(open_folder_in_file_manager(L"C:\\My Videos\\Caf\u00e9\\").has_value());
  EXPECT_TRUE(explorer.started_with_ending(" \"C:\\My Videos\\Caf\xC3\xA9\\\\\""));
  ASSERT_TRUE(open_folder_in_file_manager(L"").has_value());
  EXPECT_TRUE(explorer.started_with_ending("explorer.exe "));
}

TEST(ExplorerStart, SelectFormReachesExplorerUnchanged) {
  test::ExplorerRecorder explorer;
  ASSERT_TRUE(show_file_in_file_manager(L"C:\\My Videos\\clip 1.mp4").has_value());
  EXPECT_TRUE(explorer.started_with_ending(" /select,\"C:\\My Videos\\clip 1.mp4\""));
}

TEST(DefaultOpener, FailsWithTheSystemTextForAMissingFile) {
  const auto opened = open_with_default_application(test::own_folder() / L"no such file.mp4");
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("(os error 2)"), std::string::npos) << opened.error();
}

// A program is its own default application; that needs no desktop.
TEST(DefaultOpener, SucceedsOnceTheTargetIsHandedOn) {
  EXPECT_TRUE(open_with_default_application(test::test_child_path()).has_value());
}

// Whether this thread can make a message-only window. Under Wine without a display, on a busy
// machine, now and then no thread of a process can: Wine's desktop was not ready for it in time.
bool thread_makes_message_windows() {
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window) DestroyWindow(window);
  return window != nullptr;
}

// Without a desktop the dialog cannot be shown; the answer must still come, once, as "nothing",
// on the calling thread: from inside its message loop, or at once when the thread has no window to
// take an answer later.
TEST(FolderPicker, AnswersOnTheCallingThreadsLoop) {
  const bool answers_later = thread_makes_message_windows();
  const DWORD caller = GetCurrentThreadId();
  int answers = 0;
  DWORD answering_thread = 0;
  FolderChoice choice = fs::path(L"unset");
  show_folder_picker("Select Clipwarden Vault Folder", [&](FolderChoice closed) {
    ++answers;
    answering_thread = GetCurrentThreadId();
    choice = std::move(closed);
  });
  if (answers_later) {
    EXPECT_EQ(answers, 0);  // it returns at once
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    MSG message;
    while (answers == 0 && std::chrono::steady_clock::now() < deadline) {
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
  } else {
    std::cout << "This thread can make no message-only window here: the answer comes at once.\n";
  }
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(answering_thread, caller);
  EXPECT_EQ(choice, std::nullopt);
}

}  // namespace
}  // namespace clw::platform
