#include "downloader/working_folder.hpp"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

namespace clw::downloader {
namespace {

namespace fs = std::filesystem;

std::string random_name() {
  static thread_local std::mt19937 random(std::random_device{}());
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
  return std::string(working_folder_prefix) + hex;
}

// A process that was killed a moment ago may still hold a file open (Windows refuses to remove
// it until then), so a failed removal is tried again for a little while.
void remove_with_retries(const fs::path& folder) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec || !fs::exists(fs::symlink_status(folder, ec))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::optional<WorkingFolder> WorkingFolder::create(const fs::path& vault, std::error_code& ec) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path path = vault / random_name();
    // False without an error: the name is taken; try another.
    if (fs::create_directory(path, ec)) return WorkingFolder(path);
    if (ec) return std::nullopt;
  }
  ec = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

WorkingFolder::WorkingFolder(WorkingFolder&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

WorkingFolder::~WorkingFolder() { remove(); }

void WorkingFolder::remove() {
  if (path_.empty()) return;
  remove_with_retries(path_);
  path_.clear();
}

}  // namespace clw::downloader
