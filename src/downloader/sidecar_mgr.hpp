// Finding yt-dlp and ffmpeg, the tool-status record shown in the settings drawer, and yt-dlp's
// version query and self-update.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace clw::downloader {

// Looks for a tool ("yt-dlp" or "ffmpeg"): in bin/, the folder itself and ../bin/, first of the
// working folder and then of the executable's folder, then through the system's search. The
// found path is returned exactly as built (".." kept, not made canonical). Nothing is cached, so
// a tool added or removed while the program runs is seen by the next call. Never fails.
std::optional<std::filesystem::path> find_binary(std::string_view tool);

// Tool status for the page; written as JSON with the keys in declaration order.
struct AppInfo {
  bool ytdlp_ready = false;
  std::string ytdlp_version;
  std::string ytdlp_path;
  bool ffmpeg_ready = false;
  std::string ffmpeg_path;
  std::string default_download_dir;
};

// Compact JSON object with all six keys in order; non-ASCII characters are written as UTF-8.
std::string to_json(const AppInfo& info);

// Both runs leave out the user's yt-dlp configuration files (user_config.hpp).

// yt-dlp's trimmed "--version" output; "Unknown" when it cannot start or exits non-zero.
std::string get_ytdlp_version(const std::filesystem::path& ytdlp);

// Runs "yt-dlp -U". Success: its output, or "yt-dlp updated successfully!" when it printed
// nothing but white space. Failure: "Failed to run update: <system error>" when it cannot
// start, else "<stdout>: <stderr>" as printed.
std::expected<std::string, std::string> run_ytdlp_update(const std::filesystem::path& ytdlp);

}  // namespace clw::downloader
