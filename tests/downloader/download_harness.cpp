#include "download_harness.hpp"

#include "downloader/download_run.hpp"
#include "downloader/progress_payload.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace clw::test {

DownloadHarness::DownloadHarness() = default;

DownloadHarness::~DownloadHarness() {
  // A test that failed half-way may leave a download running: stop it so that the pool can end.
  try {
    cancel();
  } catch (const std::exception&) {
  }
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
  return download.get();
}

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fields of /proc/<pid>/stat after the command name: state, then the parent's id.
bool stat_fields(const std::string& stat, char& state, int& parent) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(stat.substr(close + 1));
  return static_cast<bool>(rest >> state >> parent);
}

}  // namespace

std::vector<std::string> live_processes_mentioning(const std::string& marker) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(name) == ::getpid()) continue;
    std::string command = read_text(entry.path() / "cmdline");
    if (command.find(marker) == std::string::npos) continue;
    char state = '?';
    int parent = 0;
    if (stat_fields(read_text(entry.path() / "stat"), state, parent) && state == 'Z') continue;
    for (char& c : command) c = c == '\0' ? ' ' : c;
    found.push_back(name + ": " + command);
  }
  return found;
}

std::vector<int> unreaped_children() {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = '?';
    int parent = 0;
    if (stat_fields(read_text(entry.path() / "stat"), state, parent) && state == 'Z' &&
        parent == ::getpid()) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

std::string leftovers_after(const std::string& marker, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto live = live_processes_mentioning(marker);
    const auto zombies = unreaped_children();
    if (live.empty() && zombies.empty()) return "";
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string text;
      for (const auto& process : live) text += "running " + process + "\n";
      for (const int pid : zombies) text += "unreaped " + std::to_string(pid) + "\n";
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace clw::test
