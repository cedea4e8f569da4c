// The payload of the `download-progress` event and the exact values of its four statuses.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace clw::downloader {

inline constexpr const char* kDownloadProgressEvent = "download-progress";

struct DownloadProgressPayload {
  std::string status;
  double percent = 0;
  std::string speed;
  std::string eta;
  std::string total_bytes;  // "totalBytes"
  std::string filename;
  std::optional<std::string> file_path;  // "filePath"
  std::optional<std::string> error_msg;  // "errorMsg"

  // A progress line of yt-dlp: its values, already trimmed, and the tracked file name.
  static DownloadProgressPayload downloading(double percent, std::string speed, std::string eta,
                                             std::string total_bytes, std::string filename);
  // A "[Merger]" or "[ExtractAudio]" line: 98 percent, "FFMPEG", "00:01", "--".
  static DownloadProgressPayload merging(std::string filename);
  // yt-dlp ended with exit code 0: 100 percent, "0.0 MB/s", "00:00", "100%".
  static DownloadProgressPayload complete(std::string filename, std::optional<std::string> file_path);
  // Any failure: 0 percent, empty texts and file name, the failure text.
  static DownloadProgressPayload error(std::string error_msg);
};

// One JSON object with exactly the eight keys in order: status, percent, speed, eta, totalBytes,
// filename, filePath, errorMsg; the two optional texts are null when absent.
nlohmann::ordered_json to_json(const DownloadProgressPayload& payload);

}  // namespace clw::downloader
