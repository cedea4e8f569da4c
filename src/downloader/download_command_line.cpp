#include "downloader/download_command_line.hpp"

#include "downloader/list_links.hpp"
#include "downloader/user_config.hpp"

#include "platform/path_text.hpp"

#include <filesystem>

namespace clw::downloader {
namespace {

// "%(clipwarden_file_title).200B.%(ext)s": "B" cuts at a byte count, never inside a character.
std::string output_template(std::size_t longest_name) {
  return "%(" + std::string(file_title_field) + ")." + std::to_string(title_byte_bound(longest_name)) + "B.%(ext)s";
}

// yt-dlp's "S" conversion makes the title safe for a file name; the field holds that text.
std::string file_title_from_title() { return "%(title)S:%(" + std::string(file_title_field) + ")s"; }

}  // namespace

std::size_t title_byte_bound(std::size_t longest_name) {
  return longest_name < shortest_title_bound + working_suffix_room ? shortest_title_bound
                                                                   : longest_name - working_suffix_room;
}

std::string produced_extension(const DownloadRequest& request) {
  return request.is_audio ? request.format : "mp4";
}

std::string_view video_format_selector(std::string_view quality) {
  if (quality == "720") {
    return "bestvideo[height<=720][ext=mp4]+bestaudio[ext=m4a]/bestvideo[height<=720]+bestaudio/"
           "best[height<=720]";
  }
  if (quality == "480") {
    return "bestvideo[height<=480][ext=mp4]+bestaudio[ext=m4a]/bestvideo[height<=480]+bestaudio/"
           "best[height<=480]";
  }
  return "bestvideo[ext=mp4]+bestaudio[ext=m4a]/bestvideo+bestaudio/best[ext=mp4]/best";
}

std::string ffmpeg_folder(std::string_view ffmpeg_path) {
  const std::filesystem::path folder = platform::path_from_text(ffmpeg_path).parent_path();
  if (folder.empty()) return std::string(ffmpeg_path);
  return platform::path_to_text(folder);
}

std::vector<std::string> download_arguments(const std::optional<std::string>& ffmpeg_path,
                                            const DownloadRequest& request, std::size_t longest_name) {
  std::vector<std::string> args;
  if (ffmpeg_path) {
    args.insert(args.end(), {"--ffmpeg-location", ffmpeg_folder(*ffmpeg_path)});
  }
  // ffmpeg writes each packet as it goes, so that a disk that fills fails its run: ffmpeg 5.1 ends
  // with success when the room runs out while it finishes the file, which is where what it held
  // back is written. Errors it can repair (overlapping pieces, a damaged frame) do not stop it.
  args.insert(args.end(), {"-o", output_template(longest_name), "--parse-metadata", file_title_from_title(),
                           "--postprocessor-args", "ffmpeg:-flush_packets 1"});
  if (request.is_audio) {
    args.insert(args.end(), {"-x", "--audio-format", produced_extension(request)});
    if (request.format == "mp3") args.insert(args.end(), {"--audio-quality", "320k"});
    args.insert(args.end(), {"--embed-thumbnail", "--add-metadata"});
  } else {
    args.insert(args.end(), {"-f", std::string(video_format_selector(request.quality)),
                             "--merge-output-format", produced_extension(request)});
  }
  args.insert(args.end(), {"--newline", "--no-colors", "--progress-template",
                           std::string(progress_template), "--no-playlist"});
  const auto refuse_lists = refuse_list_arguments();
  args.insert(args.end(), refuse_lists.begin(), refuse_lists.end());
  // A stream piece that cannot be fetched fails the download rather than leaving a gap in it.
  args.push_back("--abort-on-unavailable-fragments");
  args.insert(args.end(), {std::string(ignore_user_config), "--", request.url});
  return args;
}

}  // namespace clw::downloader
