// The download engine's path handling with Windows paths: separators, text beyond ASCII, the
// length of the whole path, a move into the vault that never replaces a file, and the clean-up
// of working folders that killed runs left.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "downloader/download_command_line.hpp"
#include "downloader/final_file.hpp"
#include "downloader/working_folder.hpp"
#include "platform/folder_claim.hpp"
#include "platform/file_move.hpp"
#include "platform/file_names.hpp"
#include "platform/path_text.hpp"
#include "test_support.hpp"

namespace clw::downloader {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WindowsDownloadCommandLine, NamesNoFolderInTheTemplateAndFindsFfmpegsFolder) {
  const DownloadRequest request{.url = "https://youtu.be/x",
                                .quality = "720",
                                .is_audio = false,
                                .format = "mp4",
                                .output_dir = "C:\\Users\\Jos\xC3\xA9\\50% off $HOME\\Clipwarden\\"};
  const auto args = download_arguments("D:\\Tools \xE6\x97\xA5\\ffmpeg.exe", request, 203);
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(args[0], "--ffmpeg-location");
  EXPECT_EQ(args[1], "D:\\Tools \xE6\x97\xA5");
  EXPECT_EQ(args[2], "-o");
  // yt-dlp runs in the working folder: no vault name, with its "%" or "$", reaches the template.
  EXPECT_EQ(args[3], "%(clipwarden_file_title).148B.%(ext)s");
  // No %APPDATA%\yt-dlp\config of the user's reaches the run; the link is last, after "--".
  ASSERT_GE(args.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
            (std::vector<std::string>{"--ignore-config", "--", "https://youtu.be/x"}));
  EXPECT_EQ(ffmpeg_folder("ffmpeg.exe"), "ffmpeg.exe");
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

TEST(WindowsDownloadCommandLine, TheTitleBoundLeavesTheWholePathUnder260Units) {
  // The whole path is the folder, a separator and the name: 259 UTF-16 units at most, 55 of the
  // name kept for yt-dlp's working suffixes.
  const struct {
    const char* name;
    std::string folder;
    std::size_t bound;
  } cases[] = {
      {"a short folder: the name's own limit is near", "C:\\v", 259 - 5 - 55},
      {"a folder of 153 units", "C:\\" + std::string(150, 'a'), 259 - 154 - 55},
      {"letters beyond ASCII count as UTF-16 units, not UTF-8 bytes", "C:\\" + repeated("\xE6\x97\xA5", 50),
       259 - 54 - 55},
      {"too deep: the least bound, and yt-dlp says why it fails", "C:\\" + std::string(250, 'a'),
       shortest_title_bound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title_byte_bound(platform::longest_file_name(platform::path_from_text(c.folder))), c.bound) << c.name;
  }
}

TEST(WindowsFinalFile, MovesTheFileIntoTheVaultUnderTheFirstFreeName) {
  test::TempFolder root(L"clw-final-file");
  const auto vault = root.path() / L"Vid\u00e9os \u65e5";
  const auto working = vault / L".clipwarden-0a1b2c3d";
  fs::create_directories(working);
  std::ofstream(working / L"clip \u00e9.mp4") << "new";
  std::ofstream(working / L"clip \u00e9.jpg") << "cover";

  // Found by its announced name in yt-dlp's form of the path, and by the format's extension.
  const std::string announced = platform::path_to_text(working / L"clip \u00e9.mp4");
  EXPECT_EQ(produced_file(announced, working, "m4a"), working / L"clip \u00e9.mp4");
  EXPECT_EQ(produced_file("", working, "mp4"), working / L"clip \u00e9.mp4");
  EXPECT_EQ(produced_file("", working, "mp3"), std::nullopt);

  // A name that is taken stays as it was; the download takes the next free one.
  std::ofstream(vault / L"clip \u00e9.mp4") << "earlier";
  const Delivery moved = deliver_final_file(working / L"clip \u00e9.mp4", platform::path_to_text(vault), 255);
  ASSERT_TRUE(moved.file.has_value()) << moved.failure;
  EXPECT_EQ(moved.file->path, platform::path_to_text(vault / L"clip \u00e9 (2).mp4"));
  EXPECT_EQ(moved.file->name, "clip \xC3\xA9 (2).mp4");
  EXPECT_EQ(read_text(vault / L"clip \u00e9.mp4"), "earlier");
  EXPECT_EQ(read_text(vault / L"clip \u00e9 (2).mp4"), "new");
  EXPECT_FALSE(fs::exists(working / L"clip \u00e9.mp4"));
  // Windows shows a name that begins with a dot: it stays as it is.
  EXPECT_EQ(vault_file_name(".Quest.mp4", 1, 255), ".Quest.mp4");
}

TEST(WindowsFileMove, ATakenNameIsReportedAndLeftAsItWas) {
  test::TempFolder root(L"clw-file-move");
  std::ofstream(root.path() / L"a \u65e5.txt") << "a";
  std::ofstream(root.path() / L"b.txt") << "b";
  EXPECT_EQ(platform::move_without_replacing(root.path() / L"a \u65e5.txt", root.path() / L"b.txt"),
            std::errc::file_exists);
  EXPECT_EQ(read_text(root.path() / L"b.txt"), "b");
  EXPECT_FALSE(platform::move_without_replacing(root.path() / L"a \u65e5.txt", root.path() / L"c.txt"));
  EXPECT_EQ(read_text(root.path() / L"c.txt"), "a");
  EXPECT_TRUE(platform::move_without_replacing(root.path() / L"missing", root.path() / L"d.txt"));
}

// A running download's working folder is claimed: the clean-up of what killed runs left leaves it
// (and no one can remove it meanwhile), takes the unclaimed ones, and never a name of the user's.
TEST(WindowsWorkingFolder, TheCleanUpTakesAbandonedFoldersAndLeavesAClaimedOne) {
  test::TempFolder vault(L"clw-working-folders");
  fs::create_directories(vault.path() / L".clipwarden-0a1b2c3d");
  std::ofstream(vault.path() / L".clipwarden-0a1b2c3d" / L"clip \u00e9.mp4.part") << "partial";
  fs::create_directories(vault.path() / L".clipwarden-notes");
  std::error_code ec;
  auto running = WorkingFolder::create(vault.path(), ec);
  ASSERT_TRUE(running) << ec.message();
  std::ofstream(running->path() / L"running.mp4.part") << "in use";
  EXPECT_FALSE(platform::FolderClaim::claim(running->path(), ec).has_value());
  EXPECT_EQ(ec, std::errc::device_or_resource_busy);

  remove_abandoned_working_folders(vault.path());
  EXPECT_FALSE(fs::exists(vault.path() / L".clipwarden-0a1b2c3d"));
  EXPECT_TRUE(fs::exists(vault.path() / L".clipwarden-notes"));
  EXPECT_EQ(read_text(running->path() / L"running.mp4.part"), "in use");
  EXPECT_TRUE(running->in_place());

  const fs::path left = running->path();
  running->remove();
  EXPECT_FALSE(fs::exists(left));
}

}  // namespace
}  // namespace clw::downloader
