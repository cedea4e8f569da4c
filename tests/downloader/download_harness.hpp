// Runs downloads on a thread pool as the application does, records the events they send, and
// looks for processes that a download left behind.
#pragma once

#include "downloader/download_command_line.hpp"
#include "downloader/download_manager.hpp"

#include <nlohmann/json.hpp>

#include <asio/thread_pool.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clw::test {

class DownloadHarness {
 public:
  DownloadHarness();
  ~DownloadHarness();

  // Starts `run_download` as a task on the pool; the future holds its result.
  std::future<std::optional<std::string>> start(std::filesystem::path ytdlp_path,
                                                std::optional<std::filesystem::path> ffmpeg_path,
                                                downloader::DownloadRequest request);
  // Cancels through the manager's slot as `cancel_download` does; true when a child was there.
  bool cancel();

  std::vector<nlohmann::ordered_json> events() const;
  // Waits until at least `count` events have arrived; false on timeout.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const;
  // The statuses of all events so far, in order.
  std::vector<std::string> statuses() const;

  downloader::DownloadManager& manager() { return manager_; }

 private:
  asio::thread_pool pool_{4};
  downloader::DownloadManager manager_ = downloader::DownloadManager::create();
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<nlohmann::ordered_json> events_;
};

// Waits for a download's result, failing the test instead of hanging.
std::optional<std::string> result_of(std::future<std::optional<std::string>>& download,
                                     std::chrono::seconds timeout = std::chrono::seconds(60));

// What a download left behind, on POSIX (process_leftovers_posix.cpp).
// Live processes whose command line or working folder mentions `marker` (a run's own folder), as
// "pid: command".
std::vector<std::string> live_processes_mentioning(const std::string& marker);
// Children of this process that ended but were never reaped.
std::vector<int> unreaped_children();
// Waits up to `timeout` for both lists to become empty; the leftovers, if any, as text.
std::string leftovers_after(const std::string& marker, std::chrono::milliseconds timeout);

}  // namespace clw::test
