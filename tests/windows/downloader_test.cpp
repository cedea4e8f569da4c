// The download engine's path handling with Windows paths: separators and text beyond ASCII.
#include <gtest/gtest.h>

#include <fstream>

#include "downloader/download_command_line.hpp"
#include "downloader/final_file.hpp"
#include "platform/path_text.hpp"
#include "test_support.hpp"

namespace clw::downloader {
namespace {

TEST(WindowsDownloadCommandLine, WritesTheFolderWithForwardSlashesAndFindsFfmpegsFolder) {
  const DownloadRequest request{.url = "https://youtu.be/x",
                                .quality = "720",
                                .is_audio = false,
                                .format = "mp4",
                                .output_dir = "C:\\Users\\Jos\xC3\xA9\\Downloads\\Clipwarden\\"};
  const auto args = download_arguments("D:\\Tools \xE6\x97\xA5\\ffmpeg.exe", request);
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(args[0], "--ffmpeg-location");
  EXPECT_EQ(args[1], "D:\\Tools \xE6\x97\xA5");
  EXPECT_EQ(args[2], "-o");
  EXPECT_EQ(args[3], "C:/Users/Jos\xC3\xA9/Downloads/Clipwarden//%(title)s.%(ext)s");
  EXPECT_EQ(ffmpeg_folder("ffmpeg.exe"), "ffmpeg.exe");
  // yt-dlp expands "%" in the template: the folder's own "%" is doubled.
  EXPECT_EQ(download_arguments(std::nullopt, {"u", "720", false, "mp4", "D:\\50% off\\x%(id)s"})[1],
            "D:/50%% off/x%%(id)s/%(title)s.%(ext)s");
}

TEST(WindowsFinalFile, FindsFilesInFoldersWithNamesBeyondAscii) {
  test::TempFolder root(L"clw-final-file");
  const auto folder = root.path() / L"Vid\u00e9os \u65e5";
  std::filesystem::create_directories(folder);
  const auto start = std::chrono::system_clock::now();
  std::ofstream(folder / L"clip \u00e9.mp4") << "data";

  const std::string folder_text = platform::path_to_text(folder);
  const std::string file_text = platform::path_to_text(folder / L"clip \u00e9.mp4");
  const FinalFile tracked = settle_final_file(file_text, folder_text, start);
  EXPECT_EQ(tracked.path, file_text);
  const FinalFile scanned = settle_final_file("", folder_text, start);
  EXPECT_EQ(scanned.path, file_text);
  EXPECT_EQ(scanned.name, "clip \xC3\xA9.mp4");
}

}  // namespace
}  // namespace clw::downloader
