// Clips made by ffmpeg and a loopback HTTP server that serves them, for downloads with the real
// yt-dlp and ffmpeg. Nothing leaves 127.0.0.1.
#pragma once

#include <filesystem>
#include <string>

namespace clw::test {

// Writes the clips into `folder`: "clip.mpd" (DASH, 640x360 video and audio as separate
// streams, `seconds` long, with its segments), "quest.mp4" (one file with both), "hls/clip.m3u8"
// (an HLS stream of one-second pieces "hls/piece<n>.ts", n from 0), "tone.m4a"
// (audio only, `seconds` long), "long.wav" (five minutes of sound, whose conversion to MP3 takes
// ffmpeg a few seconds) and "cover.png" (cover art of noise, half a megabyte, slow to send).
void make_media(const std::filesystem::path& folder, int seconds);

// Writes, beside the clips of make_media (at least three seconds long), whole media in the odd
// forms that players and ffmpeg take in their stride: "hls-overlap/clip.m3u8" (its second piece
// begins 40 ms before the first ends, as in recordings of ended live streams), "dash-early/clip.mpd"
// (its second sound piece starts 25 ms early), "cut-copy.mp4" (cut at 2.3 s by stream copy: its
// edit list starts past its first packets), "subtitled.mp4" (with a subtitle track), "damaged.m4a"
// (one frame of its sound overwritten) and "fast.mp4" (quest.mp4 with its index first).
void make_odd_media(const std::filesystem::path& folder);

// Serves `root` on 127.0.0.1; paths under "/slow/" are sent at `slow_bytes_per_second`, paths
// under "/cut/" are 60 % of the file, declared as the whole, and "/as/<file>/<name>" serves <file>
// under any name (a direct link's name is its title for yt-dlp).
class MediaServer {
 public:
  MediaServer(const std::filesystem::path& root, int slow_bytes_per_second);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::string url(const std::string& path) const;

 private:
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace clw::test
