// A download's working folder: a new one each time, and its removal takes all it holds and
// nothing beside it.
#include "downloader/working_folder.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using clw::downloader::WorkingFolder;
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

}  // namespace
