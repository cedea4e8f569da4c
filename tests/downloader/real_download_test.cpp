// Downloads with the real yt-dlp and ffmpeg from a loopback server: a DASH clip merged into one
// MP4, an MP3 extraction, a link that fails, aborts half-way and during the cover art, downloads
// of a name already in the vault, vault names that yt-dlp would expand, a disk that fills up, a
// transfer cut short, titles too long or hidden as file names, what a site or the network serves
// badly (a list link, an HLS stream missing a piece, a connection that keeps dropping), and whole
// media in odd forms that ffmpeg and players take in their stride.
#include "download_harness.hpp"
#include "loopback_http_server.hpp"
#include "media_server.hpp"
#include "test_support.hpp"

#include "downloader/list_links.hpp"
#include "downloader/metadata.hpp"

#include "platform/tool_run.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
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

// Every file under `folder` (its working folders included) with its bytes.
std::map<std::string, std::string> contents_of(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    contents[name] = entry.is_regular_file() ? clw::test::read_file(entry.path()) : "(folder)";
  }
  return contents;
}

// A link's path with every byte but the unreserved ones written %XX.
std::string percent_encoded(const std::string& text) {
  std::string encoded;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  return encoded;
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

class RealDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = std::make_unique<TempDir>();
    clw::test::make_media(media_->path(), 4);
    clw::test::make_odd_media(media_->path());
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
      // Not its version checks: the run that converts the download.
      if (process.find(": /usr/bin/ffmpeg ") != std::string::npos && process.find("long.wav") != std::string::npos) {
        ffmpeg_running = true;
      }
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

TEST_F(RealDownload, AVaultWhoseNameYtDlpWouldExpandKeepsEveryFileInside) {
  // Each folder name is legal, and each means something in a yt-dlp output template or to the
  // shell-like expansion it applies to one.
  const fs::path folder = dir.path() / "Backup $HOME" / "${HOME}" / "~" / "%(title)s" / "%%" / "a\\b $USER";
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  const clw::test::ScopedEnv fake_home("HOME", home.c_str());
  const clw::test::ScopedEnv user("USER", "someone");
  auto download = harness.start(ytdlp, ffmpeg, {server_->url("tone.m4a"), "audio_only", true, "mp3", folder.string()});
  EXPECT_EQ(result_of(download, 120s), std::nullopt);
  EXPECT_EQ(harness.statuses().back(), "complete") << harness.events().back().dump();
  EXPECT_EQ(harness.events().back()["filePath"], (folder / "tone.mp3").string());
  EXPECT_EQ(stream_codecs((folder / "tone.mp3").string()), "mp3\n");
  // Nothing anywhere else: only the chain of folders down to the vault, and the file in it.
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    entries.push_back(fs::relative(entry.path(), dir.path()).string());
  }
  std::ranges::sort(entries);
  EXPECT_EQ(entries, (std::vector<std::string>{"Backup $HOME", "Backup $HOME/${HOME}", "Backup $HOME/${HOME}/~",
                                               "Backup $HOME/${HOME}/~/%(title)s", "Backup $HOME/${HOME}/~/%(title)s/%%",
                                               "Backup $HOME/${HOME}/~/%(title)s/%%/a\\b $USER",
                                               "Backup $HOME/${HOME}/~/%(title)s/%%/a\\b $USER/tone.mp3", "home"}));
  EXPECT_EQ(leftovers(), "");
}

TEST_F(RealDownload, AnMp3AfterAnMp4OfTheSameVideoKeepsTheMp4) {
  // yt-dlp, finding "quest.mp4" where it writes, would take the sound from it and delete it.
  auto video = harness.start(ytdlp, ffmpeg, {server_->url("quest.mp4"), "best", false, "mp4", vault()});
  EXPECT_EQ(result_of(video, 120s), std::nullopt);
  ASSERT_EQ(harness.events().back()["filePath"], vault() + "/quest.mp4") << harness.events().back().dump();
  const auto before = contents_of(vault());

  auto audio = harness.start(ytdlp, ffmpeg, {server_->url("quest.mp4"), "audio_only", true, "mp3", vault()});
  EXPECT_EQ(result_of(audio, 120s), std::nullopt);
  const auto complete = harness.events().back();
  EXPECT_EQ(complete["status"], "complete") << complete.dump();
  EXPECT_EQ(complete["filePath"], vault() + "/quest.mp3");
  EXPECT_EQ(stream_codecs(vault() + "/quest.mp3"), "mp3\n");
  const auto after = contents_of(vault());
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(after.at("quest.mp4"), before.at("quest.mp4")) << "the earlier download is untouched";
  EXPECT_EQ(leftovers(), "");
}

TEST_F(RealDownload, EveryDownloadKeepsItsOwnFileUnderItsOwnName) {
  struct Step {
    const char* name;
    DownloadRequest request;
    std::string file;    // its name in the vault
    std::string codecs;  // of that file
  };
  const Step steps[] = {
      {"a video", {server_->url("clip.mpd"), "720", false, "mp4", vault()}, "clip.mp4", "h264\naac\n"},
      {"the same video in another quality", {server_->url("clip.mpd"), "480", false, "mp4", vault()}, "clip (2).mp4",
       "h264\naac\n"},
      {"another video of the same title", {server_->url("as/quest.mp4/clip.mp4"), "best", false, "mp4", vault()},
       "clip (3).mp4", "h264\naac\n"},
      {"a sound", {server_->url("tone.m4a"), "audio_only", true, "m4a", vault()}, "tone.m4a", "aac\n"},
      {"the same sound again", {server_->url("tone.m4a"), "audio_only", true, "m4a", vault()}, "tone (2).m4a", "aac\n"},
  };
  std::map<std::string, std::string> kept;  // each file as its download left it
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    DownloadHarness fresh;
    auto download = fresh.start(ytdlp, ffmpeg, step.request);
    EXPECT_EQ(result_of(download, 120s), std::nullopt);
    const auto complete = fresh.events().back();
    ASSERT_EQ(complete["status"], "complete") << complete.dump();
    EXPECT_EQ(complete["filename"], step.file);
    EXPECT_EQ(complete["filePath"], vault() + "/" + step.file);
    EXPECT_EQ(stream_codecs(vault() + "/" + step.file), step.codecs);
    kept[step.file] = clw::test::read_file(vault() + "/" + step.file);
    // Every earlier file is still there, unchanged.
    EXPECT_EQ(contents_of(vault()), kept);
  }
  EXPECT_NE(kept.at("clip (3).mp4"), kept.at("clip.mp4")) << "the other video is its own file";
  EXPECT_EQ(leftovers(), "");
}

// A vault on a small file system of its own, which the download fills. Mounting needs root; where
// the test may not mount, it says so and skips.
class FullDisk : public RealDownload {
 protected:
  void SetUp() override {
    fs::create_directories(vault());
  }
  void TearDown() override {
    if (mounted_) ::umount2(vault().c_str(), MNT_DETACH);
  }
  // Mounts a file system of `bytes` on the vault; false when mounting is not permitted.
  bool mount_vault(std::uintmax_t bytes) {
    const std::string options = "size=" + std::to_string(bytes / 1024) + "k";
    mounted_ = ::mount("tmpfs", vault().c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) mount_error_ = std::strerror(errno);
    return mounted_;
  }
  std::uintmax_t media_size(const std::vector<std::string>& names) const {
    std::uintmax_t bytes = 0;
    for (const auto& name : names) bytes += fs::file_size(media_->path() / name);
    return bytes;
  }
  // ffmpeg's reason reaches yt-dlp's output only as "Conversion failed!": the disk is named before
  // yt-dlp's output, which ends with `failure`.
  void expect_disk_full_error(const std::string& failure) {
    const auto events = harness.events();
    ASSERT_FALSE(events.empty());
    const auto& last = events.back();
    ASSERT_EQ(last["status"], "error") << last.dump();
    const std::string message = last["errorMsg"];
    EXPECT_TRUE(message.starts_with("The vault's disk is full or nearly so: " + vault() +
                                    " has less than 1 MiB left, which may be why the download failed; nothing was "
                                    "put in the vault\n"))
        << message;
    EXPECT_TRUE(message.ends_with("\n" + failure)) << message;
    EXPECT_TRUE(fs::is_empty(vault())) << fs::directory_iterator(vault())->path();
    EXPECT_EQ(leftovers(), "");
  }

  bool mounted_ = false;
  std::string mount_error_;
};

TEST_F(FullDisk, DuringTheMergeTheDownloadFailsNamingTheDisk) {
  std::vector<std::string> streams;
  for (const auto& entry : fs::directory_iterator(media_->path())) {
    if (entry.path().extension() == ".m4s") streams.push_back(entry.path().filename().string());
  }
  // Room for both streams, not for the merged file beside them.
  if (!mount_vault(media_size(streams) * 17 / 10)) GTEST_SKIP() << "cannot mount a small file system: " << mount_error_;
  auto download = harness.start(ytdlp, ffmpeg, {server_->url("clip.mpd"), "720", false, "mp4", vault()});
  EXPECT_EQ(result_of(download, 120s), std::nullopt);
  const auto statuses = harness.statuses();
  EXPECT_NE(std::ranges::find(statuses, "merging"), statuses.end()) << "the disk filled during the merge";
  expect_disk_full_error("ERROR: Postprocessing: Conversion failed!");
}

TEST_F(FullDisk, DuringTheMp3ConversionTheDownloadFailsNamingTheDisk) {
  // Room for the sound as it comes, not for its MP3 at 320k.
  if (!mount_vault(media_size({"tone.m4a"}) * 3)) GTEST_SKIP() << "cannot mount a small file system: " << mount_error_;
  auto download = harness.start(ytdlp, ffmpeg, {server_->url("tone.m4a"), "audio_only", true, "mp3", vault()});
  EXPECT_EQ(result_of(download, 120s), std::nullopt);
  const auto statuses = harness.statuses();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.end()[-2], "merging") << "the disk filled during the conversion";
  expect_disk_full_error("ERROR: Postprocessing: audio conversion failed: Conversion failed!");
}

TEST_F(FullDisk, ALinkThatFailsOnANearlyFullVaultShowsItsOwnReason) {
  if (!mount_vault(500 * 1024)) GTEST_SKIP() << "cannot mount a small file system: " << mount_error_;
  auto download = harness.start(ytdlp, ffmpeg, {server_->url("missing.mpd"), "720", false, "mp4", vault()});
  EXPECT_EQ(result_of(download, 120s), std::nullopt);
  const auto events = harness.events();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0]["status"], "error") << events[0].dump();
  const std::string message = events[0]["errorMsg"];
  EXPECT_TRUE(message.starts_with("ERROR: ")) << message;
  EXPECT_NE(message.find("HTTP Error 404"), std::string::npos) << message;
  EXPECT_EQ(message.find("disk"), std::string::npos) << message;
  EXPECT_TRUE(fs::is_empty(vault())) << fs::directory_iterator(vault())->path();
  EXPECT_EQ(leftovers(), "");
}

TEST_F(RealDownload, ATransferCutShortThatTheServerCallsCompleteFails) {
  const struct {
    const char* name;
    std::string link;
    std::string reason;  // what the failure text holds after "The downloaded file is not whole ("
  } cases[] = {
      // Its index comes last: the file does not open.
      {"an MP4 cut before its index", "cut/quest.mp4", "ffprobe cannot read it: "},
      // Its index comes first: the file opens, and reading it breaks off.
      {"an MP4 whose index comes first, cut at 60 %", "cut/fast.mp4", "reading it stops: stream "},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = vault() + "/" + std::to_string(index++);
    DownloadHarness fresh;
    auto download = fresh.start(ytdlp, ffmpeg, {server_->url(c.link), "best", false, "mp4", folder});
    EXPECT_EQ(result_of(download, 120s), std::nullopt);
    const auto last = fresh.events().back();
    ASSERT_EQ(last["status"], "error") << last.dump();
    const std::string message = last["errorMsg"];
    EXPECT_TRUE(message.starts_with("The downloaded file is not whole (" + c.reason)) << message;
    EXPECT_TRUE(fs::is_empty(folder)) << fs::directory_iterator(folder)->path();
  }
  EXPECT_EQ(leftovers(), "");
}

// What ffmpeg repairs by itself, and whole files in forms that players take in their stride, end
// in VICTORY with the file in the vault.
TEST_F(RealDownload, WholeMediaInOddFormsEndsComplete) {
  const struct {
    const char* name;
    DownloadRequest request;
    std::string file;    // its name in the vault
    std::string codecs;  // of that file
  } cases[] = {
      {"an HLS stream whose second piece overlaps the first by 40 ms",
       {server_->url("hls-overlap/clip.m3u8"), "best", false, "mp4", ""}, "clip.mp4", "h264\naac\n"},
      {"a DASH stream whose second sound piece starts 25 ms early",
       {server_->url("dash-early/clip.mpd"), "720", false, "mp4", ""}, "clip.mp4", "h264\naac\n"},
      {"an MP4 cut by stream copy, its edit list starting past its first packets",
       {server_->url("cut-copy.mp4"), "best", false, "mp4", ""}, "cut-copy.mp4", "h264\naac\n"},
      {"an MP4 with a subtitle track", {server_->url("subtitled.mp4"), "best", false, "mp4", ""}, "subtitled.mp4",
       "h264\naac\nmov_text\n"},
      {"a sound with one damaged frame, to MP3", {server_->url("damaged.m4a"), "audio_only", true, "mp3", ""},
       "damaged.mp3", "mp3\n"},
      {"a sound with one damaged frame, to FLAC", {server_->url("damaged.m4a"), "audio_only", true, "flac", ""},
       "damaged.flac", "flac\n"},
  };
  int index = 0;
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.request.output_dir = vault() + "/" + std::to_string(index++);
    DownloadHarness fresh;
    auto download = fresh.start(ytdlp, ffmpeg, c.request);
    EXPECT_EQ(result_of(download, 120s), std::nullopt);
    const auto complete = fresh.events().back();
    EXPECT_EQ(complete["status"], "complete") << complete.dump();
    if (complete["status"] != "complete") continue;
    EXPECT_EQ(complete["filePath"], c.request.output_dir + "/" + c.file);
    EXPECT_EQ(stream_codecs(c.request.output_dir + "/" + c.file), c.codecs);
    EXPECT_EQ(contents_of(c.request.output_dir).size(), 1u);
  }
  EXPECT_EQ(leftovers(), "");
}

TEST_F(RealDownload, AbortWhileTheCoverArtArrivesLeavesTheVaultAsItWas) {
  // A watch page whose cover art comes slowly: yt-dlp writes "Thumb Quest.png" before the sound.
  const std::string page = "thumb-quest-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".html";
  clw::test::write_file(media_->path() / page, R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>x</title>
<script type="application/ld+json">{"@context": "https://schema.org", "@type": "VideoObject", "name": "Thumb Quest",
"thumbnailUrl": ")" + server_->url("slow/cover.png") + R"(", "contentUrl": ")" + server_->url("tone.m4a") + R"(",
"encodingFormat": "audio/mp4", "uploadDate": "2024-01-02"}</script></head><body></body></html>)");
  for (const char* name : {"Thumb Quest.txt", "Thumb Quest.jpg", "Thumb Quest.mp3.notes"}) {
    clw::test::write_file(fs::path(vault()) / name, std::string("the user's ") + name);
  }
  const auto before = contents_of(vault());

  auto download = harness.start(ytdlp, ffmpeg, {server_->url(page), "audio_only", true, "mp3", vault()});
  bool cover_arriving = false;
  for (int i = 0; i < 1200 && !cover_arriving; ++i) {
    for (const auto& [name, bytes] : contents_of(vault())) cover_arriving |= name.ends_with("/Thumb Quest.png");
    if (!cover_arriving) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(cover_arriving);
  EXPECT_TRUE(harness.cancel());
  EXPECT_EQ(result_of(download, 60s), std::nullopt);
  EXPECT_EQ(leftovers(), "");
  EXPECT_TRUE(harness.events().empty()) << harness.events().front().dump();
  EXPECT_EQ(contents_of(vault()), before);
}

TEST_F(RealDownload, LongTitlesAreCutToFitAFileNameAndStillDownload) {
  struct Case {
    const char* name;
    std::string title;
    std::string cut_to;  // the file name's title part, when the title is cut
  };
  const Case cases[] = {
      {"100 CJK characters, 300 bytes", repeated("\xE6\xBC\xA2", 100), repeated("\xE6\xBC\xA2", 66)},
      {"100 emoji, 400 bytes", repeated("\xF0\x9F\x8E\xAE", 100), repeated("\xF0\x9F\x8E\xAE", 50)},
      // yt-dlp writes each "?" as a three-byte "？": the cut counts what it writes.
      {"100 question marks", repeated("?", 100), repeated("\xEF\xBC\x9F", 66)},
      {"a short title of odd characters is not cut", "Quest 100% | a/b: -x", "Quest 100% \xEF\xBD\x9C a\xE2\xA7\xB8" "b\xEF\xBC\x9A -x"},
      // A name that begins with "." would be hidden in the file manager.
      {"a title that begins with a dot stays visible", ".Hidden Quest", "\xEF\xBC\x8EHidden Quest"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = vault() + "/" + std::to_string(index++);
    DownloadHarness fresh;
    auto download = fresh.start(ytdlp, ffmpeg,
                                {server_->url("as/tone.m4a/" + percent_encoded(c.title) + ".m4a"), "audio_only",
                                 true, "mp3", folder});
    EXPECT_EQ(result_of(download, 120s), std::nullopt);
    const auto complete = fresh.events().back();
    ASSERT_EQ(complete["status"], "complete") << complete.dump();
    EXPECT_EQ(complete["filename"], c.cut_to + ".mp3");
    EXPECT_EQ(complete["filePath"], folder + "/" + c.cut_to + ".mp3");
    EXPECT_EQ(contents_of(folder).size(), 1u);
    EXPECT_EQ(stream_codecs(folder + "/" + c.cut_to + ".mp3"), "mp3\n");
  }
  EXPECT_EQ(leftovers(), "");
}

// What a site or the network serves badly ends in one "error" event that says why, with nothing
// left in the vault: the reason yt-dlp gave, from its error output.
std::string failure_reason(const DownloadHarness& harness, const std::string& vault) {
  const auto statuses = harness.statuses();
  EXPECT_EQ(std::ranges::count(statuses, "error"), 1);
  EXPECT_EQ(std::ranges::count(statuses, "complete"), 0);
  const auto events = harness.events();
  if (events.empty()) return "";
  EXPECT_EQ(events.back()["status"], "error") << events.back().dump();
  EXPECT_TRUE(fs::is_empty(vault)) << fs::directory_iterator(vault)->path();
  const auto& reason = events.back()["errorMsg"];
  return reason.is_string() ? reason.get<std::string>() : "";
}

TEST_F(RealDownload, AListLinkIsRefusedAtInspectionAndAtDownloadAndNoneOfItsVideosIsFetched) {
  // A page of two videos, which yt-dlp's generic extractor reads as a list.
  clw::test::LoopbackHttpServer site;
  const std::string clip = clw::test::read_file(media_->path() / "quest.mp4");
  site.serve("/first.mp4", {"video/mp4", clip});
  site.serve("/second.mp4", {"video/mp4", clip});
  site.serve("/list.html", {"text/html; charset=utf-8", R"(<!DOCTYPE html><html><head><title>Quest Mix</title></head>
<body><video src="/first.mp4"></video><video src="/second.mp4"></video></body></html>)"});

  const auto inspected = clw::downloader::fetch_metadata(ytdlp, site.url("/list.html"));
  ASSERT_FALSE(inspected.has_value()) << "the list was inspected as a video titled " << inspected->title;
  EXPECT_EQ(inspected.error(), clw::downloader::list_link_refusal);

  // Downloaded all the same (a link field edited after another link's inspection).
  auto download = harness.start(ytdlp, ffmpeg, {site.url("/list.html"), "best", false, "mp4", vault()});
  EXPECT_EQ(result_of(download, 120s), std::nullopt);
  EXPECT_EQ(failure_reason(harness, vault()), clw::downloader::list_link_refusal);
  EXPECT_EQ(harness.events().size(), 1u) << harness.events().front().dump();
  EXPECT_EQ(leftovers(), "");
  const auto requests = site.requests();
  EXPECT_FALSE(requests.empty());
  for (const auto& path : requests) EXPECT_EQ(path, "/list.html") << "a video of the list was fetched";

  // One of its videos, by its own link, downloads.
  DownloadHarness single;
  auto video = single.start(ytdlp, ffmpeg, {site.url("/first.mp4"), "best", false, "mp4", vault()});
  EXPECT_EQ(result_of(video, 120s), std::nullopt);
  EXPECT_EQ(single.events().back()["filePath"], vault() + "/first.mp4") << single.events().back().dump();
}

TEST_F(RealDownload, AnHlsStreamMissingOnePieceFailsWithTheReasonAndAWholeOneCompletes) {
  auto whole = harness.start(ytdlp, ffmpeg, {server_->url("hls/clip.m3u8"), "best", false, "mp4", vault()});
  EXPECT_EQ(result_of(whole, 120s), std::nullopt);
  const auto complete = harness.events().back();
  ASSERT_EQ(complete["filePath"], vault() + "/clip.mp4") << complete.dump();
  EXPECT_EQ(stream_codecs(vault() + "/clip.mp4"), "h264\naac\n");
  fs::remove(vault() + "/clip.mp4");

  // The same stream whose second piece answers 404.
  const fs::path gap = media_->path() / "gap";
  fs::create_directories(gap);
  fs::copy(media_->path() / "hls", gap, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove(gap / "piece1.ts");
  DownloadHarness fresh;
  auto download = fresh.start(ytdlp, ffmpeg, {server_->url("gap/clip.m3u8"), "best", false, "mp4", vault()});
  EXPECT_EQ(result_of(download, 120s), std::nullopt);
  const std::string reason = failure_reason(fresh, vault());
  EXPECT_NE(reason.find("ERROR: fragment 2 not found, unable to continue"), std::string::npos) << reason;
  EXPECT_NE(reason.find("HTTP Error 404"), std::string::npos) << reason;
  EXPECT_EQ(leftovers(), "");
}

TEST_F(RealDownload, AConnectionThatDropsOnEveryTryFailsWithTheReason) {
  auto download = harness.start(ytdlp, ffmpeg, {server_->url("drop/quest.mp4"), "best", false, "mp4", vault()});
  EXPECT_EQ(result_of(download, 300s), std::nullopt);
  // yt-dlp redraws its progress line: "ERROR: \r[download] Got error: ... Giving up after 10 retries".
  const std::string reason = failure_reason(harness, vault());
  EXPECT_TRUE(reason.starts_with("ERROR: ")) << reason;
  EXPECT_NE(reason.find("[download] Got error: "), std::string::npos) << reason;
  EXPECT_NE(reason.find("Giving up after 10 retries"), std::string::npos) << reason;
  EXPECT_EQ(leftovers(), "");
}

}  // namespace
