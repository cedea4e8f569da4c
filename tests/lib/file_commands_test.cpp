// open_file_path, open_folder_path, locate_file_path and check_files_exist on a test desktop:
// recording default applications, a private session bus with (when a test starts one) a
// stand-in file manager, and a Downloads folder that a test configures or leaves out.
#include "lib/commands.hpp"

#include "desktop_environment.hpp"
#include "helper_process.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using clw::test::HandedOn;
using nlohmann::ordered_json;

namespace {

// GoogleTest takes ownership of the registered environment, so nothing here deletes it. The
// constant exists so that the registration happens during static initialization, before the tests
// run.
const auto* const environment = testing::AddGlobalTestEnvironment(new clw::test::DesktopEnvironment);

const std::string file_not_found = "File not found on disk. It may have been deleted or moved.";
const std::string vault_not_found = "Vault folder not found on disk.";

class FileCommands : public testing::Test {
 protected:
  // The desktop is shared by the tests, so what an earlier one handed on and any Downloads entry
  // are cleared first. The vault's name holds a space and non-ASCII letters on purpose: each path
  // built from it also checks quoting and encoding.
  void SetUp() override {
    desktop().forget_handed_on();
    forget_downloads_folder();
    vault = dir / "Vault Ä 東";
    clip = vault / "clip one.mp4";
    clw::test::write_file(clip, clw::test::binary_content);
  }
  void TearDown() override { forget_downloads_folder(); }

  static const clw::test::TestDesktop& desktop() { return clw::test::DesktopEnvironment::desktop(); }

  // The user's Downloads folder as the XDG user directories name it.
  void set_downloads_folder(const fs::path& folder) const {
    // The folder goes between the quotes as it is, so its name must hold no quote or backslash.
    clw::test::write_file(desktop().config_home() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + folder.string() + "\"\n");
  }
  static void forget_downloads_folder() {
    // With an error code the removal does not throw when it fails, which matters because TearDown
    // calls this too.
    std::error_code ignored;
    fs::remove(desktop().config_home() / "user-dirs.dirs", ignored);
  }

  // The whole record expected after one folder was opened. Comparing complete vectors also catches
  // a second, unwanted hand-over.
  static std::vector<HandedOn> file_manager_got(const fs::path& folder) { return {{"file-manager", folder.string()}}; }

  clw::test::TempDir dir;
  fs::path vault;
  fs::path clip;
};

// The check follows symbolic links and compares names byte for byte. A trailing slash after a
// regular file makes the path false, while a doubled slash between folder and file does no harm.
// In the last case the bytes before the NUL name an existing file or folder, so a check that
// stopped at the NUL would wrongly answer true.
TEST_F(FileCommands, CheckFilesExistAnswersOneFlagPerPathInOrder) {
  fs::create_symlink(clip, dir / "link to clip");
  // The link exists but its target does not, so the expected flag is false.
  fs::create_symlink(dir / "nowhere", dir / "dangling link");
  clw::test::write_file(dir / "back\\slash.mp4", clw::test::binary_content);  // "\" is part of the name here
  const struct {
    std::vector<std::string> paths;
    // The empty case spells out an array because plain {} would build a JSON null.
    ordered_json expected;
  } cases[] = {
      {{clip.string(), vault.string(), (vault / "missing.mp4").string(), ""}, {true, true, false, false}},
      {{}, ordered_json::array()},
      {{(dir / "link to clip").string(), (dir / "dangling link").string()}, {true, false}},
      {{(dir / "back\\slash.mp4").string(), (dir / "back/slash.mp4").string()}, {true, false}},
      {{clip.string() + "/", (vault.string() + "//clip one.mp4")}, {false, true}},
      {{clip.string() + std::string(1, '\0') + "junk", vault.string() + std::string(1, '\0')}, {false, false}},
  };
  for (const auto& c : cases) {
    const auto answer = clw::lib::check_files_exist(c.paths);
    // Dereferencing an answer that holds an error would be undefined, so the test stops here in
    // that case.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.expected) << ordered_json(c.paths).dump();
  }
}

TEST_F(FileCommands, OpenFilePathHandsAnExistingFileOrFolderToTheOpener) {
  const struct {
    fs::path path;
    HandedOn expected;
  } cases[] = {{clip, {"player", clip.string()}}, {vault, {"file-manager", vault.string()}}};
  for (const auto& c : cases) {
    // Each round starts with an empty record, otherwise the wait for one entry would be met by the
    // previous case.
    desktop().forget_handed_on();
    // Success carries no data and is answered as JSON null.
    EXPECT_EQ(clw::lib::open_file_path(c.path.string()), ordered_json(nullptr)) << c.path;
    EXPECT_EQ(desktop().wait_for_handed_on(1), std::vector<HandedOn>{c.expected});
  }
}

// A missing file and an empty path get the command's own message, while a file that exists but has
// no application gets the opener's text.
TEST_F(FileCommands, OpenFilePathFailures) {
  clw::test::write_file(dir / "notes.orphan", clw::test::binary_content);  // no application handles it
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {(vault / "gone.mp4").string(), file_not_found},
      {"", file_not_found},
      {(dir / "notes.orphan").string(), "No application is registered as handling this file"},
  };
  for (const auto& c : cases) EXPECT_EQ(clw::lib::open_file_path(c.path), std::unexpected(c.error)) << c.path;
  // Checked once after the loop: none of the three failures may have reached an application.
  EXPECT_TRUE(desktop().handed_on_when_settled().empty());
}

// Three missing levels are created in one call. The second half shows that a folder which already
// exists is no error.
TEST_F(FileCommands, OpenFolderPathCreatesAMissingFolderAndOpensIt) {
  const fs::path deep = dir / "new vault" / "two" / "three";
  EXPECT_EQ(clw::lib::open_folder_path(deep.string()), ordered_json(nullptr));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(desktop().wait_for_handed_on(1), file_manager_got(deep));

  desktop().forget_handed_on();
  EXPECT_EQ(clw::lib::open_folder_path(vault.string()), ordered_json(nullptr));
  EXPECT_EQ(desktop().wait_for_handed_on(1), file_manager_got(vault));
}

TEST_F(FileCommands, OpenFolderPathHandsOnAFolderThatCannotBeMadeAllTheSame) {
  // The parent is a regular file, so no folder can be created below it. The command still answers
  // success and leaves the rest to the file manager.
  const fs::path impossible = clip / "inside a file";
  EXPECT_EQ(clw::lib::open_folder_path(impossible.string()), ordered_json(nullptr));
  EXPECT_FALSE(fs::exists(impossible));
  EXPECT_EQ(desktop().wait_for_handed_on(1), file_manager_got(impossible));
}

TEST_F(FileCommands, OpenFolderPathRefusesAPathHoldingANulCharacter) {
  // The part before the NUL is a valid path for a new folder. If the NUL merely ended the string,
  // this folder would be created, so its absence below shows that the whole path was refused.
  const std::string truncated = (dir / "made").string();
  EXPECT_EQ(clw::lib::open_folder_path(truncated + std::string(1, '\0') + "rest"),
            std::unexpected(std::string("Invalid argument")));
  EXPECT_FALSE(fs::exists(truncated));
  EXPECT_TRUE(desktop().handed_on_when_settled().empty());
}

TEST_F(FileCommands, LocateFilePathOnAFolderOpensItWithoutSelecting) {
  // The service runs although no call is expected: without it, an attempt to select the folder
  // would go unnoticed.
  clw::test::FakeFileManager file_manager;
  EXPECT_EQ(clw::lib::locate_file_path(vault.string()), ordered_json(nullptr));
  EXPECT_EQ(desktop().wait_for_handed_on(1), file_manager_got(vault));
  EXPECT_TRUE(file_manager.calls().empty());
}

TEST_F(FileCommands, LocateFilePathOnAFileShowsItSelected) {
  clw::test::FakeFileManager file_manager;
  EXPECT_EQ(clw::lib::locate_file_path(clip.string()), ordered_json(nullptr));
  const auto calls = file_manager.calls();
  // Guards the access to calls[0] and also rules out a repeated request.
  ASSERT_EQ(calls.size(), 1u);
  // The URI escapes the UTF-8 bytes and keeps the slashes: the space becomes %20, Ä the two bytes
  // C3 84 and 東 the three bytes E6 9D B1. The temporary folder's own path is inserted unescaped,
  // so it must need no escaping.
  EXPECT_EQ(calls[0].uris,
            std::vector<std::string>{"file://" + dir.path().string() + "/Vault%20%C3%84%20%E6%9D%B1/clip%20one.mp4"});
  // Selecting replaces opening, so the folder must not be opened in addition.
  EXPECT_TRUE(desktop().handed_on_when_settled().empty());
}

// No FakeFileManager is started, so nobody answers on the private bus and the command falls back
// to opening the folder, without a selection.
TEST_F(FileCommands, LocateFilePathOnAFileWithoutAFileManagerServiceOpensItsFolder) {
  EXPECT_EQ(clw::lib::locate_file_path(clip.string()), ordered_json(nullptr));
  EXPECT_EQ(desktop().wait_for_handed_on(1), file_manager_got(vault));
}

TEST_F(FileCommands, LocateFilePathOnAMissingFileOpensTheFolderThatHeldIt) {
  const fs::path downloads = dir / "Downloads";
  fs::create_directories(downloads / "Clipwarden");
  set_downloads_folder(downloads);  // present, but the file's own folder comes first
  // The second path ends in a slash. Its parent must still be the vault: taking only what precedes
  // the last slash would give the missing folder itself.
  for (const std::string& gone : {(vault / "gone.mp4").string(), (vault / "gone folder").string() + "/"}) {
    desktop().forget_handed_on();
    EXPECT_EQ(clw::lib::locate_file_path(gone), ordered_json(nullptr)) << gone;
    EXPECT_EQ(desktop().wait_for_handed_on(1), file_manager_got(vault)) << gone;
  }
}

TEST_F(FileCommands, LocateFilePathFallsBackToTheDefaultVaultWhenItExists) {
  const fs::path downloads = dir / "Downloads";
  const fs::path default_vault = downloads / "Clipwarden";
  fs::create_directories(default_vault);
  set_downloads_folder(downloads);
  // Three ways to have no usable parent: the folder is gone, the path is empty, or it is a bare
  // name without any folder.
  for (const std::string& lost : {(dir / "gone folder" / "gone.mp4").string(), std::string(), std::string("gone.mp4")}) {
    desktop().forget_handed_on();
    EXPECT_EQ(clw::lib::locate_file_path(lost), ordered_json(nullptr)) << lost;
    EXPECT_EQ(desktop().wait_for_handed_on(1), file_manager_got(default_vault)) << lost;
  }
}

TEST_F(FileCommands, LocateFilePathFailsWhenNoFolderIsLeft) {
  const fs::path lost = dir / "gone folder" / "gone.mp4";
  const fs::path downloads = dir / "Downloads";
  fs::create_directories(downloads);
  set_downloads_folder(downloads);  // configured, but holds no Clipwarden folder
  EXPECT_EQ(clw::lib::locate_file_path(lost.string()), std::unexpected(vault_not_found));
  // An empty path ends in the same message as a lost file, because both run out of folders to
  // open.
  EXPECT_EQ(clw::lib::locate_file_path(""), std::unexpected(vault_not_found));
  EXPECT_FALSE(fs::exists(downloads / "Clipwarden")) << "the default vault is not created";

  // No entry: the Downloads folder of the home folder, which holds no Clipwarden folder.
  forget_downloads_folder();
  const clw::test::ScopedEnv home("HOME", (dir / "home").c_str());
  // The folder that was configured before now does hold a default vault. An answer that still used
  // the removed entry would open it instead of failing.
  fs::create_directories(downloads / "Clipwarden");
  EXPECT_EQ(clw::lib::locate_file_path(lost.string()), std::unexpected(vault_not_found));
  EXPECT_TRUE(desktop().handed_on_when_settled().empty());
}

}  // namespace
