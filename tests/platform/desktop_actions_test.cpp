// The default-application opener and the file manager's two forms, against a desktop of the
// test's own (recording default applications) and a private session bus.
#include "platform/default_opener.hpp"
#include "platform/file_manager.hpp"

#include "desktop_environment.hpp"
#include "helper_process.hpp"

#include "platform/tool_stop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using clw::test::HandedOn;

namespace {

// Registered during static initialization and owned by GoogleTest from then on.
const auto* const environment = testing::AddGlobalTestEnvironment(new clw::test::DesktopEnvironment);

class DesktopActions : public testing::Test {
 protected:
  // The record of handed-on targets belongs to the shared desktop and outlives a single test, so
  // it is emptied first.
  void SetUp() override {
    desktop().forget_handed_on();
    vault = dir.path() / "Vault Ä 東";
    clip = vault / "clip one.mp4";
    clw::test::write_file(clip, clw::test::binary_content);
  }
  static const clw::test::TestDesktop& desktop() { return clw::test::DesktopEnvironment::desktop(); }

  clw::test::TempDir dir;
  fs::path vault;
  fs::path clip;
};

TEST_F(DesktopActions, OpenerHandsTheTargetToItsDefaultApplication) {
  fs::create_directories(dir / "sub");
  // Needed by the third case, whose relative path must reach the player as the absolute path of
  // the clip.
  clw::test::ScopedWorkingDir in_dir(dir.path());
  const struct {
    fs::path target;
    HandedOn expected;
  } cases[] = {
      {clip, {"player", clip.string()}},
      {vault, {"file-manager", vault.string()}},
      {fs::path("Vault Ä 東") / "clip one.mp4", {"player", clip.string()}},  // relative to the working folder
  };
  for (const auto& c : cases) {
    desktop().forget_handed_on();
    ASSERT_TRUE(clw::platform::open_with_default_application(c.target).has_value()) << c.target;
    EXPECT_EQ(desktop().wait_for_handed_on(1), std::vector<HandedOn>{c.expected}) << c.target;
  }
}

// The opener starts processes, and an ended child that nobody waits for would remain as a zombie
// of this process.
TEST_F(DesktopActions, OpenerLeavesNoUnreapedProcess) {
  ASSERT_TRUE(clw::platform::open_with_default_application(clip).has_value());
  // Waits until the application has recorded the file, so that the pause below starts after the
  // launch.
  ASSERT_EQ(desktop().wait_for_handed_on(1).size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the recorder has ended by now
  EXPECT_TRUE(clw::test::zombie_children().empty());
}

TEST_F(DesktopActions, OpenerFailureCarriesTheOpenersText) {
  const fs::path orphan = dir / "notes.orphan";  // a type no application handles
  clw::test::write_file(orphan, clw::test::binary_content);
  const auto no_handler = clw::platform::open_with_default_application(orphan);
  ASSERT_FALSE(no_handler.has_value());
  EXPECT_EQ(no_handler.error(), "No application is registered as handling this file");

  // Only the path and the system's reason are searched for, so the wording around them may vary.
  const auto missing = clw::platform::open_with_default_application(dir / "gone.mp4");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find((dir / "gone.mp4").string()), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  EXPECT_TRUE(desktop().handed_on_when_settled().empty());
}

// The second folder does not exist and is handed over all the same: creating or checking it is
// left to the caller.
TEST_F(DesktopActions, FolderFormHandsTheFolderToTheFileManagerUnchecked) {
  for (const fs::path& folder : {vault, dir / "not made yet"}) {
    desktop().forget_handed_on();
    ASSERT_TRUE(clw::platform::open_folder_in_file_manager(folder).has_value()) << folder;
    EXPECT_EQ(desktop().wait_for_handed_on(1), (std::vector<HandedOn>{{"file-manager", folder.string()}}));
  }
}

TEST_F(DesktopActions, SelectFormAsksTheFileManagerServiceToShowTheFile) {
  clw::test::FakeFileManager file_manager;
  ASSERT_TRUE(clw::platform::show_file_in_file_manager(clip).has_value());
  const auto calls = file_manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The path arrives as a URI with its UTF-8 bytes escaped, for example the space as %20 and Ä as
  // %C3%84.
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{"file://" + dir.path().string() +
                                                    "/Vault%20%C3%84%20%E6%9D%B1/clip%20one.mp4"});
  EXPECT_EQ(calls[0].startup_id, "");
  EXPECT_TRUE(desktop().handed_on_when_settled().empty());
}

// With no service on the bus, the request still succeeds by opening the folder that holds the
// clip.
TEST_F(DesktopActions, SelectFormWithoutTheServiceOpensTheFilesFolder) {
  ASSERT_TRUE(clw::platform::show_file_in_file_manager(clip).has_value());
  EXPECT_EQ(desktop().wait_for_handed_on(1), (std::vector<HandedOn>{{"file-manager", vault.string()}}));
}

// The program's exit stops a request that the file manager leaves waiting (it would wait 5 s):
// the request ends at once, and no folder opens in its stead. In a child process of its own,
// since the exit is for good; the child ends its helpers (the bus, the file manager) as it ends.
TEST_F(DesktopActions, SelectFormWaitingOnTheServiceEndsAtOnceAtTheExitAndOpensNoFolder) {
  // The child process starts afresh and sets up its own desktop and bus, so stopping all tool runs
  // there does not affect the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Held in an optional so that it can be ended by hand: std::exit does not destroy local objects.
  std::optional<clw::test::FakeFileManager> file_manager(std::in_place, clw::test::FakeFileManager::Answers::never);
  auto exit_stops_the_request = [&] {
    // Each failing step has an exit code of its own, 2 to 4, and prints its reason, so the
    // parent's report tells which step went wrong.
    const auto end = [&](int code, const char* failure) {
      if (failure) std::cerr << failure;
      file_manager.reset();
      std::exit(code);
    };
    // The request blocks while the service stays silent, so it runs on a second thread and this
    // one watches and stops it.
    auto shown = std::async(std::launch::async, [&] { return clw::platform::show_file_in_file_manager(clip); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The stop must come after the request has arrived. Stopped earlier, the test would say
    // nothing about a waiting request.
    while (file_manager->calls().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (file_manager->calls().empty()) end(2, "the request did not reach the file manager");
    clw::platform::stop_all_tool_runs();
    // Two seconds is well below the 5 s the request would wait by itself, so running into that
    // limit does not count as being stopped. get() is reached only when the result is ready, and a
    // result that reports success is a failure here.
    if (shown.wait_for(std::chrono::seconds(2)) != std::future_status::ready || shown.get().has_value())
      end(3, "the request was not stopped");
    // A stopped request must not be taken for an absent service, which would open the folder.
    if (!desktop().handed_on_when_settled().empty()) end(4, "a folder was opened in its stead");
    end(0, nullptr);
  };
  // The empty pattern accepts any error output, so the exit code alone decides.
  EXPECT_EXIT(exit_stops_the_request(), testing::ExitedWithCode(0), "");
}

}  // namespace
