// Downloads with the real yt-dlp and ffmpeg from a loopback server: a DASH clip merged into one
// MP4, an MP3 extraction, a link that fails, and an abort half-way.
#include "download_harness.hpp"
#include "media_server.hpp"
#include "test_support.hpp"

#include "platform/tool_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using clw::downloader::DownloadRequest;
using clw::test::DownloadHarness;
using clw::test::result_of;
using clw::test::TempDir;
using namespace std::chrono_literals;

const std::string ytdlp = "/usr/bin/yt-dlp";
const std::string ffmpeg = "/usr/bin/ffmpeg";

// The codec names of a media file's streams, in order, as ffprobe lists them.
std::string stream_codecs(const std::string& path) {
  const auto probe = clw::platform::run_tool(
      "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                           path});
  return probe && probe->exit_code == 0 ? probe->out : "ffprobe failed";
}

class RealDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = std::make_unique<TempDir>();
    clw::test::make_media(media_->path(), 4);
    // About a fifth of the clip's bytes per second: a download lasts several seconds.
    server_ = std::make_unique<clw::test::MediaServer>(media_->path(), 32 * 1024);
  }
  static void TearDownTestSuite() {
    server_.reset();
    media_.reset();
  }

  std::string vault() const { return (dir.path() / "vault").string(); }
  std::string leftovers() { return clw::test::leftovers_after(vault() + "/", 10s); }

  static std::unique_ptr<TempDir> media_;
  static std::unique_ptr<clw::test::MediaServer> server_;
  TempDir dir;
  DownloadHarness harness;
};

std::unique_ptr<TempDir> RealDownload::media_;
std::unique_ptr<clw::test::MediaServer> RealDownload::server_;

TEST_F(RealDownload, DashVideoAndAudioEndInOneMergedMp4) {
  auto download = harness.start(ytdlp, ffmpeg, {server_->url("clip.mpd"), "720", false, "mp4", vault()});
  EXPECT_EQ(result_of(download, 120s), std::nullopt);

  const auto statuses = harness.statuses();
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses.front(), "downloading");
  EXPECT_EQ(statuses[statuses.size() - 2], "merging");
  EXPECT_EQ(statuses.back(), "complete") << harness.events().back().dump();
  const auto complete = harness.events().back();
  EXPECT_EQ(complete["filePath"], vault() + "/clip.mp4");
  EXPECT_EQ(complete["filename"], "clip.mp4");
  EXPECT_EQ(stream_codecs(vault() + "/clip.mp4"), "h264\naac\n");
  // Only the merged file is left: the separate streams were removed after the merge.
  EXPECT_EQ(std::distance(fs::directory_iterator(vault()), fs::directory_iterator()), 1);
  EXPECT_EQ(leftovers(), "");
}

TEST_F(RealDownload, Mp3ExtractionSendsMergingBeforeComplete) {
  auto download = harness.start(ytdlp, ffmpeg, {server_->url("tone.m4a"), "audio_only", true, "mp3", vault()});
  EXPECT_EQ(result_of(download, 120s), std::nullopt);

  const auto statuses = harness.statuses();
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[statuses.size() - 2], "merging");
  EXPECT_EQ(statuses.back(), "complete") << harness.events().back().dump();
  const auto complete = harness.events().back();
  EXPECT_EQ(complete["filePath"], vault() + "/tone.mp3");
  EXPECT_EQ(complete["filename"], "tone.mp3");
  EXPECT_EQ(stream_codecs(vault() + "/tone.mp3"), "mp3\n");
  EXPECT_EQ(leftovers(), "");
}

TEST_F(RealDownload, ALinkThatFailsEndsInOneErrorEvent) {
  auto download = harness.start(ytdlp, ffmpeg, {server_->url("missing.mpd"), "720", false, "mp4", vault()});
  EXPECT_EQ(result_of(download, 120s), std::nullopt);

  const auto events = harness.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "error");
  const std::string message = events[0]["errorMsg"];
  EXPECT_NE(message.find("ERROR:"), std::string::npos) << message;
  EXPECT_NE(message.find("404"), std::string::npos) << message;
  EXPECT_EQ(leftovers(), "");
}

TEST_F(RealDownload, AbortHalfWayLeavesNoProcessAndSendsNoFinalEvent) {
  auto download = harness.start(ytdlp, ffmpeg,
                                {server_->url("slow/clip.mpd"), "720", false, "mp4", vault()});
  ASSERT_TRUE(harness.wait_for_events(1, 60s));
  EXPECT_TRUE(harness.cancel());
  EXPECT_EQ(result_of(download, 60s), std::nullopt);
  EXPECT_EQ(leftovers(), "");

  for (const auto& status : harness.statuses()) EXPECT_EQ(status, "downloading");
  // Neither the streams, their parts and fragments, nor the merge target are left.
  EXPECT_TRUE(fs::is_empty(vault())) << fs::directory_iterator(vault())->path();
}

TEST_F(RealDownload, AbortDuringTheConversionStopsFfmpegToo) {
  auto download = harness.start(ytdlp, ffmpeg,
                                {server_->url("long.wav"), "audio_only", true, "mp3", vault()});
  // Wait until yt-dlp has started ffmpeg on the downloaded file.
  bool ffmpeg_running = false;
  for (int i = 0; i < 600 && !ffmpeg_running; ++i) {
    for (const auto& process : clw::test::live_processes_mentioning(vault() + "/")) {
      if (process.find(": /usr/bin/ffmpeg ") != std::string::npos) ffmpeg_running = true;
    }
    if (!ffmpeg_running) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(ffmpeg_running);
  EXPECT_TRUE(harness.cancel());
  EXPECT_EQ(result_of(download, 60s), std::nullopt);
  EXPECT_EQ(leftovers(), "");
  // The conversion had begun: the audio-extraction line was the last one interpreted.
  const auto statuses = harness.statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "merging");
  // Neither the source .wav nor the half-written .mp3 is left.
  EXPECT_TRUE(fs::is_empty(vault())) << fs::directory_iterator(vault())->path();
}

TEST_F(RealDownload, AVaultWhoseNameHoldsPercentSignsGetsTheFileUnderThatName) {
  const std::string folder = (dir.path() / "x%(id)s a%%b 100%").string();
  auto download = harness.start(ytdlp, ffmpeg, {server_->url("tone.m4a"), "audio_only", true, "mp3", folder});
  EXPECT_EQ(result_of(download, 120s), std::nullopt);
  EXPECT_EQ(harness.statuses().back(), "complete") << harness.events().back().dump();
  EXPECT_EQ(harness.events().back()["filePath"], folder + "/tone.mp3");
  EXPECT_TRUE(fs::exists(folder + "/tone.mp3"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "nothing went to a folder named by yt-dlp's expansion";
}

}  // namespace
