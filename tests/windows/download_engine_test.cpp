// The download engine on Windows, with a stand-in yt-dlp (fake_ytdlp.cpp) in a folder whose name
// holds letters beyond ASCII, downloading into a vault named so too: the command line that
// arrives, the line rules, progress to completion, failure texts, and a cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

#include "download_harness.hpp"
#include "downloader/download_command_line.hpp"
#include "downloader/whole_file.hpp"
#include "platform/child_process.hpp"
#include "platform/file_names.hpp"
#include "platform/path_text.hpp"
#include "test_support.hpp"

namespace clw::downloader {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream text(read_text(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The names in a folder, sorted.
std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// Whether the process whose id `pid_file` holds has ended; waits up to thirty seconds.
bool process_ended(const fs::path& pid_file) {
  const DWORD pid = std::stoul(read_text(pid_file));
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process any more
  const bool ended = WaitForSingleObject(process, 30'000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

class WindowsDownloadEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tools_);
    fs::copy_file(test::own_folder() / L"fake_ytdlp.exe", ytdlp_);
  }

  DownloadRequest request(std::string link) const {
    return {.url = std::move(link), .quality = "720", .is_audio = false, .format = "mp4",
            .output_dir = platform::path_to_text(vault_)};
  }

  test::TempFolder root_{L"clw-download-engine"};
  const fs::path tools_ = root_.path() / L"tools \u00e9\u65e5";
  const fs::path ytdlp_ = tools_ / L"yt-dlp.exe";
  const fs::path vault_parent_ = root_.path() / L"vaults";
  const fs::path vault_ = vault_parent_ / L"Vid\u00e9os \u65e5";
  test::DownloadHarness harness_;
};

TEST_F(WindowsDownloadEngine, RunsYtdlpWithTheCommandLineAndReportsProgressToCompletion) {
  const fs::path ffmpeg = tools_ / L"ffmpeg.exe";
  auto download = harness_.start(ytdlp_, ffmpeg, request("complete"));
  ASSERT_EQ(test::result_of(download), std::nullopt);

  // Every argument arrives as it was built, through the Windows command-line quoting; yt-dlp
  // runs in a folder of the download's own inside the vault.
  const auto args = read_lines(tools_ / L"args.txt");
  ASSERT_GE(args.size(), 4u);
  const fs::path working = platform::path_from_text(read_lines(tools_ / L"cwd.txt").at(0));
  EXPECT_EQ(working.parent_path(), vault_);
  EXPECT_TRUE(working.filename().native().starts_with(L".clipwarden-")) << platform::path_to_text(working);
  EXPECT_EQ(args, download_arguments(platform::path_to_text(ffmpeg), request("complete"),
                                     platform::longest_file_name(working)));
  // The vault is created under its own name, and only it; it receives the file and nothing else.
  EXPECT_EQ(entries_of(vault_parent_), std::vector<fs::path>{vault_.filename()});
  EXPECT_EQ(entries_of(vault_), std::vector<fs::path>{L"clip \u00e9.mp4"});

  const std::string file = platform::path_to_text(vault_ / L"clip \u00e9.mp4");
  const std::vector<ordered_json> expected = {
      {{"status", "downloading"}, {"percent", 45.3}, {"speed", "1.50MiB/s"}, {"eta", "00:05"},
       {"totalBytes", "10.00MiB"}, {"filename", "clip \xC3\xA9.mp4"}, {"filePath", nullptr}, {"errorMsg", nullptr}},
      {{"status", "downloading"}, {"percent", 100.0}, {"speed", "2.00MiB/s"}, {"eta", "00:00"},
       {"totalBytes", "10.00MiB"}, {"filename", "clip \xC3\xA9.mp4"}, {"filePath", nullptr}, {"errorMsg", nullptr}},
      {{"status", "merging"}, {"percent", 98}, {"speed", "FFMPEG"}, {"eta", "00:01"},
       {"totalBytes", "--"}, {"filename", "clip \xC3\xA9.mp4"}, {"filePath", nullptr}, {"errorMsg", nullptr}},
      {{"status", "complete"}, {"percent", 100}, {"speed", "0.0 MB/s"}, {"eta", "00:00"},
       {"totalBytes", "100%"}, {"filename", "clip \xC3\xA9.mp4"}, {"filePath", file}, {"errorMsg", nullptr}},
  };
  EXPECT_EQ(harness_.events(), expected);
}

TEST_F(WindowsDownloadEngine, ReportsFailuresWithTheirTexts) {
  auto failed = harness_.start(ytdlp_, std::nullopt, request("fail"));
  ASSERT_EQ(test::result_of(failed), std::nullopt);
  ASSERT_EQ(harness_.events().size(), 1u);
  EXPECT_EQ(harness_.events()[0],
            ordered_json({{"status", "error"}, {"percent", 0}, {"speed", ""}, {"eta", ""}, {"totalBytes", ""},
                          {"filename", ""}, {"filePath", nullptr},
                          {"errorMsg", "ERROR: [youtube] x: Video unavailable\n\nERROR: second line"}}));

  // A yt-dlp that cannot be started: the failure text, for the caller to send; no event.
  auto unstartable = harness_.start(tools_ / L"missing.exe", std::nullopt, request("complete"));
  const auto failure = test::result_of(unstartable);
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->starts_with("Failed to spawn yt-dlp: ")) << *failure;
  EXPECT_GT(failure->size(), std::string("Failed to spawn yt-dlp: ").size());
  EXPECT_EQ(harness_.events().size(), 1u);
}

// A full disk is named where the failure says so (in the C runtime's words, which Python and ffmpeg
// use); a failure that does not, on a vault with room, keeps its own text.
TEST_F(WindowsDownloadEngine, NamesAFullDiskOnlyWhereTheFailureComesOfOne) {
  const std::string vault = platform::path_to_text(vault_);
  const struct {
    const char* link;
    std::string shown;
  } cases[] = {
      {"no-room", disk_full_text(vault)},
      {"ffmpeg-failed", "ERROR: Postprocessing: Conversion failed!"},
      {"fail", "ERROR: [youtube] x: Video unavailable\n\nERROR: second line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    test::DownloadHarness harness;
    auto download = harness.start(ytdlp_, std::nullopt, request(c.link));
    ASSERT_EQ(test::result_of(download), std::nullopt);
    ASSERT_EQ(harness.statuses(), std::vector<std::string>{"error"});
    EXPECT_EQ(harness.events()[0]["errorMsg"], c.shown);
    EXPECT_TRUE(fs::is_empty(vault_));
  }
}

// 40 MB without a line feed on each output (pipes under Wine are slow; that is more than twice
// the memory bound): as on Linux, the cut merger line is skipped, the lines after both cut lines
// are still read, and memory stays within a few line bounds.
TEST_F(WindowsDownloadEngine, EndlessLinesOnBothOutputsAreCutAndMemoryStaysBounded) {
  // What comes before the "é"s of the merger line (fake_ytdlp.cpp): the bound falls inside one.
  constexpr std::string_view merger_start = "[Merger] Merging formats into \"/v/x";
  static_assert((platform::max_line_bytes - merger_start.size()) % 2 == 1);
  const std::size_t peak_before = test::peak_working_set();
  auto download = harness_.start(ytdlp_, std::nullopt, request("endless"));
  ASSERT_EQ(test::result_of(download, std::chrono::seconds(300)), std::nullopt);
  const std::size_t grown = test::peak_working_set() - peak_before;

  ASSERT_EQ(harness_.statuses(), (std::vector<std::string>{"downloading", "downloading", "error"}));
  const auto events = harness_.events();
  EXPECT_EQ(events[1]["percent"], 20.0);
  EXPECT_EQ(events[1]["filename"], "first.mp4");
  EXPECT_EQ(events[2]["errorMsg"], "[cut: the first 2 lines of yt-dlp's error output]\nERROR: the end");
  EXPECT_LE(grown, 16u * 1024 * 1024) << grown / 1024 << " KiB";
}

// An ffmpeg path that is no valid UTF-16 (an unpaired surrogate) has no exact UTF-8 text; the
// download still runs and ends with its event.
TEST_F(WindowsDownloadEngine, TakesAnFfmpegPathThatIsNotValidUnicode) {
  const fs::path ffmpeg = tools_ / std::wstring{L'f', wchar_t(0xD800), L'.', L'e', L'x', L'e'};
  auto download = harness_.start(ytdlp_, ffmpeg, request("complete"));
  ASSERT_EQ(test::result_of(download), std::nullopt);
  const auto args = read_lines(tools_ / L"args.txt");
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[0], "--ffmpeg-location");
  EXPECT_EQ(args[1], platform::path_to_text(tools_));
  EXPECT_EQ(harness_.statuses().back(), "complete");
}

TEST_F(WindowsDownloadEngine, CancelStopsYtdlpAndWhatItStartedRemovesItsFilesAndSendsNothingMore) {
  fs::create_directories(vault_);
  // The user's files stay, even one named as yt-dlp names its working files.
  const std::vector<fs::path> users = {L"clip \u00e9.mp4.part", L"clip \u00e9.txt", L"older \u00e9.mp4"};
  for (const auto& name : users) std::ofstream(vault_ / name) << "kept";
  auto download = harness_.start(ytdlp_, std::nullopt, request("hang"));
  ASSERT_TRUE(harness_.wait_for_events(1, std::chrono::seconds(60)));
  EXPECT_EQ(harness_.events()[0]["eta"], "--:--");

  EXPECT_TRUE(harness_.cancel());
  ASSERT_EQ(test::result_of(download), std::nullopt);
  EXPECT_TRUE(process_ended(tools_ / L"pid.txt"));
  EXPECT_TRUE(process_ended(tools_ / L"ffmpeg-pid.txt"));
  // The working folder with its "clip é.mp4.part" is gone; the files that were there before stay.
  EXPECT_EQ(entries_of(vault_), users);
  for (const auto& name : users) EXPECT_EQ(read_text(vault_ / name), "kept");
  EXPECT_EQ(harness_.statuses(), std::vector<std::string>{"downloading"});
  EXPECT_FALSE(harness_.cancel()) << "the slot still held a child";
}

}  // namespace
}  // namespace clw::downloader
