// Tool status, yt-dlp's self-update and video inspection. The commands are thin: every call looks
// the tools up afresh (nothing is cached, so a tool added or removed while the program runs is
// seen by the next call) and passes the tool work's results and failure texts through unchanged.
#include "lib/commands.hpp"

#include "downloader/metadata.hpp"
#include "downloader/sidecar_mgr.hpp"
#include "lib/default_vault.hpp"
#include "platform/path_text.hpp"
#include "platform/tool_stop.hpp"

#include <memory>
#include <mutex>

namespace clw::lib {
namespace {

// The inspections in their order of arrival. The user waits only for the newest: an older one
// that still runs is stopped so that its yt-dlp frees its thread, and one that has not begun
// never starts.
class InspectionLine {
 public:
  std::uint64_t arrive() {
    std::lock_guard lock(mutex_);
    if (running_) running_->stop();
    return ++newest_;
  }

  // The stopper of the run about to begin; none when a newer inspection arrived meanwhile.
  std::shared_ptr<platform::ToolStopper> begin(std::uint64_t place) {
    std::lock_guard lock(mutex_);
    if (place != newest_) return nullptr;
    running_ = std::make_shared<platform::ToolStopper>();
    return running_;
  }

  void end(const std::shared_ptr<platform::ToolStopper>& stopper) {
    std::lock_guard lock(mutex_);
    if (running_ == stopper) running_.reset();
  }

 private:
  std::mutex mutex_;
  std::uint64_t newest_ = 0;
  std::shared_ptr<platform::ToolStopper> running_;
};

InspectionLine& inspection_line() {
  static InspectionLine line;
  return line;
}

}  // namespace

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

std::uint64_t line_up_inspection() { return inspection_line().arrive(); }

CommandResult fetch_video_info(const std::string& url, std::uint64_t place_in_line) {
  auto& line = inspection_line();
  const auto stopper = line.begin(place_in_line);
  if (!stopper) return std::unexpected(std::string(inspection_replaced));
  const auto ytdlp = downloader::find_binary("yt-dlp");
  if (!ytdlp) {
    line.end(stopper);
    return std::unexpected(std::string(ytdlp_not_found));
  }
  auto metadata = downloader::fetch_metadata(*ytdlp, url, stopper);
  line.end(stopper);
  // A run cut short says nothing about the link; the newer inspection answers for it.
  if (!metadata && stopper->stopped()) return std::unexpected(std::string(inspection_replaced));
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  return downloader::to_json(*metadata);
}

}  // namespace clw::lib
