// The yt-dlp command line of one download: what it fetches, where it writes, and the progress
// line form that the download's line rules read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clw::downloader {

// What the page asks for, passed on unchanged.
struct DownloadRequest {
  std::string url;
  std::string quality;
  bool is_audio = false;
  std::string format;
  std::string output_dir;
};

// yt-dlp prints each progress update in this form; the five fields are separated by " | ".
inline constexpr std::string_view progress_template =
    "download:[PROGRESS] %(progress._percent_str)s | %(progress._speed_str)s | "
    "%(progress._eta_str)s | %(progress._total_bytes_str)s | %(progress.filename)s";

// The "-f" selector for a video download: "720" and "480" exactly, anything else the best.
std::string_view video_format_selector(std::string_view quality);

// The folder passed as "--ffmpeg-location": the folder holding ffmpeg, or the path itself when
// it names no folder.
std::string ffmpeg_folder(std::string_view ffmpeg_path);

// Every argument after the program, in order; the link is always last, after "--".
std::vector<std::string> download_arguments(const std::optional<std::string>& ffmpeg_path,
                                            const DownloadRequest& request);

}  // namespace clw::downloader
