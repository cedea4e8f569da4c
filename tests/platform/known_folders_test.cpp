/*
 * Writes user-dirs.dirs files into temporary folders, points HOME and XDG_CONFIG_HOME at them, and
 * compares the Downloads folder that comes back. Both variables are read anew on each call, so a
 * test sets them first and ScopedEnv keeps them in place for the length of a case. The tests cover
 * the entry's syntax, the fallback when no entry can be used, and where the file is looked for.
 */
#include "platform/known_folders.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using clw::platform::user_downloads_folder;
using clw::test::ScopedEnv;
using clw::test::TempDir;
using clw::test::write_file;

TEST(UserDownloadsFolder, ReadsTheXdgUserDirsFileOnEveryCall) {
  TempDir dir;
  const fs::path home = dir / "home";
  const fs::path config = dir / "config";
  ScopedEnv home_env("HOME", home.c_str());
  ScopedEnv config_env("XDG_CONFIG_HOME", config.c_str());

  // The last valid entry wins, so "first" followed by "second" gives home/second. A value counts
  // only in closed quotes and when it starts with "/" or with $HOME as a whole name: $HOMEX is
  // another variable and falls back to home/Downloads.
  const struct {
    std::string file;
    std::optional<fs::path> expected;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR = \"$HOME/T\xC3\xA9l\xC3\xA9" "chargements\"\n",
       home / "T\xC3\xA9l\xC3\xA9""chargements"},
      {"XDG_DOWNLOAD_DIR=\"/srv/shared downloads/\"", fs::path("/srv/shared downloads/")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/with \\\"quote\\\" and \\$dollar\"", home / "with \"quote\" and $dollar"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"\n", home / "second"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", home},
      // No usable entry: the Downloads folder in the home folder, as xdg-user-dirs makes it.
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"relative/Downloads\"", home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/Downloads\"", home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads", home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated", home / "Downloads"},
      {"XDG_DOWNLOAD_DIRS=\"$HOME/Other\"", home / "Downloads"},
      {"", home / "Downloads"},
  };
  // The file is rewritten between calls in one process, so a result remembered from an earlier row
  // would fail the next one.
  for (const auto& c : cases) {
    write_file(config / "user-dirs.dirs", c.file);
    EXPECT_EQ(user_downloads_folder(), c.expected) << c.file;
  }
  fs::remove(config / "user-dirs.dirs");
  EXPECT_EQ(user_downloads_folder(), home / "Downloads");
}

// Whatever the folder the program starts in, the Downloads folder is a whole path: a $HOME that
// is not one gives way to the account's home folder.
TEST(UserDownloadsFolder, IsAWholePathWithoutUserDirsAndWithAnOddHome) {
  TempDir dir;
  ScopedEnv config_env("XDG_CONFIG_HOME", (dir / "config").c_str());
  // The cast gives the list one element type, as a bare nullptr would not fit beside the strings.
  // The config folder was never made, so no entry can hide the effect of HOME.
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    ScopedEnv home_env("HOME", home);
    const auto folder = user_downloads_folder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute()) << *folder;
    EXPECT_EQ(folder->filename(), "Downloads");
  }
}

TEST(UserDownloadsFolder, FindsTheFileUnderHomeWhenNoConfigFolderIsSet) {
  TempDir dir;
  const fs::path home = dir / "home";
  ScopedEnv home_env("HOME", home.c_str());
  write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  // An empty or relative XDG_CONFIG_HOME counts as unset, and the file is then found in .config
  // under HOME.
  for (const char* config : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    ScopedEnv config_env("XDG_CONFIG_HOME", config);
    EXPECT_EQ(user_downloads_folder(), home / "Downloads") << (config ? config : "(unset)");
  }
}

}  // namespace
