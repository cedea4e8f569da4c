// A download's working folder: a new one each time, and its removal takes all it holds and
// nothing beside it, also when its vault was moved meanwhile. What killed runs left behind goes at
// the next clean-up; a folder that a running download (of this program or another copy) holds stays.
#include "downloader/working_folder.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clw::downloader::remove_abandoned_working_folders;
using clw::downloader::WorkingFolder;
using clw::test::names_in;
using clw::test::TempDir;

TEST(WorkingFolder, EachDownloadGetsANewFolderThatGoesWithEverythingInIt) {
  TempDir vault;
  clw::test::write_file(vault / "Quest.mp4", "the user's");
  fs::path first_path;
  {
    std::error_code ec;
    auto first = WorkingFolder::create(vault.path(), ec);
    auto second = WorkingFolder::create(vault.path(), ec);
    ASSERT_TRUE(first && second) << ec.message();
    first_path = first->path();
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(first->path().parent_path(), vault.path());
    EXPECT_TRUE(first->path().filename().string().starts_with(".clipwarden-"));
    EXPECT_TRUE(fs::is_empty(first->path()));
    clw::test::write_file(first->path() / "Quest.f137.mp4.part-Frag3.part", "x");
    clw::test::write_file(first->path() / "sub" / "deeper.jpg", "x");
    fs::create_symlink(vault / "Quest.mp4", first->path() / "link.mp4");
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_EQ(clw::test::read_file(vault / "Quest.mp4"), "the user's");
  EXPECT_EQ(std::distance(fs::directory_iterator(vault.path()), fs::directory_iterator()), 1);
}

TEST(WorkingFolder, AVaultThatTakesNoFolderGivesTheSystemsError) {
  TempDir dir;
  clw::test::write_file(dir / "not-a-folder", "x");
  std::error_code ec;
  EXPECT_FALSE(WorkingFolder::create(dir / "not-a-folder", ec));
  EXPECT_EQ(ec, std::errc::not_a_directory);
}

TEST(WorkingFolder, TheCleanUpRemovesAbandonedFoldersAndNothingElse) {
  TempDir vault;
  TempDir elsewhere;
  // Left by a killed run: named as working folders are, held by no one.
  clw::test::write_file(vault / ".clipwarden-0a1b2c3d" / "Quest.f137.mp4.part", "partial");
  fs::create_directory(vault / ".clipwarden-ffffffff");
  // Not working folders, or not folders of the vault's own.
  const std::vector<std::string> others = {".clipwarden-notes", ".clipwarden-0A1B2C3D", ".clipwarden-0a1b2c3",
                                           ".clipwarden-0a1b2c3d4", ".clipwarden-0a1b2c3e", ".clipwarden-0a1b2c3f",
                                           "clipwarden-0a1b2c3d", "Quest.mp4"};
  for (const auto& name : others) fs::create_directory(vault / name);
  clw::test::write_file(vault / ".clipwarden-0a1b2c3e" / "keep", "x");
  fs::remove_all(vault / ".clipwarden-0a1b2c3e");
  clw::test::write_file(vault / ".clipwarden-0a1b2c3e", "a file of that name");
  clw::test::write_file(elsewhere / "target" / "precious", "the user's");
  fs::remove(vault / ".clipwarden-0a1b2c3f");
  fs::create_directory_symlink(elsewhere / "target", vault / ".clipwarden-0a1b2c3f");

  std::error_code ec;
  auto running = WorkingFolder::create(vault.path(), ec);
  ASSERT_TRUE(running) << ec.message();
  clw::test::write_file(running->path() / "Running.mp4.part", "in use");

  remove_abandoned_working_folders(vault.path());
  std::vector<std::string> expected = others;
  expected.push_back(running->path().filename().string());
  std::ranges::sort(expected);
  EXPECT_EQ(names_in(vault.path()), expected);
  EXPECT_EQ(clw::test::read_file(running->path() / "Running.mp4.part"), "in use");
  EXPECT_EQ(clw::test::read_file(elsewhere / "target" / "precious"), "the user's");
  running.reset();
  remove_abandoned_working_folders(vault.path());
  EXPECT_EQ(names_in(vault.path()), [&] {
    auto left = others;
    std::ranges::sort(left);
    return left;
  }());
}

// Another copy of the program downloads into the same vault: its folder stays while it runs,
// and goes once that copy was killed outright.
TEST(WorkingFolder, AFolderOfAnotherRunningCopyStaysUntilThatCopyIsKilled) {
  TempDir vault;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other_copy = ::fork();
  ASSERT_GE(other_copy, 0);
  if (other_copy == 0) {
    std::error_code ec;
    auto folder = WorkingFolder::create(vault.path(), ec);
    if (!folder) std::_Exit(2);
    clw::test::write_file(folder->path() / "Theirs.mp4.part", "in use");
    (void)::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(names_in(vault.path()).size(), 1u);

  remove_abandoned_working_folders(vault.path());
  EXPECT_EQ(names_in(vault.path()).size(), 1u) << "a running copy's folder was removed";

  ::kill(other_copy, SIGKILL);
  ASSERT_EQ(::waitpid(other_copy, nullptr, 0), other_copy);
  remove_abandoned_working_folders(vault.path());
  EXPECT_EQ(names_in(vault.path()), std::vector<std::string>{});
}

// The vault renamed, or deleted, while the download runs: the folder is no longer in place, and
// its removal finds it where it went, with one that yt-dlp made again at the old place.
TEST(WorkingFolder, AFolderThatWentWithItsVaultIsRemovedWhereItWent) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "vault deleted" : "vault renamed");
    TempDir dir;
    fs::create_directory(dir / "vault");
    std::error_code ec;
    auto folder = WorkingFolder::create(dir / "vault", ec);
    ASSERT_TRUE(folder) << ec.message();
    const fs::path name = folder->path().filename();
    clw::test::write_file(folder->path() / "Quest.f137.mp4.part", "partial");
    EXPECT_TRUE(folder->in_place());

    if (deleted) {
      fs::remove_all(dir / "vault");
    } else {
      fs::rename(dir / "vault", dir / "moved");
    }
    clw::test::write_file(dir / "vault" / name / "Quest.f140.m4a.part", "made again by yt-dlp");
    EXPECT_FALSE(folder->in_place());
    folder->remove();
    EXPECT_EQ(names_in(dir / "vault"), std::vector<std::string>{});
    if (!deleted) {
      EXPECT_EQ(names_in(dir / "moved"), std::vector<std::string>{});
    }
  }
}

}  // namespace
