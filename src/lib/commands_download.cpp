// Starting and cancelling a download; each download runs as its own `download_task`.
#include "downloader/download_run.hpp"
#include "downloader/progress_payload.hpp"
#include "downloader/sidecar_mgr.hpp"
#include "lib/commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace clw::lib {
namespace {

// Carries one download from its start to its end. Only when yt-dlp could not get under way does
// it report anything itself; every other outcome `run_download` has already sent.
asio::awaitable<void> download_task(downloader::EmitFn emit,
                                    std::shared_ptr<downloader::ActiveChild> active_child,
                                    std::filesystem::path ytdlp,
                                    std::optional<std::filesystem::path> ffmpeg,
                                    downloader::DownloadRequest request) {
  const auto failure = co_await downloader::run_download(emit, std::move(active_child), std::move(ytdlp),
                                                         std::move(ffmpeg), std::move(request));
  if (failure) emit(downloader::kDownloadProgressEvent, to_json(downloader::DownloadProgressPayload::error(*failure)));
}

}  // namespace

asio::awaitable<CommandResult> start_download(shell::AppHandle app, downloader::DownloadManager manager,
                                              std::string url, std::string quality, bool is_audio,
                                              std::string format, std::string output_dir) {
  auto ytdlp = downloader::find_binary("yt-dlp");
  if (!ytdlp) co_return std::unexpected(std::string(ytdlp_not_found));
  auto ffmpeg = downloader::find_binary("ffmpeg");

  // Detached: nobody waits for the task; the page learns everything from its events.
  asio::co_spawn(app.executor(),
                 download_task(app.weak_emitter(), manager.active_child, std::move(*ytdlp), std::move(ffmpeg),
                               {std::move(url), std::move(quality), is_audio, std::move(format),
                                std::move(output_dir)}),
                 asio::detached);
  co_return nlohmann::ordered_json(nullptr);
}

asio::awaitable<CommandResult> cancel_download(downloader::DownloadManager manager) {
  // Whatever the slot holds is stopped; a failed termination request or wait changes nothing.
  co_await manager.active_child->cancel();
  co_return nlohmann::ordered_json(nullptr);
}

}  // namespace clw::lib
