/*
 * Runs downloads on the harness's own thread pool and lets a test thread watch and stop them. Each
 * start enters the manager's slot and spawns the coroutine; its events are appended on pool
 * threads to one list, which the waiting and reading methods share under a mutex. Cancel goes
 * through the same slot.
 */
#include "download_harness.hpp"

#include "downloader/download_run.hpp"
#include "downloader/progress_payload.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <stdexcept>

namespace clw::test {

DownloadHarness::DownloadHarness() = default;

DownloadHarness::~DownloadHarness() {
  // A test that failed half-way may leave a download running: stop it so that the pool can end.
  try {
    cancel();
  } catch (const std::exception&) {
  }
  // The emit callbacks hold `this`, so the pool must be idle before the event list and mutex are
  // destroyed.
  pool_.join();
}

std::future<std::optional<std::string>> DownloadHarness::start(
    std::filesystem::path ytdlp_path, std::optional<std::filesystem::path> ffmpeg_path,
    downloader::DownloadRequest request) {
  downloader::EmitFn emit = [this](const std::string& name, const nlohmann::ordered_json& payload) {
    if (name != downloader::kDownloadProgressEvent) throw std::logic_error("unexpected event " + name);
    std::lock_guard lock(mutex_);
    events_.push_back(payload);
    arrived_.notify_all();
  };
  // Entered on the caller's thread, before the task exists, so that a cancel right after this
  // method returns already finds the download.
  const auto id = manager_.active_child->enter();
  return asio::co_spawn(pool_,
                        downloader::run_download(std::move(emit), manager_.active_child, id,
                                                 std::move(ytdlp_path), std::move(ffmpeg_path),
                                                 std::move(request)),
                        asio::use_future);
}

bool DownloadHarness::cancel() {
  auto cancelled = asio::co_spawn(pool_, manager_.active_child->cancel(), asio::use_future);
  if (cancelled.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    throw std::runtime_error("cancel did not finish");
  }
  return cancelled.get();
}

std::vector<nlohmann::ordered_json> DownloadHarness::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool DownloadHarness::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so events that came before the call count too.
  return arrived_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

std::vector<std::string> DownloadHarness::statuses() const {
  std::vector<std::string> statuses;
  for (const auto& event : events()) statuses.push_back(event["status"].get<std::string>());
  return statuses;
}

std::optional<std::string> result_of(std::future<std::optional<std::string>>& download,
                                     std::chrono::seconds timeout) {
  if (download.wait_for(timeout) != std::future_status::ready) {
    throw std::runtime_error("the download did not end in time");
  }
  // Rethrows an exception that escaped the coroutine, and leaves the future without a state, so
  // call this once per download.
  return download.get();
}

}  // namespace clw::test
