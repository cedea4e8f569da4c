#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "lib/default_vault.hpp"
#include "platform/path_text.hpp"

namespace clw::platform {
namespace {

// Wine gives every prefix a Downloads known folder, as Windows does.
TEST(KnownFolders, DownloadsIsTheUsersAbsoluteFolderAndTheVaultIsBesideIt) {
  const auto downloads = user_downloads_folder();
  ASSERT_TRUE(downloads.has_value());
  EXPECT_TRUE(downloads->is_absolute()) << path_to_text(*downloads);
  EXPECT_EQ(downloads->filename(), L"Downloads");

  const std::string vault = lib::default_download_dir();
  EXPECT_EQ(vault, path_to_text(*downloads) + "\\Clipwarden");
  EXPECT_FALSE(std::filesystem::exists(path_from_text(vault)));  // neither made nor checked
}

}  // namespace
}  // namespace clw::platform
