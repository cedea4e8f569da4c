// A claim on a folder: one holder at a time, never through a symbolic link, and it follows the
// folder when a folder above it is renamed, so that the folder is removed where it went.
#include "platform/folder_claim.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace fs = std::filesystem;
using clw::platform::FolderClaim;
using clw::test::TempDir;

TEST(FolderClaim, OneHolderAtATime) {
  TempDir dir;
  fs::create_directory(dir / "work");
  {
    std::error_code ec;
    auto first = FolderClaim::claim(dir / "work", ec);
    ASSERT_TRUE(first.has_value()) << ec.message();
    EXPECT_FALSE(FolderClaim::claim(dir / "work", ec).has_value());
    EXPECT_EQ(ec, std::errc::device_or_resource_busy);
  }
  std::error_code ec;
  EXPECT_TRUE(FolderClaim::claim(dir / "work", ec).has_value()) << "the claim ended with its holder";
}

TEST(FolderClaim, RefusesWhatIsNoFolderOfItsOwn) {
  TempDir dir;
  fs::create_directory(dir / "target");
  fs::create_directory_symlink(dir / "target", dir / "link");
  clw::test::write_file(dir / "file", "x");
  std::error_code ec;
  EXPECT_FALSE(FolderClaim::claim(dir / "missing", ec).has_value());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(FolderClaim::claim(dir / "link", ec).has_value());
  EXPECT_FALSE(FolderClaim::claim(dir / "file", ec).has_value());
}

TEST(FolderClaim, FollowsTheFolderWhenTheFolderAboveIsRenamed) {
  TempDir dir;
  clw::test::write_file(dir / "vault" / "work" / "clip.part", "partial");
  std::error_code ec;
  auto claim = FolderClaim::claim(dir / "vault" / "work", ec);
  ASSERT_TRUE(claim.has_value()) << ec.message();
  EXPECT_TRUE(claim->is_at(dir / "vault" / "work"));

  fs::rename(dir / "vault", dir / "moved");
  EXPECT_FALSE(claim->is_at(dir / "vault" / "work"));
  EXPECT_TRUE(claim->is_at(dir / "moved" / "work"));
  // A folder of the same name made at the old place is another folder.
  fs::create_directories(dir / "vault" / "work");
  EXPECT_FALSE(claim->is_at(dir / "vault" / "work"));

  std::vector<fs::path> removed;
  std::move(*claim).remove_folder([&](const fs::path& where) {
    removed.push_back(where);
    fs::remove_all(where);
  });
  EXPECT_EQ(removed, std::vector<fs::path>{dir / "moved" / "work"});
  EXPECT_FALSE(fs::exists(dir / "moved" / "work"));
  EXPECT_TRUE(fs::exists(dir / "vault" / "work"));
}

TEST(FolderClaim, AFolderDeletedMeanwhileIsLeftAlone) {
  TempDir dir;
  fs::create_directories(dir / "vault" / "work");
  std::error_code ec;
  auto claim = FolderClaim::claim(dir / "vault" / "work", ec);
  ASSERT_TRUE(claim.has_value()) << ec.message();
  fs::remove_all(dir / "vault");
  EXPECT_FALSE(claim->is_at(dir / "vault" / "work"));
  bool called = false;
  std::move(*claim).remove_folder([&](const fs::path&) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
