// The yt-dlp command line of one download: what it fetches, where it writes, and the progress
// line form that the download's line rules read back.
#pragma once

#include <cstddef>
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

// The file name yt-dlp gives a download: the title, made safe for a file name by yt-dlp and then
// cut to a number of bytes. The cut must follow yt-dlp's own replacements ("?" becomes a
// three-byte "？"), so the made-safe title is kept in a field of its own and the template cuts that.
inline constexpr std::string_view file_title_field = "clipwarden_file_title";

// What yt-dlp appends to a title while it works, at the longest ".f<format id>.<ext>" for one
// stream of a merge and then ".part-Frag<n>.part" for a fragment in transit: 55 bytes leave a
// title of 200 bytes in a 255-byte name.
inline constexpr std::size_t working_suffix_room = 55;
// A title cut shorter than this would say nothing; a folder that deep is left to fail in
// yt-dlp's own words.
inline constexpr std::size_t shortest_title_bound = 16;

// How many bytes of the title a file name can hold in a folder whose names take at most
// `longest_name` bytes, with room for the working suffixes (which also leaves room for a
// " (N)" that the vault may add, and for the extension).
std::size_t title_byte_bound(std::size_t longest_name);

// The extension of the file that the chosen format produces: the audio format, or "mp4".
std::string produced_extension(const DownloadRequest& request);

// The "-f" selector for a video download: "720" and "480" exactly, anything else the best.
std::string_view video_format_selector(std::string_view quality);

// The folder passed as "--ffmpeg-location": the folder holding ffmpeg, or the path itself when
// it names no folder.
std::string ffmpeg_folder(std::string_view ffmpeg_path);

// Every argument after the program, in order; the link is always last, after "--". The output
// template names no folder: yt-dlp runs in the download's working folder and writes there, so
// that no folder name, whatever it holds ("%", "$HOME", "~"), is ever read as part of a template.
// `longest_name` is the longest file name that folder takes. ffmpeg, which yt-dlp runs for
// merges and conversions, stops at its first error, so that a file it could not finish (a full
// disk) fails the download instead of passing as done. yt-dlp fetches one video and never a
// list's, and fails when a piece of a stream is missing.
std::vector<std::string> download_arguments(const std::optional<std::string>& ffmpeg_path,
                                            const DownloadRequest& request, std::size_t longest_name);

}  // namespace clw::downloader
