#include "downloader/download_command_line.hpp"

#include "platform/output_template_folder.hpp"
#include "platform/path_text.hpp"

#include <filesystem>

namespace clw::downloader {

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
                                            const DownloadRequest& request) {
  std::vector<std::string> args;
  if (ffmpeg_path) {
    args.insert(args.end(), {"--ffmpeg-location", ffmpeg_folder(*ffmpeg_path)});
  }
  args.insert(args.end(),
              {"-o", platform::output_template_folder(request.output_dir) + "/%(title)s.%(ext)s"});
  if (request.is_audio) {
    args.insert(args.end(), {"-x", "--audio-format", request.format});
    if (request.format == "mp3") args.insert(args.end(), {"--audio-quality", "320k"});
    args.insert(args.end(), {"--embed-thumbnail", "--add-metadata"});
  } else {
    args.insert(args.end(), {"-f", std::string(video_format_selector(request.quality)),
                             "--merge-output-format", "mp4"});
  }
  args.insert(args.end(), {"--newline", "--no-colors", "--progress-template",
                           std::string(progress_template), "--no-playlist", "--", request.url});
  return args;
}

}  // namespace clw::downloader
