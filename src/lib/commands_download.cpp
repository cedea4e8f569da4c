// Starting and cancelling a download; each download runs as its own `download_task`.
#include "downloader/download_run.hpp"
#include "downloader/progress_payload.hpp"
#include "downloader/sidecar_mgr.hpp"
#include "lib/commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>

#include <chrono>

namespace clw::lib {
namespace {

// Carries one download from its start to its end. The downloads it stopped as it arrived go
// first, with their processes and files. Only when yt-dlp could not get under way does it report
// anything itself; every other outcome `run_download` has already sent.
asio::awaitable<void> download_task(downloader::EmitFn emit,
                                    std::shared_ptr<downloader::ActiveChild> active_child,
                                    downloader::DownloadId id, std::filesystem::path ytdlp,
                                    std::optional<std::filesystem::path> ffmpeg,
                                    downloader::DownloadRequest request) {
  co_await active_child->wait_for_earlier(id);
  const auto failure = co_await downloader::run_download(emit, std::move(active_child), id, std::move(ytdlp),
                                                         std::move(ffmpeg), std::move(request));
  if (failure) emit(downloader::kDownloadProgressEvent, to_json(downloader::DownloadProgressPayload::error(*failure)));
}

}  // namespace

asio::awaitable<CommandResult> start_download(shell::AppHandle app, downloader::DownloadManager manager,
                                              downloader::DownloadId id, std::string url, std::string quality,
                                              bool is_audio, std::string format, std::string output_dir) {
  auto ytdlp = downloader::find_binary("yt-dlp");
  if (!ytdlp) {
    manager.active_child->leave(id);
    co_return std::unexpected(std::string(ytdlp_not_found));
  }
  auto ffmpeg = downloader::find_binary("ffmpeg");

  // Detached: nobody waits for the task; the page learns everything from its events.
  asio::co_spawn(app.executor(),
                 download_task(app.weak_emitter(), manager.active_child, id, std::move(*ytdlp), std::move(ffmpeg),
                               {std::move(url), std::move(quality), is_audio, std::move(format),
                                std::move(output_dir)}),
                 asio::detached);
  co_return nlohmann::ordered_json(nullptr);
}

asio::awaitable<CommandResult> cancel_download(downloader::DownloadManager manager,
                                               std::optional<downloader::DownloadId> stopped) {
  // The answer comes once that download has removed what it wrote (or after a bounded wait). A
  // failed termination request changes nothing.
  if (stopped) {
    std::vector<downloader::DownloadId> owners{*stopped};
    co_await manager.active_child->wait_until_left(std::move(owners), downloader::download_stop_bound);
  }
  co_return nlohmann::ordered_json(nullptr);
}

void stop_downloads_of_gone_page(const shell::AppHandle& app) {
  if (auto* manager = app.try_state<downloader::DownloadManager>()) (void)manager->active_child->stop_every();
}

void stop_downloads_at_exit(const shell::AppHandle& app) {
  auto* manager = app.try_state<downloader::DownloadManager>();
  if (!manager) return;
  auto stopped = asio::co_spawn(app.executor(), manager->active_child->stop_all(), asio::use_future);
  // stop_all bounds its own wait; this bound only guards against a runtime that no longer runs.
  (void)stopped.wait_for(downloader::download_stop_bound + std::chrono::seconds(5));
}

}  // namespace clw::lib
