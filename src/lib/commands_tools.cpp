// Tool status, yt-dlp's self-update and video inspection. The commands are thin: every call looks
// the tools up afresh (nothing is cached, so a tool added or removed while the program runs is
// seen by the next call) and passes the tool work's results and failure texts through unchanged.
#include "lib/commands.hpp"

#include "downloader/metadata.hpp"
#include "downloader/sidecar_mgr.hpp"
#include "lib/default_vault.hpp"
#include "platform/path_text.hpp"

namespace clw::lib {

CommandResult get_app_info() {
  const auto ytdlp = downloader::find_binary("yt-dlp");
  const auto ffmpeg = downloader::find_binary("ffmpeg");
  downloader::AppInfo info;
  info.ytdlp_ready = ytdlp.has_value();
  info.ytdlp_version = ytdlp ? downloader::get_ytdlp_version(*ytdlp) : "Not found";
  info.ytdlp_path = ytdlp ? platform::path_to_text(*ytdlp) : "";
  info.ffmpeg_ready = ffmpeg.has_value();
  info.ffmpeg_path = ffmpeg ? platform::path_to_text(*ffmpeg) : "";
  info.default_download_dir = default_download_dir();
  return nlohmann::ordered_json::parse(downloader::to_json(info));
}

CommandResult update_ytdlp() {
  const auto ytdlp = downloader::find_binary("yt-dlp");
  if (!ytdlp) return std::unexpected(std::string("yt-dlp binary not found to update"));
  auto report = downloader::run_ytdlp_update(*ytdlp);
  if (!report) return std::unexpected(std::move(report.error()));
  return nlohmann::ordered_json(std::move(*report));
}

CommandResult fetch_video_info(const std::string& url) {
  const auto ytdlp = downloader::find_binary("yt-dlp");
  if (!ytdlp) return std::unexpected(std::string(ytdlp_not_found));
  auto metadata = downloader::fetch_metadata(*ytdlp, url);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  return downloader::to_json(*metadata);
}

}  // namespace clw::lib
