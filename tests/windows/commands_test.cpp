// The tool-status command on Windows: tools found through `where`, yt-dlp run for its version,
// and Windows paths in the JSON answer.
#include "lib/commands.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace clw::lib
