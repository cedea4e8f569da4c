// The tool-status and inspection commands with scripted stand-ins for yt-dlp and ffmpeg, in a
// working folder and search path of the test's own.
#include "lib/commands.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace fs = std::filesystem;
using clw::test::ScopedEnv;
using clw::test::ScopedWorkingDir;
using clw::test::TempDir;
using clw::test::write_file;
using clw::test::write_script;

// A stand-in yt-dlp answering --version, -U and the JSON dump; it records its arguments.
std::string fake_ytdlp(const std::string& version, const std::string& update, const std::string& dump) {
  return "printf '%s\\n' \"$@\" > \"${0%/*}/args\"\n"
         "case \"$1\" in\n"
         "  --version) " + version + " ;;\n"
         "  -U) " + update + " ;;\n"
         "  *) " + dump + " ;;\n"
         "esac\n";
}

// One inspection, the newest in line.
clw::lib::CommandResult inspect(const std::string& link) {
  return clw::lib::fetch_video_info(link, clw::lib::line_up_inspection());
}

// Gives each test an empty working folder, home and configuration folder, so tools and settings of
// the machine cannot change the results. The scripts use only shell builtins such as printf and
// echo, because the search path set here offers no programs.
class ToolCommands : public testing::Test {
 protected:
  // Creates the folder before handing back its path, since the working-folder member can only
  // enter a folder that exists.
  static fs::path made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
  }

  void install_ytdlp(const std::string& script) { write_script(work_ / "bin" / "yt-dlp", script); }
  void install_ffmpeg() { write_script(work_ / "bin" / "ffmpeg", "exit 0"); }
  std::string recorded_args() { return clw::test::read_file(work_ / "bin" / "args"); }

  // Declaration order matters from here on: the paths are built from root_, and the scoped members
  // use those paths. Destruction runs in reverse, so the environment and the working folder are
  // released before the temporary folder goes.
  TempDir root_;
  fs::path work_ = made(root_ / "work");
  fs::path search_path_ = made(root_ / "path");  // holds no tool
  ScopedWorkingDir in_work_{work_};
  ScopedEnv path_{"PATH", search_path_.c_str()};
  ScopedEnv home_{"HOME", (root_ / "home").c_str()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (root_ / "config").c_str()};
};

TEST_F(ToolCommands, AppInfoWithNeitherToolAndNoUserDirs) {
  const auto info = clw::lib::get_app_info();
  ASSERT_TRUE(info.has_value()) << info.error();
  // Comparing the dumped text, rather than single members, also fixes the order of the members.
  // The home folder was never created, yet the default below it is still reported.
  EXPECT_EQ(info->dump(),
            R"({"ytdlp_ready":false,"ytdlp_version":"Not found","ytdlp_path":"","ffmpeg_ready":false,"ffmpeg_path":"","default_download_dir":")" +
                (root_ / "home" / "Downloads" / "Clipwarden").string() + R"("})");
}

TEST_F(ToolCommands, AppInfoReportsEachToolAndTheVersionQuery) {
  install_ffmpeg();
  auto info = clw::lib::get_app_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)["ffmpeg_ready"], true);
  EXPECT_EQ((*info)["ffmpeg_path"], (work_ / "bin" / "ffmpeg").string());
  EXPECT_EQ((*info)["ytdlp_ready"], false);
  EXPECT_EQ((*info)["ytdlp_version"], "Not found");
  EXPECT_EQ((*info)["ytdlp_path"], "");

  install_ytdlp(fake_ytdlp("echo 2024.01.01", "exit 0", "exit 0"));
  info = clw::lib::get_app_info();
  EXPECT_EQ((*info)["ytdlp_ready"], true);
  EXPECT_EQ((*info)["ytdlp_version"], "2024.01.01");
  EXPECT_EQ((*info)["ytdlp_path"], (work_ / "bin" / "yt-dlp").string());
  EXPECT_EQ(recorded_args(), "--version\n--ignore-config\n");

  // The script prints a plausible version but exits with 2, and the exit code wins over the
  // printed text.
  install_ytdlp(fake_ytdlp("echo 2024.01.01; exit 2", "exit 0", "exit 0"));
  info = clw::lib::get_app_info();
  EXPECT_EQ((*info)["ytdlp_ready"], true);  // found, even though its version query failed
  EXPECT_EQ((*info)["ytdlp_version"], "Unknown");

  fs::remove(work_ / "bin" / "yt-dlp");  // nothing is cached between calls
  fs::remove(work_ / "bin" / "ffmpeg");
  info = clw::lib::get_app_info();
  EXPECT_EQ((*info)["ytdlp_ready"], false);
  EXPECT_EQ((*info)["ffmpeg_ready"], false);
}

TEST_F(ToolCommands, DefaultVaultIsTheDownloadsFolderJoinedWithClipwarden) {
  // The rows cover expansion of $HOME, a trailing slash that must not be doubled, the root folder,
  // and a file without a download entry, which falls back to Downloads in the home folder.
  const struct {
    std::string user_dirs;
    std::string expected;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", (root_ / "home" / "Downloads" / "Clipwarden").string()},
      {"XDG_DOWNLOAD_DIR=\"/srv/media/\"\n", "/srv/media/Clipwarden"},
      {"XDG_DOWNLOAD_DIR=\"/\"\n", "/Clipwarden"},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", (root_ / "home" / "Downloads" / "Clipwarden").string()},
  };
  for (const auto& c : cases) {
    // Each row replaces the settings file, so a result remembered from the row before would fail
    // the comparison.
    write_file(root_ / "config" / "user-dirs.dirs", c.user_dirs);
    const auto info = clw::lib::get_app_info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ((*info)["default_download_dir"], c.expected) << c.user_dirs;
  }
  EXPECT_FALSE(fs::exists(root_ / "home" / "Downloads" / "Clipwarden"));  // reported, never created
}

TEST_F(ToolCommands, UpdatePassesTheReportOrTheFailureThrough) {
  // No script is installed yet, so this fails before anything can run and has its own text.
  auto result = clw::lib::update_ytdlp();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "yt-dlp binary not found to update");

  install_ytdlp(fake_ytdlp("exit 0", "echo 'Updated yt-dlp to stable@2024.02.02'", "exit 0"));
  result = clw::lib::update_ytdlp();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "Updated yt-dlp to stable@2024.02.02\n");
  EXPECT_EQ(recorded_args(), "-U\n--ignore-config\n");

  install_ytdlp(fake_ytdlp("exit 0", "printf ' \\n'", "exit 0"));
  EXPECT_EQ(*clw::lib::update_ytdlp(), "yt-dlp updated successfully!");

  install_ytdlp(fake_ytdlp("exit 0", "echo 'ERROR: no network' >&2; exit 1", "exit 0"));
  result = clw::lib::update_ytdlp();
  ASSERT_FALSE(result.has_value());
  // Standard output was empty, so the text starts directly with the separator that normally
  // follows it.
  EXPECT_EQ(result.error(), ": ERROR: no network\n");
}

TEST_F(ToolCommands, FetchVideoInfoAnswersTheRecordOrTheFailureText) {
  const std::string link = "https://www.youtube.com/watch?v=Xk3vPixel01";
  auto result = inspect(link);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "yt-dlp executable not found in bin/ or PATH");

  // A tool put in place while the program runs is found by the next call.
  install_ytdlp(fake_ytdlp("exit 0", "exit 0",
                           R"(printf '{"id":"x","title":"Quest","channel":"Pixel","duration":212,"view_count":1250000}')"));
  result = inspect(link);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The dump has no uploader, so the channel name fills that member. The integer 212 comes out as
  // 212.0, the absent thumbnail as null, the absent page address as the link that was asked for,
  // and the id is dropped.
  EXPECT_EQ(result->dump(),
            R"({"title":"Quest","uploader":"Pixel","duration":212.0,"view_count":1250000,"thumbnail":null,"webpage_url":"https://www.youtube.com/watch?v=Xk3vPixel01"})");
  // The link follows "--", which ends option parsing, so a link that begins with a dash is still
  // taken as a link.
  EXPECT_EQ(recorded_args(), "--dump-single-json\n--flat-playlist\n--no-warnings\n--no-playlist\n--ignore-config\n--\n" + link + "\n");

  // The link goes on exactly as received, also when empty.
  result = inspect("");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["webpage_url"], "");
  // The additional line break at the end is the empty link, recorded as an argument of its own.
  EXPECT_EQ(recorded_args(), "--dump-single-json\n--flat-playlist\n--no-warnings\n--no-playlist\n--ignore-config\n--\n\n");

  // The error text loses its final line break, and a silent failure gets a fixed sentence. For the
  // wrong type, column 17 is the closing quote of "212": the brace is column 1, the key fills 2 to
  // 11, the colon is 12 and the value fills 13 to 17.
  const struct {
    std::string dump;
    std::string error;
  } failures[] = {
      {"echo 'ERROR: [youtube] x: Video unavailable' >&2; exit 1", "ERROR: [youtube] x: Video unavailable"},
      {"exit 1", "Unknown error inspecting video"},
      {"echo '{\"duration\":\"212\"}'", "Failed to parse metadata JSON: invalid type: string \"212\", expected a number of seconds at line 1 column 17"},
  };
  for (const auto& f : failures) {
    install_ytdlp(fake_ytdlp("exit 0", "exit 0", f.dump));
    result = inspect(link);
    ASSERT_FALSE(result.has_value()) << f.dump;
    EXPECT_EQ(result.error(), f.error);
  }
}

}  // namespace
