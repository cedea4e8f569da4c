#include "downloader/download_command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using clw::downloader::download_arguments;
using clw::downloader::DownloadRequest;
using clw::downloader::progress_template;
using Args = std::vector<std::string>;

const std::string best_selector =
    "bestvideo[ext=mp4]+bestaudio[ext=m4a]/bestvideo+bestaudio/best[ext=mp4]/best";
const std::string selector_720 =
    "bestvideo[height<=720][ext=mp4]+bestaudio[ext=m4a]/bestvideo[height<=720]+bestaudio/"
    "best[height<=720]";
const std::string selector_480 =
    "bestvideo[height<=480][ext=mp4]+bestaudio[ext=m4a]/bestvideo[height<=480]+bestaudio/"
    "best[height<=480]";

// One video, never a list's: yt-dlp stops at a list before it fetches any of its videos. A piece
// of a stream that cannot be fetched fails the download. The user's yt-dlp configuration files
// are not read.
Args tail(const std::string& url) {
  return {"--newline", "--no-colors", "--progress-template", std::string(progress_template),
          "--no-playlist", "--break-match-filters", "!playlist_id", "--abort-on-unavailable-fragments",
          "--ignore-config", "--", url};
}

// yt-dlp writing into its working folder (a template without a folder), under the title made
// safe for a file name and cut to 200 bytes, which leaves room in a 255-byte name for its working
// suffixes; ffmpeg writing each packet at once, so that a full disk fails it.
Args file_args(std::size_t title_bytes = 200) {
  return {"-o", "%(clipwarden_file_title)." + std::to_string(title_bytes) + "B.%(ext)s", "--parse-metadata",
          "%(title)S:%(clipwarden_file_title)s", "--postprocessor-args", "ffmpeg:-flush_packets 1"};
}

Args join(std::initializer_list<Args> parts) {
  Args all;
  for (const Args& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct CommandLineCase {
  const char* name;
  std::optional<std::string> ffmpeg;
  DownloadRequest request;
  Args expected;
};

TEST(DownloadCommandLine, ArgumentsInExactOrder) {
  const std::string url = "https://www.youtube.com/watch?v=abc";
  const CommandLineCase cases[] = {
      {"720p video with ffmpeg",
       "/opt/tools/bin/ffmpeg",
       {url, "720", false, "mp4", "/home/me/Downloads/Clipwarden"},
       join({{"--ffmpeg-location", "/opt/tools/bin"}, file_args(), {"-f", selector_720,
              "--merge-output-format", "mp4"},
             tail(url)})},
      {"480p video without ffmpeg",
       std::nullopt,
       {url, "480", false, "mp4", "vault"},
       join({file_args(), {"-f", selector_480, "--merge-output-format", "mp4"},
             tail(url)})},
      {"mp3 without ffmpeg gets the 320k quality",
       std::nullopt,
       {url, "audio_only", true, "mp3", "/v"},
       join({file_args(), {"-x", "--audio-format", "mp3", "--audio-quality", "320k",
              "--embed-thumbnail", "--add-metadata"},
             tail(url)})},
      {"flac with ffmpeg: no audio quality, quality ignored",
       "/usr/bin/ffmpeg",
       {url, "720", true, "flac", "/v"},
       join({{"--ffmpeg-location", "/usr/bin"}, file_args(), {"-x", "--audio-format",
              "flac", "--embed-thumbnail", "--add-metadata"},
             tail(url)})},
      {"MP3 in capitals is passed unchanged and gets no quality",
       std::nullopt,
       {url, "best", true, "MP3", "/v"},
       join({file_args(), {"-x", "--audio-format", "MP3", "--embed-thumbnail",
              "--add-metadata"},
             tail(url)})},
      {"mp3 with spaces is passed unchanged and gets no quality",
       std::nullopt,
       {url, "best", true, " mp3 ", "/v"},
       join({file_args(), {"-x", "--audio-format", " mp3 ", "--embed-thumbnail",
              "--add-metadata"},
             tail(url)})},
      {"video ignores format",
       std::nullopt,
       {url, "best", false, "mp3", "/v/"},
       join({file_args(), {"-f", best_selector, "--merge-output-format", "mp4"}, tail(url)})},
      {"no vault name reaches the template, whatever it holds",
       std::nullopt,
       {url, "best", false, "mp4", "/v/Backup $HOME/${HOME}/~/x%(id)s/a%%b\\c"},
       join({file_args(), {"-f", best_selector, "--merge-output-format", "mp4"}, tail(url)})},
      {"ffmpeg without a folder is passed as it is",
       "ffmpeg",
       {url, "best", false, "mp4", ""},
       join({{"--ffmpeg-location", "ffmpeg"}, file_args(), {"-f", best_selector,
              "--merge-output-format", "mp4"},
             tail(url)})},
      {"a link beginning with a dash stays last, after --",
       std::nullopt,
       {"--exec=rm -rf ~", "720", false, "mp4", "/v"},
       join({file_args(), {"-f", selector_720, "--merge-output-format", "mp4"},
             tail("--exec=rm -rf ~")})},
  };
  for (const auto& c : cases) EXPECT_EQ(download_arguments(c.ffmpeg, c.request, 255), c.expected) << c.name;
}

// The title's share of a name follows the folder's own limit, with room for the working suffixes.
TEST(DownloadCommandLine, TheTitleIsCutToTheFoldersNameLimit) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {255, 200},  // the usual file systems
      {143, 88},   // an encrypted home (eCryptfs)
      {71, 16},    // the shortest title that still says something
      {40, 16},    // below that, yt-dlp is left to say the name does not fit
  };
  const DownloadRequest request{"u", "best", false, "mp4", "/v"};
  for (const auto& [limit, title_bytes] : cases) {
    EXPECT_EQ(download_arguments(std::nullopt, request, limit)[1], file_args(title_bytes)[1]) << limit;
  }
}

TEST(DownloadCommandLine, OnlyExact720And480PickTheirSelectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"720", selector_720}, {"480", selector_480}, {"best", best_selector},
      {"audio_only", best_selector}, {"", best_selector}, {"720p", best_selector},
      {" 720", best_selector}, {"1080", best_selector},
  };
  for (const auto& [quality, selector] : cases) {
    EXPECT_EQ(clw::downloader::video_format_selector(quality), selector) << quality;
  }
}

TEST(DownloadCommandLine, TheProducedExtensionIsTheAudioFormatOrMp4) {
  EXPECT_EQ(clw::downloader::produced_extension({"u", "best", false, "mp3", "/v"}), "mp4");
  EXPECT_EQ(clw::downloader::produced_extension({"u", "best", true, "flac", "/v"}), "flac");
  EXPECT_EQ(clw::downloader::produced_extension({"u", "720", true, "m4a", "/v"}), "m4a");
}

TEST(DownloadCommandLine, ProgressTemplateIsExact) {
  EXPECT_EQ(progress_template,
            "download:[PROGRESS] %(progress._percent_str)s | %(progress._speed_str)s | "
            "%(progress._eta_str)s | %(progress._total_bytes_str)s | %(progress.filename)s");
}

}  // namespace
