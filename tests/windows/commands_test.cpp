// Commands with Windows paths: tools found through `where` and yt-dlp run for its version; file
// and folder actions on paths the page writes with forward slashes, reaching explorer.exe (the
// recording fake beside the test program).
#include "lib/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/known_folders.hpp"
#include "platform/path_text.hpp"
#include "test_support.hpp"

namespace clw::lib {
namespace {

TEST(WindowsCommands, AppInfoReportsToolsFoundThroughWhere) {
  // The fake where.exe answers "<folder>\<name>" for both tools: yt-dlp.exe is there (the test
  // child, which prints a version), ffmpeg.exe is not, and is taken all the same.
  test::TempFolder tools(L"clw app info \u00e9");
  std::filesystem::copy_file(test::test_child_path(), tools.path() / L"yt-dlp.exe");
  SetEnvironmentVariableW(L"CLW_FAKE_WHERE_OUTPUT",
                          (tools.path().native() + L"\\{args}\r\n").c_str());

  const CommandResult info = get_app_info();
  SetEnvironmentVariableW(L"CLW_FAKE_WHERE_OUTPUT", nullptr);
  ASSERT_TRUE(info.has_value()) << info.error();

  const std::string folder = platform::path_to_text(tools.path());
  const std::string downloads = platform::path_to_text(platform::user_downloads_folder().value());
  const nlohmann::ordered_json expected = {
      {"ytdlp_ready", true},
      {"ytdlp_version", "2099.12.31"},
      {"ytdlp_path", folder + "\\yt-dlp.exe"},
      {"ffmpeg_ready", true},
      {"ffmpeg_path", folder + "\\ffmpeg.exe"},
      {"default_download_dir", downloads + "\\Clipwarden"},
  };
  EXPECT_EQ(*info, expected);
  EXPECT_NE(info->dump().find(":\\\\"), std::string::npos) << info->dump();  // escaped back slashes
}

// The page's text for a path: forward slashes, as the page may hold it.
std::string page_text(const std::filesystem::path& path) {
  std::string text = platform::path_to_text(path);
  std::ranges::replace(text, '\\', '/');
  return text;
}

TEST(WindowsCommands, FileActionsTakePathsWithForwardSlashes) {
  test::TempFolder root(L"clw files \u00e9");
  const auto file = root.path() / L"clip 1.mp4";
  std::ofstream(file) << "data";
  const std::string root_text = platform::path_to_text(root.path());

  EXPECT_EQ(check_files_exist({page_text(file), page_text(root.path()),
                               page_text(root.path() / L"gone.mp4"), ""}),
            nlohmann::ordered_json({true, true, false, false}));

  test::ExplorerRecorder explorer;
  EXPECT_EQ(locate_file_path(page_text(file)), nlohmann::ordered_json(nullptr));
  EXPECT_TRUE(explorer.started_with_ending(" /select,\"" + root_text + "\\clip 1.mp4\""));

  EXPECT_EQ(locate_file_path(page_text(root.path() / L"gone.mp4")),
            nlohmann::ordered_json(nullptr));
  EXPECT_TRUE(explorer.started_with_ending(" \"" + root_text + "\""));

  const auto nested = root.path() / L"a" / L"b c";
  EXPECT_EQ(open_folder_path(page_text(nested)), nlohmann::ordered_json(nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(explorer.started_with_ending(" \"" + root_text + "\\a\\b c\""));

  EXPECT_EQ(open_file_path(page_text(root.path() / L"gone.mp4")).error(),
            "File not found on disk. It may have been deleted or moved.");
}

}  // namespace
}  // namespace clw::lib
